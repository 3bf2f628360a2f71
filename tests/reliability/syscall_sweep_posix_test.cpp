// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Faults at the level of system calls, in a worker process that runs the
// real plug-in (tesk_rel_faultworker, see syscallfault_posix.cpp):
// - EINTR once, at every read, write, sync, lock call and open of the run;
// - a short read or write once, at every read and write;
// - a kill at every write, sync and unlink, and after each kill the next
//   command (the same step again) run in this process with one failed call
//   of SQLite's file layer at a time (tests/support/faultvfs.h), the
//   rollback of the killed step's hot journal included.
// After every run the log and tesk.db agree as the fault sweep judges them
// (recordstate.h): the clean run's lines and rows, or a DB006/DB007 line and
// the rows as before the step; after a kill, the file holds the state before
// or after the killed step, never anything between.
//
// TESK_SYSFAULT_STRIDE (default 1) makes only every k-th call of each kind
// fail in the process sweeps; TESK_SYSFAULT_KILL_STRIDE (default 4) and
// TESK_SYSFAULT_NEXT_STRIDE (default 10) do the same for the kills and for
// the next command's faults after each kill (whose first failed call moves
// on by one from kill to kill, so that together they reach every call).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/recordstate.h"
#include "tests/reliability/reltest.h"
#include "tests/support/faultvfs.h"
#include "tests/support/process_posix.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

const char kTarget[] = "target";
const char* const kKinds[] = {"read", "write", "sync", "lock", "open", "unlink"};

enum class Setup { kNewMachine, kMarkerExists, kLastMember, kOtherRemains };

struct SysScenario {
  const char* name;
  Setup setup;
  bool remove;
  Then then;
  bool killSweep;  // also the kills and the next command's faults
};

void PrintTo(const SysScenario& s, std::ostream* os) { *os << s.name; }

const SysScenario kScenarios[] = {
    {"WriteNewMachineCommit", Setup::kNewMachine, false, Then::kCommit, true},
    {"WriteMarkerExistsCommit", Setup::kMarkerExists, false, Then::kCommit,
     true},
    {"WriteMarkerExistsDestroyed", Setup::kMarkerExists, false,
     Then::kNothing, false},
    {"RemoveLastMemberCommit", Setup::kLastMember, true, Then::kCommit, true},
    {"RemoveOtherRemainsCommit", Setup::kOtherRemains, true, Then::kCommit,
     true},
    {"RemoveOtherRemainsRollback", Setup::kOtherRemains, true,
     Then::kRollback, false},
};

unsigned long StrideFrom(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  long stride = text != nullptr ? std::atol(text) : 0;
  return stride > 0 ? static_cast<unsigned long>(stride) : fallback;
}

typedef std::map<std::string, unsigned long> KindCounts;

// What one worker run did.
struct WorkerRun {
  bool exited = false;  // false: killed (or hung, then killed)
  int status = -1;
  CommandTrace trace;
  KindCounts counts;  // "fired" among them
};

class SyscallSweep : public ::testing::TestWithParam<SysScenario> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(faultvfs::Install());
    path = common.DatabasePath();
    const SysScenario& s = GetParam();
    if (s.setup != Setup::kNewMachine && s.setup != Setup::kLastMember) {
      MakeNeighbourRows(path);
    }
    if (s.setup == Setup::kLastMember || s.setup == Setup::kOtherRemains) {
      FormatLogger logger;
      ASSERT_EQ(0, RunWrite(logger, kTarget));
      ASSERT_TRUE(FailureLines(logger.lines).empty());
    }
    if (HasFatalFailure()) return;
    beforeBytes = ReadFileBytes(path);
    ResetFile();
    before = ReadState(path);
    ResetFile();
    clean = RunWorker("", "", 0);
    ASSERT_TRUE(clean.exited && clean.status == 0);
    ASSERT_TRUE(FailureLines(clean.trace.lines).empty())
        << JoinLines(Messages(clean.trace.lines));
    reference.messages = Messages(clean.trace.lines);
    reference.after = ReadState(path);
    ASSERT_EQ("ok", reference.after.integrity);
  }

  void ResetFile() {
    if (beforeBytes.empty()) {
      RemoveTree(common.TamrikFolder());
      return;
    }
    RemoveTree(path + "-journal");
    ASSERT_TRUE(WriteFileBytes(path, beforeBytes));
  }

  std::string Operation() const {
    const SysScenario& s = GetParam();
    const char* ending = s.then == Then::kCommit     ? "commit"
                         : s.then == Then::kRollback ? "rollback"
                                                     : "none";
    return std::string(s.remove ? "remove:" : "write:") + kTarget + ":" +
           ending;
  }

  // Runs the step in a fault worker; mode "" only counts.
  WorkerRun RunWorker(const std::string& mode, const std::string& kind,
                      unsigned long at) {
    WorkerRun run;
    const std::string countsPath = scratch.Path() + "/counts";
    const std::string output = scratch.Path() + "/output";
    RemoveTree(countsPath);
    ::setenv("TESK_SYSFAULT_PREFIX", common.TamrikFolder().c_str(), 1);
    ::setenv("TESK_SYSFAULT_COUNTS", countsPath.c_str(), 1);
    if (!mode.empty()) {
      ::setenv("TESK_SYSFAULT_MODE", mode.c_str(), 1);
      ::setenv("TESK_SYSFAULT_KIND", kind.c_str(), 1);
      ::setenv("TESK_SYSFAULT_AT", std::to_string(at).c_str(), 1);
    }
    WorkerProcess worker;
    bool started =
        StartWorker(TESK_FAULT_WORKER, {Operation()}, output, -1, worker);
    for (const char* name :
         {"TESK_SYSFAULT_PREFIX", "TESK_SYSFAULT_COUNTS", "TESK_SYSFAULT_MODE",
          "TESK_SYSFAULT_KIND", "TESK_SYSFAULT_AT"}) {
      ::unsetenv(name);
    }
    EXPECT_TRUE(started);
    if (!started) return run;
    double start = MonotonicSeconds();
    run.exited = WaitWorker(worker, 60, run.status);
    EXPECT_LT(MonotonicSeconds() - start, 55.0) << "the worker hung";
    std::vector<CommandTrace> traces =
        ParseWorkerOutput(ReadFileBytes(output));
    if (!traces.empty()) run.trace = traces[0];
    std::istringstream in(ReadFileBytes(countsPath));
    std::string name;
    unsigned long count = 0;
    while (in >> name >> count) run.counts[name] = count;
    return run;
  }

  // A write after the run, without faults, must succeed.
  std::string FollowingWrite() {
    FormatLogger logger;
    RunWrite(logger, "follower");
    if (!FailureLines(logger.lines).empty() ||
        GetPayloadState(path, "follower") != PayloadState::kInstalled) {
      return "the following write failed:\n" +
             JoinLines(Messages(logger.lines));
    }
    return "";
  }

  TestCommonFolder common;
  TestScratchFolder scratch;
  std::string path;
  std::string beforeBytes;
  FileState before;
  WorkerRun clean;
  Reference reference;
};

// The kill sweep, over the scenarios that it takes.
class SyscallKillSweep : public SyscallSweep {};

struct SweepTally {
  unsigned long runs = 0, fired = 0, succeeded = 0, failureLine = 0,
                collectionLeft = 0;
  void Add(bool wasFired, Outcome outcome) {
    ++runs;
    fired += wasFired;
    succeeded += outcome == Outcome::kSucceeded;
    failureLine += outcome == Outcome::kFailureLine;
    collectionLeft += outcome == Outcome::kCollectionLeft;
  }
  void Print(const std::string& what) const {
    std::printf(
        "%-48s %5lu runs %5lu fired %5lu success %5lu DB006/7 %3lu "
        "collection left\n",
        what.c_str(), runs, fired, succeeded, failureLine, collectionLeft);
  }
};

// EINTR at every call of each kind but unlink, and a short read or write.
TEST_P(SyscallSweep, LogAndFileAgree) {
  if (HasFatalFailure()) return;
  const unsigned long stride = StrideFrom("TESK_SYSFAULT_STRIDE", 1);
  const struct {
    const char* mode;
    const char* kind;
  } sweeps[] = {{"eintr", "read"},  {"eintr", "write"}, {"eintr", "sync"},
                {"eintr", "lock"},  {"eintr", "open"},  {"short", "read"},
                {"short", "write"}};
  SweepTally total;
  for (const auto& sweep : sweeps) {
    SweepTally tally;
    const unsigned long calls = clean.counts[sweep.kind];
    for (unsigned long n = 1; n <= calls; n += stride) {
      ResetFile();
      if (HasFatalFailure()) return;
      WorkerRun run = RunWorker(sweep.mode, sweep.kind, n);
      const std::string fault = std::string(sweep.mode) + " at " +
                                sweep.kind + " call " + std::to_string(n) +
                                " of " + std::to_string(calls);
      std::string reason;
      Outcome outcome = Outcome::kSucceeded;
      if (!run.exited || run.status != 0 || run.trace.lastStep != "done") {
        reason = "the worker did not end normally";
      } else {
        reason = JudgeRun(before, reference, GetParam().then, run.trace.lines,
                          ReadState(path), outcome);
      }
      if (reason.empty()) reason = FollowingWrite();
      if (!reason.empty()) {
        ADD_FAILURE() << GetParam().name << ", " << fault << ": " << reason
                      << "  log:\n"
                      << JoinLines(Messages(run.trace.lines));
      }
      tally.Add(run.counts["fired"] != 0, outcome);
      total.Add(run.counts["fired"] != 0, outcome);
    }
    tally.Print(std::string(GetParam().name) + " " + sweep.mode + " " +
                sweep.kind);
    // Up to its fault a run repeats the clean one, so every EINTR is
    // reached; a short call needs more than one byte.
    if (std::string(sweep.mode) == "eintr") {
      EXPECT_EQ(tally.runs, tally.fired) << sweep.kind;
    }
    // Every open is asked again after a signal, SQLite's and the library's
    // checks alike: an interrupted open never fails the step.
    if (std::string(sweep.mode) == "eintr" &&
        std::string(sweep.kind) == "open") {
      EXPECT_EQ(tally.runs, tally.succeeded) << "interrupted opens";
    }
  }
  total.Print(std::string(GetParam().name) + " all");
  EXPECT_GT(total.fired, 0u);
}

// A kill at every write, sync and unlink; then the same step again, with
// one failed call of SQLite's file layer at a time.
TEST_P(SyscallKillSweep, KillThenEveryFaultOfTheNextCommand) {
  if (HasFatalFailure()) return;
  const SysScenario& s = GetParam();
  const unsigned long killStride = StrideFrom("TESK_SYSFAULT_KILL_STRIDE", 4);
  const unsigned long nextStride = StrideFrom("TESK_SYSFAULT_NEXT_STRIDE", 10);
  const std::string journal = path + "-journal";
  SweepTally killTally, nextTally;
  for (const char* kind : {"write", "sync", "unlink"}) {
    const unsigned long calls = clean.counts[kind];
    for (unsigned long k = 1; k <= calls; k += killStride) {
      const std::string kill = std::string("kill at ") + kind + " call " +
                               std::to_string(k) + " of " +
                               std::to_string(calls);
      SCOPED_TRACE(std::string(s.name) + ", " + kill);
      ResetFile();
      if (HasFatalFailure()) return;
      WorkerRun run = RunWorker("kill", kind, k);
      ASSERT_FALSE(run.exited) << "the worker was not killed";
      // What the kill left, hot journal included, to start each run from.
      const std::string killedDb = ReadFileBytes(path);
      const std::string killedJournal = ReadFileBytes(journal);
      const bool hadJournal = !killedJournal.empty();
      auto restoreKilled = [&]() {
        if (killedDb.empty()) {
          RemoveTree(common.TamrikFolder());
          return;
        }
        RemoveTree(journal);
        ASSERT_TRUE(WriteFileBytes(path, killedDb));
        if (hadJournal) {
          ASSERT_TRUE(WriteFileBytes(journal, killedJournal));
        }
      };

      // The killed step is recorded wholly or not at all.
      const FileState recovered = ReadState(path);
      if (recovered.exists) {
        EXPECT_EQ("ok", recovered.integrity);
        EXPECT_TRUE(recovered.rows == before.rows ||
                    recovered.rows == reference.after.rows)
            << "the killed step is half recorded:\n"
            << JoinLines(recovered.rows);
      }
      killTally.Add(true, recovered.rows == reference.after.rows
                              ? Outcome::kSucceeded
                              : Outcome::kFailureLine);

      // The next command from the killed state, clean, then under faults.
      restoreKilled();
      FormatLogger cleanLogger;
      faultvfs::CallCounts counts{};
      faultvfs::StartRun(faultvfs::RunPlan());
      if (s.remove) {
        RunRemove(cleanLogger, kTarget, s.then);
      } else {
        RunWrite(cleanLogger, kTarget, s.then);
      }
      ASSERT_TRUE(faultvfs::EndRun(&counts));
      ASSERT_TRUE(FailureLines(cleanLogger.lines).empty())
          << JoinLines(Messages(cleanLogger.lines));
      Reference next;
      next.messages = Messages(cleanLogger.lines);
      next.after = ReadState(path);
      for (int m = 0; m < faultvfs::kMethodCount; ++m) {
        const faultvfs::Method method = static_cast<faultvfs::Method>(m);
        for (int error : faultvfs::MethodErrors(method)) {
          if (error == 0) continue;
          for (unsigned long n = 1 + (k / killStride) % nextStride;
               n <= counts[m]; n += nextStride) {
            restoreKilled();
            if (HasFatalFailure()) return;
            faultvfs::RunPlan plan;
            plan.failMethod = method;
            plan.failAt = n;
            plan.failCode = error;
            FormatLogger logger;
            faultvfs::StartRun(plan);
            if (s.remove) {
              RunRemove(logger, kTarget, s.then);
            } else {
              RunWrite(logger, kTarget, s.then);
            }
            bool restored = faultvfs::EndRun(nullptr);
            bool fired = faultvfs::Fired();
            Outcome outcome = Outcome::kSucceeded;
            std::string reason =
                restored ? JudgeRun(recovered.exists ? recovered : FileState(),
                                    next, s.then, logger.lines,
                                    ReadState(path), outcome)
                         : "the files could not be restored";
            if (reason.empty()) reason = FollowingWrite();
            if (!reason.empty()) {
              ADD_FAILURE() << "next command, " << faultvfs::MethodName(method)
                            << " call " << n << " of " << counts[m]
                            << " failing with " << faultvfs::ErrorName(error)
                            << (hadJournal ? " (hot journal)" : "") << ": "
                            << reason << "  log:\n"
                            << JoinLines(Messages(logger.lines))
                            << "  the clean run's log:\n"
                            << JoinLines(next.messages);
            }
            nextTally.Add(fired, outcome);
          }
        }
      }
    }
  }
  killTally.Print(std::string(s.name) + " kills (success = after)");
  nextTally.Print(std::string(s.name) + " next command");
  EXPECT_GT(killTally.runs, 0u);
  EXPECT_EQ(nextTally.runs, nextTally.fired);
}

std::string ScenarioName(const ::testing::TestParamInfo<SysScenario>& info) {
  return std::string(info.param.name);
}

// The scenarios whose ending the kill sweep takes; the others' endings are
// covered by the process sweep.
std::vector<SysScenario> KillScenarios() {
  std::vector<SysScenario> kill;
  for (const SysScenario& s : kScenarios) {
    if (s.killSweep) kill.push_back(s);
  }
  return kill;
}

INSTANTIATE_TEST_SUITE_P(Reliability, SyscallSweep,
                         ::testing::ValuesIn(kScenarios), ScenarioName);
INSTANTIATE_TEST_SUITE_P(Reliability, SyscallKillSweep,
                         ::testing::ValuesIn(KillScenarios()), ScenarioName);

}  // namespace
}  // namespace reliability
