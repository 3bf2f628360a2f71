// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The factory when memory runs out: the command object cannot be allocated,
// or the engine's vector cannot grow. This executable replaces the global
// operator new (tests/support/allocationhook.h) to make chosen allocations
// fail; unarmed it only allocates.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "commands/removepayloaddata.h"
#include "commands/writepayloaddata.h"
#include "tests/plugin/factoryfixture.h"
#include "tests/support/allocationhook.h"
#include "tests/support/pluginmessages.h"

namespace {

// While armed: the first allocation of exactly failSize bytes, and every one
// of failFromSize bytes and more, throw; the first allocation of watchSize
// bytes is noted, and so is its release.
struct AllocationTrap : AllocationHook {
  size_t failSize = 0;
  size_t failFromSize = 0;
  size_t watchSize = 0;
  void* watched = nullptr;
  bool watchedReleased = false;

  bool Fails(size_t size) override {
    if (failSize != 0 && size == failSize) {
      failSize = 0;
      return true;
    }
    return failFromSize != 0 && size >= failFromSize;
  }
  void Allocated(void* block, size_t size) override {
    if (watched == nullptr && size == watchSize) watched = block;
  }
  void Released(void* block) override {
    if (block == watched) watchedReleased = true;
  }
};
AllocationTrap trap;

class Armed {
 public:
  Armed(size_t failSize, size_t failFromSize, size_t watchSize) {
    trap.failSize = failSize;
    trap.failFromSize = failFromSize;
    trap.watchSize = watchSize;
    trap.watched = nullptr;
    trap.watchedReleased = false;
    SetAllocationHook(&trap);
  }
  ~Armed() { SetAllocationHook(nullptr); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace

namespace {

using Log = std::vector<LogEntry>;

struct Command {
  unsigned int index;
  const char* name;
  size_t objectSize;
  std::vector<QEXString> arguments;
};

std::vector<Command> BothCommands() {
  // Strings this short need no allocation of their own.
  return {{0, "CoexistenceProducts", sizeof(QEXTESKWritePayloadDataCommand),
           Strings({"F", "P", "ID", "1", "s"})},
          {1, "RemoveCoexistenceProducts",
           sizeof(QEXTESKRemovePayloadDataCommand), Strings({"ID"})}};
}

TEST_F(FactoryTest, CommandThatCannotBeAllocatedIsReported) {
  for (const Command& command : BothCommands()) {
    SCOPED_TRACE(command.name);
    // The logger's own allocations are not the ones to fail.
    logger.entries.reserve(4);
    int result;
    {
      Armed armed(command.objectSize, 0, 0);
      result = GetCommandObject(command.index, command.arguments, logger,
                                nullptr, commands);
    }
    EXPECT_EQ(result, 6);
    EXPECT_EQ(logger.Take(), (Log{expect::NoMemory(command.name)}));
    EXPECT_TRUE(commands.empty());
  }
  // No constructor ran, so no session was opened.
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

// A full vector whose growth fails: the built command is destroyed, which
// closes its session, and the vector stays as it was.
TEST_F(FactoryTest, CommandThatCannotBeAppendedIsDestroyed) {
  for (const Command& command : BothCommands()) {
    SCOPED_TRACE(command.name);
    logger.entries.reserve(4);
    commands.assign(4096, nullptr);
    commands.shrink_to_fit();
    ASSERT_EQ(commands.capacity(), commands.size());
    // Growing asks for more than the present block; nothing else that the
    // factory allocates comes near that size.
    const size_t growth = (commands.size() + 1) * sizeof(QEXCommand*);
    int result;
    bool destroyed;
    {
      Armed armed(0, growth, command.objectSize);
      result = GetCommandObject(command.index, command.arguments, logger,
                                nullptr, commands);
      destroyed = trap.watched != nullptr && trap.watchedReleased;
    }
    EXPECT_EQ(result, 6);
    EXPECT_EQ(logger.Take(), (Log{expect::NoMemory(command.name)}));
    EXPECT_EQ(commands, std::vector<QEXCommand*>(4096, nullptr));
    EXPECT_TRUE(destroyed);
    // The command had been built: its session created the database.
    EXPECT_TRUE(IsExistingFile(common.DatabasePath()));
    commands.clear();
  }
}

}  // namespace
