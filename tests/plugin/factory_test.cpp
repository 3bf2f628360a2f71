// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// GetCommandObject linked in with the commands and called as the engine
// calls it: the table of refusals, what is appended, and the commands it
// builds from the engine's strings.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/qexengine.h"
#include "platform/platform.h"
#include "tests/plugin/factoryfixture.h"
#include "tests/support/dbfixture.h"
#include "tests/support/pluginmessages.h"
#include "tests/support/testenv.h"

namespace {

using Log = std::vector<LogEntry>;

// Index 2 is the first one past the two known commands, 0 and 1; 4294967295 is the largest 32-bit
// value, which would turn into -1 if it were handled as signed. Counts 5 and 1 are right for
// commands 0 and 1, so getting code 3 for them as well shows that the index is judged before the
// count.
TEST_F(FactoryTest, IndexOutOfRangeIsRefusedWithoutLookingAtTheArguments) {
  // With an entry already in the vector, the comparison below shows that a refusal neither appends
  // anything nor disturbs what the engine put there.
  commands.push_back(new PlaceholderCommand(logger));
  const std::vector<QEXCommand*> before = commands;
  for (unsigned int index : {2u, 4294967295u}) {
    for (size_t count : {0, 1, 5}) {
      SCOPED_TRACE("index " + std::to_string(index) + ", " +
                   std::to_string(count) + " strings");
      std::vector<QEXString> arguments(count, ToUtf16("x"));
      EXPECT_EQ(GetCommandObject(index, arguments, logger, nullptr, commands),
                3);
      // Taken in every round, so that each comparison covers the message of one call alone.
      EXPECT_EQ(logger.Take(), (Log{expect::BadIndex()}));
      EXPECT_EQ(commands, before);
    }
  }
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

// The counts lie one below and one above the right number: 4 and 6 around the five strings of
// command 0, 0 and 2 around the single string of command 1.
TEST_F(FactoryTest, WrongNumberOfStringsIsRefusedBeforeAnySession) {
  struct Case {
    unsigned int index;
    size_t count;
    const char* name;
  };
  const Case cases[] = {{0, 4, "CoexistenceProducts"},
                        {0, 6, "CoexistenceProducts"},
                        {1, 0, "RemoveCoexistenceProducts"},
                        {1, 2, "RemoveCoexistenceProducts"}};
  commands.push_back(new PlaceholderCommand(logger));
  const std::vector<QEXCommand*> before = commands;
  for (const Case& c : cases) {
    SCOPED_TRACE("index " + std::to_string(c.index) + ", " +
                 std::to_string(c.count) + " strings");
    std::vector<QEXString> arguments(c.count, ToUtf16("x"));
    // The code 4, not the count, is the number in the message.
    EXPECT_EQ(GetCommandObject(c.index, arguments, logger, nullptr, commands),
              4);
    EXPECT_EQ(logger.Take(), (Log{expect::BadCount(c.name)}));
    EXPECT_EQ(commands, before);
  }
  // No session was opened: not even the folders exist.
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

// The factory checks how many strings there are, not what they hold, so empty ones still give a
// command.
TEST_F(FactoryTest, FiveEmptyStringsAreAccepted) {
  EXPECT_EQ(GetCommandObject(0, Strings({"", "", "", "", ""}), logger, nullptr,
                             commands),
            0);
  EXPECT_TRUE(logger.Take().empty());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]->GetName(), "QEXTESKWritePayloadDataCommand");
  // The command's session created the database.
  EXPECT_TRUE(IsExistingFile(common.DatabasePath()));
}

// The strings reach the command by position, as copies: the engine's vector
// is gone before the command runs.
TEST_F(FactoryTest, CommandsAreBuiltFromCopiesOfTheStringsByPosition) {
  {
    std::vector<QEXString> arguments =
        Strings({"The family", "The product", "ID-1", "3.2.1", "The sig"});
    ASSERT_EQ(GetCommandObject(0, arguments, logger, nullptr, commands), 0);
    // Overwritten before the vector goes out of scope: a command that kept references could
    // otherwise still find the old text in freed memory and pass by luck.
    arguments.assign(5, ToUtf16("overwritten"));
  }
  ASSERT_EQ(commands.size(), 1u);
  commands[0]->Execute();
  commands[0]->Commit();
  EXPECT_EQ(logger.Take(),
            (Log{expect::Adding("ID-1", "The family", "The product", "3.2.1",
                                "The sig"),
                 expect::Added("ID-1"), expect::StateSet("ID-1")}));
  // The row starts with the ID, which is the third string passed in. All five strings differ, so
  // two swapped positions would show here or in the messages above.
  EXPECT_EQ(
      PayloadRows(common.DatabasePath()),
      (std::vector<std::string>{"ID-1|The family|The product|3.2.1|The sig"}));

  {
    std::vector<QEXString> arguments = Strings({"ID-1"});
    // This half depends on the first: the row to remove is the one that command 0 has just
    // committed. The earlier command stays in the vector, so the new one is at position 1.
    ASSERT_EQ(GetCommandObject(1, arguments, logger, nullptr, commands), 0);
    arguments[0] = ToUtf16("overwritten");
  }
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1]->GetName(), "QEXTESKRemovePayloadDataCommand");
  commands[1]->Execute();
  commands[1]->Commit();
  EXPECT_EQ(logger.Take(),
            (Log{expect::Removing("ID-1"), expect::OnlyOneCollection("ID-1"),
                 expect::RemovedPayload("ID-1"), expect::MarkerEmpty(),
                 expect::MarkerRemoved()}));
  EXPECT_TRUE(PayloadRows(common.DatabasePath()).empty());
}

TEST_F(FactoryTest, CommandsGoToTheEndOfTheEnginesVector) {
  commands.push_back(new PlaceholderCommand(logger));
  commands.push_back(new PlaceholderCommand(logger));
  // This copies the pointers, not the commands. The vector may move its storage as it grows, but
  // the same pointers must remain in front.
  const std::vector<QEXCommand*> before = commands;
  ASSERT_EQ(GetCommandObject(0, Strings({"F", "P", "ID", "1", "s"}), logger,
                             nullptr, commands),
            0);
  ASSERT_EQ(GetCommandObject(1, Strings({"ID"}), logger, nullptr, commands), 0);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], before[0]);
  EXPECT_EQ(commands[1], before[1]);
  EXPECT_EQ(commands[0]->GetName(), "PlaceholderCommand");
  EXPECT_EQ(commands[1]->GetName(), "PlaceholderCommand");
  EXPECT_EQ(commands[2]->GetName(), "QEXTESKWritePayloadDataCommand");
  EXPECT_EQ(commands[3]->GetName(), "QEXTESKRemovePayloadDataCommand");
  EXPECT_TRUE(logger.Take().empty());
}

// A database that cannot be opened does not concern the factory: the
// commands are built and say so when executed.
TEST_F(FactoryTest, UnopenableDatabaseStillGivesCommands) {
  // A folder in the place of the database file keeps the file from being opened.
  ASSERT_TRUE(MakeDatabaseFolder(common.DatabasePath()));
  ASSERT_EQ(GetCommandObject(0, Strings({"F", "P", "ID", "1", "s"}), logger,
                             nullptr, commands),
            0);
  ASSERT_EQ(GetCommandObject(1, Strings({"ID"}), logger, nullptr, commands), 0);
  ASSERT_EQ(commands.size(), 2u);
  // Nothing is logged while building, so the failure first shows in Execute.
  EXPECT_TRUE(logger.Take().empty());
  commands[0]->Execute();
  EXPECT_EQ(logger.Take(), (Log{expect::Adding("ID", "F", "P", "1", "s"),
                                expect::NoSession("ID")}));
  // The second command reports the failure for itself; each one first announces its work and then
  // says that it has no session.
  commands[1]->Execute();
  EXPECT_EQ(logger.Take(),
            (Log{expect::Removing("ID"), expect::NoSession("ID")}));
}

}  // namespace
