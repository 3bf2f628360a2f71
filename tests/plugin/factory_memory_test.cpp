// SPDX-License-Identifier: MIT
// The factory when memory runs out: the command object cannot be allocated,
// or the engine's vector cannot grow. This executable replaces the global
// operator new to make chosen allocations fail; unarmed it only allocates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "commands/removepayloaddata.h"
#include "commands/writepayloaddata.h"
#include "tests/plugin/factoryfixture.h"
#include "tests/support/pluginmessages.h"

namespace {

// While armed: the first allocation of exactly failSize bytes, and every one
// of failFromSize bytes and more, throw; the first allocation of watchSize
// bytes is noted, and so is its release.
struct AllocationTrap {
  bool armed;
  size_t failSize;
  size_t failFromSize;
  size_t watchSize;
  void* watched;
  bool watchedReleased;
};
AllocationTrap trap = {false, 0, 0, 0, nullptr, false};

class Armed {
 public:
  Armed(size_t failSize, size_t failFromSize, size_t watchSize) {
    trap =
        AllocationTrap{true, failSize, failFromSize, watchSize, nullptr, false};
  }
  ~Armed() { trap.armed = false; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace

void* operator new(std::size_t size) {
  if (trap.armed && trap.failSize != 0 && size == trap.failSize) {
    trap.failSize = 0;
    throw std::bad_alloc();
  }
  if (trap.armed && trap.failFromSize != 0 && size >= trap.failFromSize) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (trap.armed && trap.watched == nullptr && size == trap.watchSize) {
    trap.watched = block;
  }
  return block;
}

// Not inlined: where nothing can interpose it (a PE executable) GCC would
// inline it into the library's deallocations and then take the std::free of
// a block from operator new for a mismatch (-Wmismatched-new-delete).
__attribute__((noinline)) void operator delete(void* block) noexcept {
  if (block != nullptr && block == trap.watched) trap.watchedReleased = true;
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  ::operator delete(block);
}

// The nothrow forms, which the factory and the sessions use. The standard
// library's own forward to the replaced operator new, but a sanitizer
// runtime's do not (and would pair its allocation with the std::free above),
// so they are replaced as well.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
  ::operator delete(block);
}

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
