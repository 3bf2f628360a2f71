// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The link count that the checks before the first open read: a name with no
// link left is a file that another installer is deleting (SQLite deletes
// tesk.db-journal at every commit), not a second name. TestStagedLinkCount
// makes the check read the count that a row gives, so the race that other
// installers make now and then happens at every step.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/reliability/reltest.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {

// A write step beside a file whose count reads 0 runs as if the file were
// gone; more than one link is refused (DB007, nothing recorded). On Windows
// only tesk.db's links are counted: a side file's never refuse.
TEST(ReliabilityLinkCount, NoLinkLeftIsAbsentMoreThanOneIsRefused) {
  for (const TestLinkCountCase& c : TestLinkCountCases()) {
    SCOPED_TRACE(std::string(c.file) + " with " + std::to_string(c.links) +
                 " links");
    TestCommonFolder common;
    FormatLogger first;
    ASSERT_EQ(0, RunWrite(first, "FIRST"));
    ASSERT_TRUE(FailureLines(first.lines).empty());
    const std::string path = common.DatabasePath();
    // An empty journal, as one stands between another installer's commit
    // and its deletion: not hot, so SQLite simply reuses it.
    if (std::string(c.file) == "tesk.db-journal") {
      ASSERT_TRUE(WriteFileBytes(path + "-journal", ""));
    }
    FormatLogger logger;
    {
      TestStagedLinkCount staged(c.file, c.links);
      EXPECT_EQ(0, RunWrite(logger, "SECOND"));
    }
    std::vector<LoggedLine> failures = FailureLines(logger.lines);
    if (c.refused) {
      ASSERT_EQ(1u, failures.size());
      EXPECT_EQ("DB007", failures[0].code);
      EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(path, "SECOND"));
    } else {
      for (const LoggedLine& line : failures) ADD_FAILURE() << line.message;
      EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "SECOND"));
    }
    EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "FIRST"));
    EXPECT_EQ("ok", IntegrityCheck(path));
  }
}

}  // namespace reliability
