// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A COMMIT that SQLite made durable, after which releasing the lock failed
// (a single EIO or ENOLCK on the unlocking fcntl): SQLite reports
// SQLITE_IOERR_RDLOCK or SQLITE_IOERR_UNLOCK from the COMMIT although the
// journal is gone and the rows are in tesk.db. The command logs the step as
// committed, for both commands, whether Commit or destruction commits it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "engine/qexengine.h"
#include "platform/platform.h"
#include "tests/reliability/reltest.h"
#include "tests/support/faultvfs.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

const char kTarget[] = "target";

struct UnlockCase {
  bool remove;
  Then then;  // kCommit or kNothing (destruction commits)
  int error;
};

std::string CaseName(const UnlockCase& c) {
  return std::string(c.remove ? "Remove" : "Write") +
         (c.then == Then::kCommit ? "_Commit_" : "_Destroyed_") +
         faultvfs::ErrorName(c.error);
}

void PrintTo(const UnlockCase& c, std::ostream* os) { *os << CaseName(c); }

std::vector<UnlockCase> AllUnlockCases() {
  std::vector<UnlockCase> cases;
  for (bool remove : {false, true}) {
    for (Then then : {Then::kCommit, Then::kNothing}) {
      for (int error : faultvfs::MethodErrors(faultvfs::Method::kUnlock)) {
        cases.push_back({remove, then, error});
      }
    }
  }
  return cases;
}

std::vector<std::string> Messages(const std::vector<LoggedLine>& lines) {
  std::vector<std::string> messages;
  for (const LoggedLine& line : lines) {
    messages.push_back(std::to_string(line.level) + " " + line.code + " " +
                       line.message);
  }
  return messages;
}

class CommitUnlockTest : public ::testing::TestWithParam<UnlockCase> {
 protected:
  // Runs the step: Execute without faults, then its commit (Commit, or the
  // destruction's) with the run's first xUnlock failing, which is the
  // commit's release of its exclusive lock once the journal is deleted.
  // Returns the log; fired tells whether the fault was met.
  std::vector<std::string> RunStep(const faultvfs::RunPlan& plan,
                                   bool& fired) {
    const UnlockCase& c = GetParam();
    FormatLogger logger;
    std::vector<QEXString> arguments =
        c.remove ? std::vector<QEXString>{EngineString(kTarget)}
                 : std::vector<QEXString>{
                       EngineString("F"), EngineString("N"),
                       EngineString(kTarget), EngineString("1.0"),
                       EngineString("S")};
    std::vector<QEXCommand*> commands;
    EXPECT_EQ(0, GetCommandObject(c.remove ? 1 : 0, arguments, logger,
                                  nullptr, commands));
    if (commands.size() != 1) return {};
    std::unique_ptr<QEXCommand> command(commands[0]);
    command->Execute();
    faultvfs::StartRun(plan);
    if (c.then == Then::kCommit) command->Commit();
    command.reset();
    EXPECT_TRUE(faultvfs::EndRun(nullptr));
    fired = faultvfs::Fired();
    return Messages(logger.lines);
  }
};

TEST_P(CommitUnlockTest, DurableCommitIsLoggedAsCommitted) {
  const UnlockCase& c = GetParam();
  ASSERT_TRUE(faultvfs::Install());
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  FormatLogger setup;
  ASSERT_EQ(0, RunWrite(setup, "neighbour"));
  if (c.remove) {
    ASSERT_EQ(0, RunWrite(setup, kTarget));
  }
  ASSERT_TRUE(FailureLines(setup.lines).empty());
  const std::string bytes = ReadFileBytes(path);

  // The clean step, for its lines; then the file as it was before it.
  bool fired = false;
  const std::vector<std::string> clean = RunStep(faultvfs::RunPlan(), fired);
  ASSERT_TRUE(WriteFileBytes(path, bytes));

  faultvfs::RunPlan plan;
  plan.failMethod = faultvfs::Method::kUnlock;
  plan.failAt = 1;
  plan.failCode = c.error;
  const std::vector<std::string> lines = RunStep(plan, fired);
  ASSERT_TRUE(fired) << "the commit released no lock";
  EXPECT_EQ(clean, lines);
  EXPECT_EQ(c.remove ? PayloadState::kAbsent : PayloadState::kInstalled,
            GetPayloadState(path, kTarget));
  EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "neighbour"));
  EXPECT_FALSE(PathExists(path + "-journal"));
  EXPECT_EQ("ok", IntegrityCheck(path));

  // The lock was released after all: the next step runs at once.
  FormatLogger next;
  ASSERT_EQ(0, RunRemove(next, "neighbour"));
  EXPECT_TRUE(FailureLines(next.lines).empty());
  EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(path, "neighbour"));
}

INSTANTIATE_TEST_SUITE_P(Reliability, CommitUnlockTest,
                         ::testing::ValuesIn(AllUnlockCases()),
                         [](const ::testing::TestParamInfo<UnlockCase>& info) {
                           return CaseName(info.param);
                         });

}  // namespace
}  // namespace reliability
