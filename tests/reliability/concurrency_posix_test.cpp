// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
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
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/recordstate.h"
#include "tests/reliability/reltest.h"
#include "tests/support/process.h"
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

// Every failure line among the traces comes from a lock timeout: its
// command waited the 2 s of the busy timeout.
void ExpectFailuresAreLockTimeouts(const std::vector<CommandTrace>& traces) {
  for (const CommandTrace& trace : traces) {
    for (const LoggedLine& line : FailureLines(trace.lines)) {
      EXPECT_GE(trace.seconds, 1.9)
          << trace.kind << " " << trace.id << ": " << line.code << " "
          << line.message << " after " << trace.seconds << " s";
    }
  }
}

// The failure lines of all traces by message, with the TamrikCode replaced
// by "P": how long each of their commands took.
std::map<std::string, std::vector<double>> CountFailures(
    const std::vector<CommandTrace>& traces) {
  std::map<std::string, std::vector<double>> counts;
  for (const CommandTrace& trace : traces) {
    for (const LoggedLine& line : FailureLines(trace.lines)) {
      std::string message = line.message;
      size_t at = message.find(trace.id);
      if (at != std::string::npos) message.replace(at, trace.id.size(), "P");
      counts[line.code + " " + message].push_back(trace.seconds);
    }
  }
  return counts;
}

// Each message with its count and the range of its commands' times.
void PrintFailures(const std::map<std::string, std::vector<double>>& failures) {
  for (const auto& entry : failures) {
    const std::vector<double>& waits = entry.second;
    std::printf("    %3zu x %s, after %.2f..%.2f s\n", waits.size(),
                entry.first.c_str(),
                *std::min_element(waits.begin(), waits.end()),
                *std::max_element(waits.begin(), waits.end()));
  }
}

// Starts one worker per operation list at the same moment (they wait for the
// end of a shared pipe), each with the options before its operations, and
// waits for all of them. Returns every trace.
std::vector<CommandTrace> RunTogether(
    const std::vector<std::vector<std::string>>& operationLists,
    const std::string& outputFolder, double& seconds,
    const std::vector<std::string>& options = {}) {
  int barrier[2];
  // Close-on-exec: a worker that inherited the write end would wait for
  // itself.
  EXPECT_EQ(0, pipe2(barrier, O_CLOEXEC));
  std::vector<WorkerProcess> workers(operationLists.size());
  for (size_t k = 0; k < operationLists.size(); ++k) {
    std::vector<std::string> arguments = {"--wait-stdin"};
    arguments.insert(arguments.end(), options.begin(), options.end());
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
    for (CommandTrace& trace : own) {
      EXPECT_EQ("done", trace.lastStep) << trace.kind << " " << trace.id;
      trace.worker = static_cast<int>(k);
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
  ExpectFailuresAreLockTimeouts(writes);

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
  ExpectFailuresAreLockTimeouts(removes);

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

// A fleet of installers over a few shared payloads: each worker runs a
// random run of writes and removes, each ended by Commit, Rollback or
// destruction alone, and takes a number under the order file's lock before
// its ending (see the worker). A step that changed tesk.db held its write
// lock from its first statement to its ending, so the numbers are the order
// of the changes. After the run:
// - the file is sound and tesk verify finds nothing, orphans included;
// - every failure line is a lock timeout: the step waited its 2 s;
// - replaying the steps that did not fail in their order, through the
//   library on a fresh file, gives each step's own log lines and the run's
//   rows: every step did what it would have done alone, in that order.
// TESK_FLEET_STEPS (steps per worker) and TESK_FLEET_SEED change the run.
struct FleetCase {
  int processes;
  bool otherCollection;  // "other" also holds fleet0 and fleet1, installed
};

void PrintTo(const FleetCase& c, std::ostream* os) {
  *os << c.processes << (c.otherCollection ? " with other" : "");
}

const FleetCase kFleetCases[] = {
    {4, false}, {4, true}, {16, false}, {16, true}, {32, false}, {32, true},
};

constexpr int kFleetPayloads = 4;
constexpr int kFleetStepsPerProcess = 20;

struct FleetStep {
  std::string kind;  // "write" or "remove"
  std::string id;
  Then then;
};

std::vector<std::vector<FleetStep>> FleetPlan(const FleetCase& c,
                                              int steps, unsigned seed) {
  std::mt19937 random(seed * 131u + static_cast<unsigned>(c.processes) * 2u +
                      (c.otherCollection ? 1u : 0u));
  std::vector<std::vector<FleetStep>> plan(c.processes);
  for (auto& worker : plan) {
    for (int i = 0; i < steps; ++i) {
      FleetStep step;
      step.kind = random() % 100 < 55 ? "write" : "remove";
      step.id = "fleet" + std::to_string(random() % kFleetPayloads);
      unsigned ending = random() % 10;
      step.then = ending < 6 ? Then::kCommit
                             : ending < 8 ? Then::kRollback : Then::kNothing;
      worker.push_back(step);
    }
  }
  return plan;
}

const char* EndingWord(Then then) {
  return then == Then::kCommit ? "commit"
                               : then == Then::kRollback ? "rollback" : "none";
}

// "other" with fleet0 and fleet1 installed in it.
void MakeOtherCollection() {
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  const char* const none[] = {nullptr};
  EXPECT_TESK_OK(TeskAddCollection(session, "other", "{OTHER}"));
  for (const char* id : {"fleet0", "fleet1"}) {
    EXPECT_TESK_OK(TeskAddPayloadToCollection(session, "other", id, "F", "N",
                                              "2.0", "S", none, none));
    EXPECT_TESK_OK(TeskSetPayloadInstallState(session, "other", id, 2));
  }
  EXPECT_TESK_OK(TeskCommit(session));
  EXPECT_TESK_OK(TeskCloseSession(session));
}

class FleetTest : public ::testing::TestWithParam<FleetCase> {};

TEST_P(FleetTest, EveryStepAsIfAloneInTheOrderOfItsLock) {
  const FleetCase& c = GetParam();
  const int steps = FromEnvironment("TESK_FLEET_STEPS", kFleetStepsPerProcess);
  const unsigned seed =
      static_cast<unsigned>(FromEnvironment("TESK_FLEET_SEED", 1));
  const std::vector<std::vector<FleetStep>> plan = FleetPlan(c, steps, seed);

  TestCommonFolder common;
  TestScratchFolder outputs;
  const std::string path = common.DatabasePath();
  if (c.otherCollection) MakeOtherCollection();
  if (HasFatalFailure()) return;

  std::vector<std::vector<std::string>> lists;
  for (const auto& worker : plan) {
    lists.emplace_back();
    for (const FleetStep& step : worker) {
      lists.back().push_back(step.kind + ":" + step.id + ":" +
                             EndingWord(step.then));
    }
  }
  double seconds = 0;
  std::vector<CommandTrace> traces = RunTogether(
      lists, outputs.Path(), seconds, {"--order", outputs.Path() + "/order"});
  if (HasFailure()) return;

  ASSERT_EQ("ok", IntegrityCheck(path));
  ProcessResult verify = RunProcess({TESK_TOOL_EXE, "verify"}, {});
  EXPECT_EQ(0, verify.exitStatus) << verify.output << verify.errors;
  EXPECT_EQ("no findings\n", verify.output) << "findings or orphans";
  const FileState after = ReadState(path);

  // Which planned step each trace is; every step took a number.
  std::vector<size_t> next(plan.size(), 0);
  std::vector<const FleetStep*> stepOf(traces.size());
  std::vector<size_t> byOrder(traces.size());
  double longest = 0;
  for (size_t t = 0; t < traces.size(); ++t) {
    const CommandTrace& trace = traces[t];
    const FleetStep& step = plan[trace.worker][next[trace.worker]++];
    ASSERT_EQ(step.kind + step.id, trace.kind + trace.id);
    stepOf[t] = &step;
    ASSERT_TRUE(trace.order >= 1 &&
                trace.order <= static_cast<long>(traces.size()))
        << "order number " << trace.order;
    byOrder[trace.order - 1] = t;
    longest = std::max(longest, trace.seconds);
  }
  ExpectFailuresAreLockTimeouts(traces);
  std::vector<bool> seen(traces.size(), false);
  for (size_t t : byOrder) {
    ASSERT_FALSE(seen[t]) << "two steps with one number";
    seen[t] = true;
  }

  // The replay, on a file of its own, in the order of the numbers. A step
  // must log what it logs there; or, when it changed nothing (it ended its
  // transaction within Execute, before it took its number), what it logs,
  // changing nothing, on the file as some earlier number in its window left
  // it. states[n] is tesk.db after the steps numbered up to n.
  int inPlace = 0, earlier = 0, failed = 0;
  {
    TestCommonFolder replay;
    const std::string replayPath = replay.DatabasePath();
    if (c.otherCollection) MakeOtherCollection();
    if (HasFatalFailure()) return;
    auto setBytes = [&](const std::string& bytes) {
      RemoveTree(replayPath + "-journal");
      if (bytes.empty()) {
        RemoveTree(replayPath);
      } else {
        WriteFileBytes(replayPath, bytes);
      }
    };
    auto runStep = [&](const FleetStep& step) {
      FormatLogger logger;
      if (step.kind == "write") {
        RunWrite(logger, step.id, step.then);
      } else {
        RunRemove(logger, step.id, step.then);
      }
      return Messages(logger.lines);
    };
    std::vector<std::string> states = {ReadFileBytes(replayPath)};
    for (size_t t : byOrder) {
      const CommandTrace& trace = traces[t];
      const FleetStep& step = *stepOf[t];
      if (!FailureLines(trace.lines).empty()) {
        ++failed;
        states.push_back(states.back());
        continue;
      }
      const std::vector<std::string> logged = Messages(trace.lines);
      if (runStep(step) == logged) {
        ++inPlace;
      } else {
        bool found = false;
        for (long k = trace.order - 2; k >= trace.before && !found; --k) {
          setBytes(states[k]);
          std::vector<std::string> rowsThen = ReadState(replayPath).rows;
          found = runStep(step) == logged &&
                  ReadState(replayPath).rows == rowsThen;
        }
        EXPECT_TRUE(found) << "step " << trace.order << " (window from "
                           << trace.before << "), " << step.kind << " "
                           << step.id << " " << EndingWord(step.then)
                           << ", logged otherwise than alone at any moment "
                              "of its window:\n"
                           << JoinLines(logged);
        earlier += found;
        setBytes(states.back());
      }
      states.push_back(ReadFileBytes(replayPath));
    }
    FileState replayed = ReadState(replayPath);
    EXPECT_EQ(replayed.rows, after.rows)
        << "the run's rows:\n"
        << JoinLines(after.rows) << "the replay's rows:\n"
        << JoinLines(replayed.rows);
  }

  std::printf(
      "fleet: %d processes x %d steps%s in %.2f s: %d as numbered, %d "
      "changed nothing earlier in their window, %d failed; longest step "
      "%.2f s\n",
      c.processes, steps, c.otherCollection ? " (other collection)" : "",
      seconds, inPlace, earlier, failed, longest);
  PrintFailures(CountFailures(traces));
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, FleetTest, ::testing::ValuesIn(kFleetCases),
    [](const ::testing::TestParamInfo<FleetCase>& info) {
      return std::to_string(info.param.processes) + "Processes" +
             (info.param.otherCollection ? "WithOtherCollection" : "");
    });

}  // namespace
}  // namespace reliability
