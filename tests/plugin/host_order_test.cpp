// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The order that engines must keep: a command holds the write lock from its
// first lookup until its commit, so a second command executed before the
// first one has committed waits the busy timeout, logs a failure line and
// records nothing; the first command's commit then goes through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/qexengine.h"
#include "tests/plugin/factoryfixture.h"
#include "tests/support/dbfixture.h"
#include "tests/support/pluginmessages.h"

namespace {

using Log = std::vector<LogEntry>;
using Rows = std::vector<std::string>;
using expect::kMarker;

std::vector<QEXString> WriteArguments(const char* id) {
  return Strings({"Family", "Product", id, "1.0", "sig"});
}

TEST_F(FactoryTest, SecondCommandFailsWhileTheFirstHasNotCommitted) {
  struct Case {
    const char* name;
    bool markerExists;  // CODE0 installed in it beforehand, committed
    unsigned int secondIndex;
    std::vector<QEXString> secondArguments;
    Log secondLog;  // what the second command's Execute logs
  };
  const Case cases[] = {
      {"write, no marker collection yet: the first lookup waits",
       false,
       0,
       WriteArguments("CODE2"),
       {expect::Adding("CODE2"), expect::AddFailed("CODE2")}},
      {"write, marker collection there: the first lookup waits",
       true,
       0,
       WriteArguments("CODE2"),
       {expect::Adding("CODE2"), expect::AddFailed("CODE2")}},
      {"remove: the first lookup waits",
       true,
       1,
       Strings({"CODE0"}),
       {expect::Removing("CODE0"),
        expect::Coded(3, "DB006", "Failed to remove the TamrikCode CODE0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RemoveTree(common.TeskFolder()));
    Rows before;
    if (c.markerExists) {
      ASSERT_TRUE(AddMember(kMarker, "CODE0", 2));
      before = MembershipRows(common.DatabasePath());
    }

    // The first command executes and keeps its change uncommitted.
    ASSERT_EQ(0, GetCommandObject(0, WriteArguments("CODE1"), logger, nullptr,
                                  commands));
    QEXCommand* first = commands.back();
    first->Execute();
    Log firstLog = {expect::Adding("CODE1"), expect::Added("CODE1"),
                    expect::StateSet("CODE1")};
    if (c.markerExists) {
      firstLog.insert(firstLog.begin() + 1, expect::CollectionExists());
    }
    EXPECT_EQ(firstLog, logger.Take());

    // The second command, from the factory before the first is finished.
    ASSERT_EQ(0, GetCommandObject(c.secondIndex, c.secondArguments, logger,
                                  nullptr, commands));
    QEXCommand* second = commands.back();
    EXPECT_TRUE(second->Execute());
    EXPECT_EQ(c.secondLog, logger.Take());
    // Nothing of either step is in the file yet.
    EXPECT_EQ(before, MembershipRows(common.DatabasePath()));

    // The first one's commit goes through; the engine then ends the failed
    // step, which has nothing to undo.
    EXPECT_TRUE(first->Commit());
    EXPECT_EQ(Log{}, logger.Take());
    EXPECT_TRUE(second->Rollback());
    EXPECT_EQ(
        (Log{expect::RollingBack(c.secondIndex == 0 ? "CODE2" : "CODE0")}),
        logger.Take());
    for (QEXCommand* command : commands) delete command;
    commands.clear();

    Rows after = before;
    after.push_back(kMarker + "|CODE1|2");
    EXPECT_EQ(after, MembershipRows(common.DatabasePath()));
    EXPECT_EQ(Log{}, logger.Take());
  }
}

}  // namespace
