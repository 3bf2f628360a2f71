// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk.db replaced while a step holds it open: another program renames a
// copy over it, or deletes it. The connection's handle keeps the old file,
// and whatever it commits lands there, out of everyone's reach. The step
// asks SQLite whether its file still has the database's name when it
// begins and after its commit: a step that met a replaced file fails (the
// library's result, the commands' DB006 line), and nothing of it is in the
// file at the name. Two moments: before the step begins, and while its
// COMMIT waits for a reader to finish.
//
// The old file is kept under a second name (made after the step's session
// opened it, so the checks before the open never see it) to show where the
// commit went.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "platform/platform.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/process_posix.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

enum class Replacement { kRenamedOver, kDeleted };
enum class Moment { kBeforeStep, kWaitingCommit };

struct ReplacedCase {
  Replacement replacement;
  Moment moment;
};

std::string CaseName(const ReplacedCase& c) {
  return std::string(c.replacement == Replacement::kRenamedOver ? "RenamedOver"
                                                                : "Deleted") +
         (c.moment == Moment::kBeforeStep ? "_BeforeStep" : "_WaitingCommit");
}

void PrintTo(const ReplacedCase& c, std::ostream* os) { *os << CaseName(c); }

const ReplacedCase kReplacedCases[] = {
    {Replacement::kRenamedOver, Moment::kBeforeStep},
    {Replacement::kDeleted, Moment::kBeforeStep},
    {Replacement::kRenamedOver, Moment::kWaitingCommit},
    {Replacement::kDeleted, Moment::kWaitingCommit},
};

// SQLite's pending byte: a writer that wants its exclusive lock for COMMIT
// takes it for writing first, then waits for the readers' shared locks.
constexpr off_t kPendingByte = 0x40000000;

// The database after CODE0's write, a copy of it beside it (the file that
// replaces it), and the name under which the old file is kept.
struct Machine {
  TestCommonFolder common;
  std::string path = common.DatabasePath();
  std::string copy = common.TeskFolder() + "/replacement.db";
  std::string kept = common.TeskFolder() + "/kept.db";

  // False (with a test failure) when the setup failed.
  bool Prepare() {
    FormatLogger setup;
    if (RunWrite(setup, "CODE0") != 0 || !FailureLines(setup.lines).empty()) {
      ADD_FAILURE() << "CODE0 was not written";
      return false;
    }
    if (!WriteFileBytes(copy, ReadFileBytes(path))) {
      ADD_FAILURE() << "no copy of tesk.db";
      return false;
    }
    return true;
  }

  // Keeps the open file under a second name, then renames the copy over
  // tesk.db or deletes it.
  bool Replace(Replacement replacement) {
    if (::link(path.c_str(), kept.c_str()) != 0) {
      ADD_FAILURE() << "cannot keep the old file: " << std::strerror(errno);
      return false;
    }
    int r = replacement == Replacement::kRenamedOver
                ? ::rename(copy.c_str(), path.c_str())
                : ::unlink(path.c_str());
    if (r != 0) ADD_FAILURE() << "cannot replace tesk.db";
    return r == 0;
  }

  // What the file at the name holds afterwards: CODE0 alone, or no file.
  void ExpectNameUntouched(Replacement replacement) {
    EXPECT_FALSE(PathExists(path + "-journal"));
    if (replacement == Replacement::kDeleted) {
      EXPECT_FALSE(PathExists(path)) << "a tesk.db was made again";
      return;
    }
    EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "CODE0"));
    EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(path, "CODE1"));
    EXPECT_EQ("ok", IntegrityCheck(path));
  }
};

class ReplacedDatabaseTest : public ::testing::TestWithParam<ReplacedCase> {};

// The library: a session whose file was replaced before its step begins
// refuses the step, explicit or implicit; one whose file was replaced after
// its first change commits into the old file and says so.
TEST_P(ReplacedDatabaseTest, SessionReportsTheReplacedFile) {
  const ReplacedCase& c = GetParam();
  Machine machine;
  ASSERT_TRUE(machine.Prepare());
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  if (c.moment == Moment::kBeforeStep) {
    ASSERT_TRUE(machine.Replace(c.replacement));
    EXPECT_EQ(TESK_IO_ERROR, TeskBeginStep(session));
    // Without a step, the first change's own transaction.
    EXPECT_EQ(TESK_IO_ERROR, TeskAddCollection(session, "late", "{LATE}"));
    EXPECT_TESK_OK(TeskCommit(session));
  } else {
    ASSERT_TESK_OK(TeskBeginStep(session));
    ASSERT_TESK_OK(TeskAddCollection(session, "late", "{LATE}"));
    ASSERT_TRUE(machine.Replace(c.replacement));
    EXPECT_EQ(TESK_IO_ERROR, TeskCommit(session));
  }
  EXPECT_TESK_OK(TeskCloseSession(session));

  std::vector<Row> late;
  ASSERT_TRUE(RawRows(machine.kept,
                      "SELECT collectionID FROM vorn_collection WHERE "
                      "collectionID = 'late'",
                      late));
  EXPECT_EQ(c.moment == Moment::kWaitingCommit ? 1u : 0u, late.size())
      << "the old file";
  if (c.replacement == Replacement::kRenamedOver) {
    ASSERT_TRUE(RawRows(machine.path,
                        "SELECT collectionID FROM vorn_collection WHERE "
                        "collectionID = 'late'",
                        late));
    EXPECT_TRUE(late.empty());
  }
  machine.ExpectNameUntouched(c.replacement);
}

// True when another process than this one holds the pending byte of the
// file open as fd for writing.
bool PendingTakenBy(int fd, pid_t pid) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kPendingByte;
  lock.l_len = 1;
  if (::fcntl(fd, F_GETLK, &lock) != 0) return false;
  return lock.l_type == F_WRLCK && lock.l_pid == pid;
}

// The ends of what the test holds while the worker runs, let go on every
// path.
struct Held {
  int holdWrite = -1;    // the worker's standard input (--hold-at)
  int lockView = -1;     // a descriptor of tesk.db for F_GETLK
  sqlite3* reader = nullptr;
  WorkerProcess worker;

  void ReleaseWorker() {
    if (holdWrite >= 0) ::close(holdWrite);
    holdWrite = -1;
  }
  void ReleaseReader() {
    if (reader != nullptr) {
      sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(reader);
    }
    reader = nullptr;
    // Only now: closing a descriptor of the file drops this process's
    // locks on it, the reader's among them.
    if (lockView >= 0) ::close(lockView);
    lockView = -1;
  }
  ~Held() {
    ReleaseWorker();
    ReleaseReader();
    if (worker.pid > 0) KillWorker(worker);
  }
};

// The command, as an installer runs it in a process of its own (the rel
// worker): before its step, the worker holds between construction (which
// opens the session) and Execute; during its commit, a reader of this
// process holds its shared lock, and the file is replaced once the worker's
// COMMIT has taken the pending byte and waits. Either way the command logs
// DB006, and nothing of CODE1 is in the file at the name.
TEST_P(ReplacedDatabaseTest, CommandLogsDB006) {
  const ReplacedCase& c = GetParam();
  Machine machine;
  TestScratchFolder outputs;
  ASSERT_TRUE(machine.Prepare());
  const std::string output = outputs.Path() + "/worker";

  Held held;
  int workerInput = -1;
  std::vector<std::string> arguments;
  if (c.moment == Moment::kBeforeStep) {
    int hold[2];
    ASSERT_EQ(0, ::pipe2(hold, O_CLOEXEC));
    workerInput = hold[0];
    held.holdWrite = hold[1];
    arguments = {"--hold-at", "execute"};
  } else {
    held.lockView = ::open(machine.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, held.lockView);
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(machine.path.c_str(), &held.reader,
                                         SQLITE_OPEN_READONLY, nullptr));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(held.reader,
                           "BEGIN; SELECT count(*) FROM vorn_payload;",
                           nullptr, nullptr, nullptr));
  }
  arguments.push_back("write:CODE1");
  ASSERT_TRUE(StartWorker(TESK_REL_WORKER, arguments, output, workerInput,
                          held.worker));
  if (workerInput >= 0) ::close(workerInput);

  if (c.moment == Moment::kBeforeStep) {
    ASSERT_TRUE(WaitForOutputLine(held.worker, "@held", 60));
    ASSERT_TRUE(machine.Replace(c.replacement));
    held.ReleaseWorker();
  } else {
    // The worker's COMMIT waits for the reader until its busy timeout
    // (2 s); the replacement comes as soon as it waits.
    double deadline = MonotonicSeconds() + 60;
    while (!PendingTakenBy(held.lockView, held.worker.pid)) {
      ASSERT_LT(MonotonicSeconds(), deadline) << "the COMMIT never waited";
      SleepMicroseconds(200);
    }
    ASSERT_TRUE(machine.Replace(c.replacement));
    held.ReleaseReader();
  }
  int status = -1;
  ASSERT_TRUE(WaitWorker(held.worker, 60, status));
  held.worker.pid = -1;
  EXPECT_EQ(0, status);

  std::vector<CommandTrace> traces =
      ParseWorkerOutput(ReadFileBytes(output));
  ASSERT_EQ(1u, traces.size());
  const CommandTrace& trace = traces[0];
  EXPECT_EQ("done", trace.lastStep);
  std::vector<LoggedLine> failures = FailureLines(trace.lines);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ("DB006", failures[0].code);
  bool installStateLogged = false;
  for (const LoggedLine& line : trace.lines) {
    installStateLogged |=
        line.message == "Successfully set payload installState for payload "
                        "CODE1";
  }
  const std::string collection = MarkerCollectionID;
  if (c.moment == Moment::kBeforeStep) {
    EXPECT_EQ("Failed to add payload CODE1 to collection " + collection,
              failures[0].message);
    EXPECT_FALSE(installStateLogged);
    EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(machine.kept, "CODE1"));
  } else {
    // Execute's lines came before the commit, as for any failed commit.
    EXPECT_EQ("Failed to commit payload CODE1 to collection " + collection,
              failures[0].message);
    EXPECT_TRUE(installStateLogged);
    // The commit did take place, in the file that lost its name: the
    // replacement came while it waited.
    EXPECT_EQ(PayloadState::kInstalled,
              GetPayloadState(machine.kept, "CODE1"));
  }
  EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(machine.kept, "CODE0"));
  machine.ExpectNameUntouched(c.replacement);
}

INSTANTIATE_TEST_SUITE_P(Reliability, ReplacedDatabaseTest,
                         ::testing::ValuesIn(kReplacedCases),
                         [](const ::testing::TestParamInfo<ReplacedCase>& info) {
                           return CaseName(info.param);
                         });

}  // namespace
}  // namespace reliability
