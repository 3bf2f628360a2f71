// SPDX-License-Identifier: MIT
// Installers side by side on one machine: worker processes run the real
// plug-in against one tesk.db at the same time. The tests assert what must
// hold however the races go: the file stays sound, a command that reported
// success is recorded, and a command that is not recorded said why in its
// log. The counts they print are the figures of the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/process_posix.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

constexpr int kProcesses = 8;
constexpr int kCommandsPerProcess = 25;
constexpr double kWorkerTimeoutSeconds = 120;

// A positive number from the environment, else the default: the figures of
// the installer test can be raised to load the machine further.
int FromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  int number = value != nullptr ? std::atoi(value) : 0;
  return number > 0 ? number : fallback;
}

bool HasMessage(const CommandTrace& trace, const std::string& message) {
  for (const LoggedLine& line : trace.lines) {
    if (line.message == message) return true;
  }
  return false;
}

bool HasFailureLine(const CommandTrace& trace) {
  return !FailureLines(trace.lines).empty();
}

// The failure lines of all traces, counted by message with the TamrikCode
// replaced by "P".
std::map<std::string, int> CountFailures(
    const std::vector<CommandTrace>& traces) {
  std::map<std::string, int> counts;
  for (const CommandTrace& trace : traces) {
    for (const LoggedLine& line : FailureLines(trace.lines)) {
      std::string message = line.message;
      size_t at = message.find(trace.id);
      if (at != std::string::npos) message.replace(at, trace.id.size(), "P");
      ++counts[line.code + " " + message];
    }
  }
  return counts;
}

void PrintFailures(const std::map<std::string, int>& failures) {
  for (const auto& entry : failures) {
    std::printf("    %3d x %s\n", entry.second, entry.first.c_str());
  }
}

// Starts one worker per operation list at the same moment (they wait for the
// end of a shared pipe) and waits for all of them. Returns every trace.
std::vector<CommandTrace> RunTogether(
    const std::vector<std::vector<std::string>>& operationLists,
    const std::string& outputFolder, double& seconds) {
  int barrier[2];
  // Close-on-exec: a worker that inherited the write end would wait for
  // itself.
  EXPECT_EQ(0, pipe2(barrier, O_CLOEXEC));
  std::vector<WorkerProcess> workers(operationLists.size());
  for (size_t k = 0; k < operationLists.size(); ++k) {
    std::vector<std::string> arguments = {"--wait-stdin"};
    arguments.insert(arguments.end(), operationLists[k].begin(),
                     operationLists[k].end());
    EXPECT_TRUE(StartWorker(TESK_REL_WORKER, arguments,
                            outputFolder + "/worker" + std::to_string(k),
                            barrier[0], workers[k]));
  }
  close(barrier[0]);
  double start = MonotonicSeconds();
  close(barrier[1]);  // every worker starts now

  std::vector<CommandTrace> traces;
  for (size_t k = 0; k < workers.size(); ++k) {
    int status = -1;
    EXPECT_TRUE(WaitWorker(workers[k], kWorkerTimeoutSeconds, status) &&
                status == 0)
        << "worker " << k << " did not end normally";
    std::vector<CommandTrace> own =
        ParseWorkerOutput(ReadFileBytes(workers[k].outputPath));
    EXPECT_EQ(operationLists[k].size(), own.size())
        << "worker " << k << " did not run every command";
    for (const CommandTrace& trace : own) {
      EXPECT_EQ("done", trace.lastStep) << trace.kind << " " << trace.id;
    }
    traces.insert(traces.end(), own.begin(), own.end());
  }
  seconds = MonotonicSeconds() - start;
  return traces;
}

std::vector<std::vector<std::string>> Operations(const std::string& kind,
                                                 int processes, int commands) {
  std::vector<std::vector<std::string>> lists(processes);
  for (int k = 0; k < processes; ++k) {
    for (int i = 0; i < commands; ++i) {
      lists[k].push_back(kind + ":p" + std::to_string(k) + "-" +
                         std::to_string(i));
    }
  }
  return lists;
}

// Eight installers on a new machine (they also race to create the folders,
// the file and the schema) each record 25 payloads of their own, then eight
// remove them again. TESK_CONCURRENCY_PROCESSES and
// TESK_CONCURRENCY_COMMANDS change the figures.
TEST(ReliabilityConcurrency, EightInstallersWriteThenRemoveTheirPayloads) {
  const int processes =
      FromEnvironment("TESK_CONCURRENCY_PROCESSES", kProcesses);
  const int commands =
      FromEnvironment("TESK_CONCURRENCY_COMMANDS", kCommandsPerProcess);
  TestCommonFolder common;
  TestScratchFolder outputs;
  const std::string path = common.DatabasePath();

  // Writing.
  double seconds = 0;
  std::vector<CommandTrace> writes = RunTogether(
      Operations("write", processes, commands), outputs.Path(), seconds);
  ASSERT_EQ("ok", IntegrityCheck(path));
  int succeeded = 0, failed = 0, recorded = 0, partial = 0;
  std::map<std::string, PayloadState> afterWrite;
  for (const CommandTrace& trace : writes) {
    SCOPED_TRACE("write " + trace.id);
    PayloadState state = GetPayloadState(path, trace.id);
    afterWrite[trace.id] = state;
    bool success =
        HasMessage(trace, "Successfully set payload installState for payload " +
                              trace.id) &&
        !HasFailureLine(trace);
    bool failure = HasFailureLine(trace);
    // Every command either succeeded or logged why not.
    EXPECT_TRUE(success || failure);
    succeeded += success;
    failed += failure;
    recorded += state == PayloadState::kInstalled;
    partial += state == PayloadState::kPartial;
    if (success) {
      EXPECT_EQ(PayloadState::kInstalled, state);
    }
    if (state != PayloadState::kInstalled) {
      EXPECT_TRUE(failure);
    }
  }
  std::printf(
      "write: %d processes x %d commands in %.2f s: %d succeeded, %d logged a "
      "failure; %d recorded, %d partly recorded\n",
      processes, commands, seconds, succeeded, failed, recorded, partial);
  PrintFailures(CountFailures(writes));

  // Removing.
  std::vector<CommandTrace> removes = RunTogether(
      Operations("remove", processes, commands), outputs.Path(), seconds);
  ASSERT_EQ("ok", IntegrityCheck(path));
  int removed = 0, removeFailed = 0, nothingToRemove = 0, left = 0;
  int collectionRemoved = 0, collectionFailed = 0;
  for (const CommandTrace& trace : removes) {
    SCOPED_TRACE("remove " + trace.id);
    PayloadState state = GetPayloadState(path, trace.id);
    bool success =
        HasMessage(trace, "Successfully removed the TamrikCode " + trace.id) &&
        !HasFailureLine(trace);
    bool failure = HasFailureLine(trace);
    bool nothing = HasMessage(
        trace, "No collections found that contain the TamrikCode " + trace.id);
    removed += success;
    removeFailed += failure;
    nothingToRemove += nothing;
    left += state != PayloadState::kAbsent;
    collectionRemoved +=
        HasMessage(trace, "Successfully removed the marker collection");
    collectionFailed += HasMessage(trace, "Failed to remove the collection");
    if (afterWrite[trace.id] == PayloadState::kInstalled) {
      // A recorded payload is gone, or its command said why not.
      EXPECT_TRUE(success || failure);
      if (success) {
        EXPECT_EQ(PayloadState::kAbsent, state);
      }
      if (state != PayloadState::kAbsent) {
        EXPECT_TRUE(failure);
      }
    } else {
      // Nothing was recorded as installed, so there is nothing to remove.
      EXPECT_TRUE(nothing || failure);
    }
  }
  std::vector<Row> collections;
  ASSERT_TRUE(
      RawRows(path, "SELECT collectionID FROM vorn_collection", collections));
  std::vector<Row> members;
  ASSERT_TRUE(
      RawRows(path, "SELECT payloadID FROM vorn_collection_payload", members));
  std::printf(
      "remove: %d processes x %d commands in %.2f s: %d removed, %d logged a "
      "failure, %d had nothing to remove; %d payloads left, marker collection "
      "%s (removed by %d command(s), %d failed to remove it)\n",
      processes, commands, seconds, removed, removeFailed, nothingToRemove,
      left, collections.empty() ? "gone" : "left", collectionRemoved,
      collectionFailed);
  PrintFailures(CountFailures(removes));

  if (members.empty() && collectionFailed == 0) {
    // With no member left, the last remover took the marker collection.
    EXPECT_TRUE(collections.empty());
    EXPECT_EQ(recorded > 0 ? 1 : 0, collectionRemoved);
  }
  if (!collections.empty()) {
    // The collection stays only with a member left or a failure logged.
    EXPECT_TRUE(!members.empty() || collectionFailed > 0);
  }
}

// Eight processes start one write each on a new machine, ten times: every
// one of them gets its session (no "DB007") although they all create the
// folders, the file and the schema at the same moment.
TEST(ReliabilityConcurrency, InstallersStartingTogetherOnANewMachine) {
  constexpr int kRounds = 10;
  int noSession = 0;
  for (int round = 0; round < kRounds; ++round) {
    TestCommonFolder common;
    TestScratchFolder outputs;
    std::vector<std::vector<std::string>> lists;
    for (int k = 0; k < kProcesses; ++k) {
      lists.push_back(
          {"write:r" + std::to_string(round) + "-" + std::to_string(k)});
    }
    double seconds = 0;
    std::vector<CommandTrace> traces =
        RunTogether(lists, outputs.Path(), seconds);
    for (const CommandTrace& trace : traces) {
      for (const LoggedLine& line : FailureLines(trace.lines)) {
        ADD_FAILURE() << "round " << round << ": " << line.code << " "
                      << line.message;
        noSession += line.code == "DB007";
      }
      EXPECT_EQ(PayloadState::kInstalled,
                GetPayloadState(common.DatabasePath(), trace.id));
    }
    EXPECT_EQ("ok", IntegrityCheck(common.DatabasePath()));
  }
  std::printf("new machine: %d rounds of %d processes, %d without session\n",
              kRounds, kProcesses, noSession);
}

// Runs one command in a worker and returns its trace and how long it took.
CommandTrace RunOne(const std::string& operation, const std::string& output,
                    double& seconds) {
  WorkerProcess worker;
  double start = MonotonicSeconds();
  EXPECT_TRUE(StartWorker(TESK_REL_WORKER, {operation}, output, -1, worker));
  int status = -1;
  EXPECT_TRUE(WaitWorker(worker, 60, status) && status == 0);
  seconds = MonotonicSeconds() - start;
  std::vector<CommandTrace> traces = ParseWorkerOutput(ReadFileBytes(output));
  EXPECT_EQ(1u, traces.size());
  return traces.empty() ? CommandTrace() : traces[0];
}

struct LockCase {
  const char* name;
  const char* operation;
  const char* payloadID;
  bool recordFirst;     // the payload is recorded before the lock is taken
  const char* failure;  // the DB006 line while the lock is held
  const char* success;  // the line once it is free
  PayloadState finalState;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

const LockCase kLockCases[] = {
    {"Write", "write:held", "held", false,
     "Failed to add payload held to collection "
     "ecfdecfdecfdecfdecfdecfdecfdecf",
     "Successfully set payload installState for payload held",
     PayloadState::kInstalled},
    {"Remove", "remove:held", "held", true,
     "Failed to remove the TamrikCode held",
     "Successfully removed the TamrikCode held", PayloadState::kAbsent},
};

class LockHeldTest : public ::testing::TestWithParam<LockCase> {};

// Another installer holds an uncommitted change for longer than the busy
// timeout: the command waits the 2 s, logs DB006 and changes nothing; once
// the change is committed the same command succeeds.
TEST_P(LockHeldTest, CommandWaitsLogsDB006ThenSucceedsOnceFree) {
  const LockCase& c = GetParam();
  TestCommonFolder common;
  TestScratchFolder outputs;
  const std::string path = common.DatabasePath();
  double seconds = 0;
  if (c.recordFirst) {
    CommandTrace write = RunOne(std::string("write:") + c.payloadID,
                                outputs.Path() + "/record", seconds);
    ASSERT_TRUE(FailureLines(write.lines).empty());
  }

  TeskSession* holder = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&holder, false));
  ASSERT_TESK_OK(TeskAddCollection(holder, "holder", "{HOLDER}"));
  const Snapshot before = TakeSnapshot(path);

  CommandTrace blocked =
      RunOne(c.operation, outputs.Path() + "/blocked", seconds);
  std::printf("%s while the lock is held: DB006 after %.2f s\n", c.name,
              seconds);
  std::vector<LoggedLine> failures = FailureLines(blocked.lines);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ("DB006", failures[0].code);
  EXPECT_EQ(c.failure, failures[0].message);
  // It waited for the busy timeout of 2 s; the upper bound only catches a
  // command that hangs.
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 30.0);
  EXPECT_TRUE(before == TakeSnapshot(path)) << "the blocked command changed "
                                               "the database";

  ASSERT_TESK_OK(TeskCommit(holder));
  EXPECT_TESK_OK(TeskCloseSession(holder));
  CommandTrace freed = RunOne(c.operation, outputs.Path() + "/freed", seconds);
  std::printf("%s once the lock is free: %.2f s\n", c.name, seconds);
  EXPECT_TRUE(FailureLines(freed.lines).empty());
  EXPECT_TRUE(HasMessage(freed, c.success));
  EXPECT_EQ(c.finalState, GetPayloadState(path, c.payloadID));
  std::vector<Row> holderRow;
  ASSERT_TRUE(RawRows(path,
                      "SELECT collectionPayloadID FROM vorn_collection WHERE "
                      "collectionID = 'holder'",
                      holderRow));
  EXPECT_EQ(std::vector<Row>{Row{"{HOLDER}"}}, holderRow);
  EXPECT_EQ("ok", IntegrityCheck(path));
}

INSTANTIATE_TEST_SUITE_P(Reliability, LockHeldTest,
                         ::testing::ValuesIn(kLockCases),
                         [](const ::testing::TestParamInfo<LockCase>& info) {
                           return std::string(info.param.name);
                         });

// A session of this process that commits (and so flushes tesk.db) while
// another session of the same process holds the write lock must not take
// that lock away: closing a descriptor of the file drops every POSIX lock
// the process holds on it. If it did, a writer in another process would get
// in beside the holder, and the holder's commit would overwrite its record.
TEST(ReliabilityConcurrency, AnotherSessionsCommitKeepsTheWriteLock) {
  TestCommonFolder common;
  TestScratchFolder outputs;
  const std::string path = common.DatabasePath();

  TeskSession* holder = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&holder, false));
  ASSERT_TESK_OK(TeskAddCollection(holder, "holder", "{HOLDER}"));
  TeskSession* other = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&other, false));
  EXPECT_TESK_OK(TeskCommit(other));
  EXPECT_TESK_OK(TeskCloseSession(other));

  double seconds = 0;
  CommandTrace intruder =
      RunOne("write:intruder", outputs.Path() + "/intruder", seconds);
  std::vector<LoggedLine> failures = FailureLines(intruder.lines);
  ASSERT_EQ(1u, failures.size()) << "the other process got the write lock";
  EXPECT_EQ("DB006", failures[0].code);

  EXPECT_TESK_OK(TeskCommit(holder));
  EXPECT_TESK_OK(TeskCloseSession(holder));
  EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(path, "intruder"));
  std::vector<Row> collections;
  ASSERT_TRUE(
      RawRows(path, "SELECT collectionID FROM vorn_collection", collections));
  EXPECT_EQ(std::vector<Row>{Row{"holder"}}, collections);
  EXPECT_EQ("ok", IntegrityCheck(path));
}

}  // namespace
}  // namespace reliability
