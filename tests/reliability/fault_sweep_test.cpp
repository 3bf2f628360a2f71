// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// One I/O fault at a time, at every call that SQLite makes to the file
// system while a command runs, and a power cut at every sync: the log and
// tesk.db must still agree. The fault layer (tests/support/faultvfs.h) is
// SQLite's default in this process, so it sits under the library's own
// connections, above the platform's file calls.
//
// Each scenario is run once without a fault to count the calls of each
// method and to learn its success lines and the rows it leaves. Then every
// call of every method is failed in turn, once with each error the method
// can give. Every run ends in one of two ways:
// - the clean run's lines, and the rows of the clean run; or
// - a DB006/DB007 line, and every row as before the step.
// Schema versions that the open applied may stay either way. A remove whose
// only failure is the level-4 "Failed to remove the collection" has removed
// the payload and keeps the empty marker collection. After each run the file
// passes integrity_check after a clean reopen, and a following write works.
//
// TESK_FAULT_STRIDE (default 1) fails only every k-th call of each method,
// for slow hosts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "tests/reliability/recordstate.h"
#include "tests/reliability/reltest.h"
#include "tests/support/faultvfs.h"
#include "tests/support/testenv.h"

namespace reliability {

namespace {

using faultvfs::Method;

const char kTarget[] = "target";
const char kFollower[] = "follower";

// What tesk.db holds before the step.
enum class Setup {
  kNewMachine,    // no tesk folder at all
  kMarkerExists,  // the neighbour rows, the marker collection among them
  kLastMember,    // the target alone in the marker collection
  kOtherRemains,  // the neighbour rows and the target
  kVersion1,      // the neighbour rows in a file of schema version 1
};

struct Scenario {
  const char* name;
  Setup setup;
  bool remove;
  Then then;
};

const char* ThenName(Then then) {
  switch (then) {
    case Then::kCommit:
      return "Commit";
    case Then::kRollback:
      return "Rollback";
    case Then::kNothing:
      return "Destroyed";
  }
  return "?";
}

std::vector<Scenario> AllScenarios() {
  const Scenario steps[] = {
      {"WriteNewMachine", Setup::kNewMachine, false, Then::kCommit},
      {"WriteMarkerExists", Setup::kMarkerExists, false, Then::kCommit},
      {"RemoveLastMember", Setup::kLastMember, true, Then::kCommit},
      {"RemoveOtherRemains", Setup::kOtherRemains, true, Then::kCommit},
      {"WriteVersion1", Setup::kVersion1, false, Then::kCommit},
  };
  std::vector<Scenario> all;
  for (const Scenario& step : steps) {
    for (Then then : {Then::kCommit, Then::kRollback, Then::kNothing}) {
      Scenario scenario = step;
      scenario.then = then;
      all.push_back(scenario);
    }
  }
  return all;
}

// "WriteNewMachineCommit": the step and its ending.
std::string FullName(const Scenario& scenario) {
  return std::string(scenario.name) + ThenName(scenario.then);
}

// For gtest's messages.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << FullName(scenario);
}

std::string ScenarioName(const ::testing::TestParamInfo<Scenario>& info) {
  return FullName(info.param);
}

class FaultScenario : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(faultvfs::Install());
    path = common.DatabasePath();
    const Scenario& s = GetParam();
    if (s.setup == Setup::kMarkerExists || s.setup == Setup::kOtherRemains ||
        s.setup == Setup::kVersion1) {
      MakeNeighbourRows(path);
    }
    if (s.setup == Setup::kLastMember || s.setup == Setup::kOtherRemains) {
      FormatLogger logger;
      ASSERT_EQ(0, RunWrite(logger, kTarget));
      ASSERT_TRUE(FailureLines(logger.lines).empty());
    }
    if (s.setup == Setup::kVersion1) MakeVersion1(path);
    if (HasFatalFailure()) return;
    beforeBytes = ReadFileBytes(path);
    ASSERT_EQ(s.setup == Setup::kNewMachine, beforeBytes.empty());
    ResetFile();
    before = ReadState(path);
    ResetFile();
    ASSERT_TRUE(
        RunOnce(faultvfs::RunPlan(), reference.messages, &referenceCounts));
    reference.after = ReadState(path);
    ASSERT_TRUE(FailureLines(lastLines).empty())
        << "the clean run logged a failure:\n"
        << JoinLines(reference.messages);
    ASSERT_EQ("ok", reference.after.integrity);
  }

  // Puts the file back as it was before the step.
  void ResetFile() {
    if (beforeBytes.empty()) {
      RemoveTree(common.TamrikFolder());
      return;
    }
    RemoveTree(path + "-journal");
    ASSERT_TRUE(WriteFileBytes(path, beforeBytes));
  }

  // Runs the scenario's command under the plan; false when the fault layer
  // could not restore the files after a power cut.
  bool RunOnce(const faultvfs::RunPlan& plan,
               std::vector<std::string>& messages,
               faultvfs::CallCounts* counts) {
    const Scenario& s = GetParam();
    FormatLogger logger;
    faultvfs::StartRun(plan);
    int factory = s.remove ? RunRemove(logger, kTarget, s.then)
                           : RunWrite(logger, kTarget, s.then);
    bool restored = faultvfs::EndRun(counts);
    EXPECT_EQ(0, factory);
    lastLines = logger.lines;
    messages = Messages(logger.lines);
    return restored;
  }

  // A write after the run, without faults, must succeed.
  std::string FollowingWrite() {
    FormatLogger logger;
    RunWrite(logger, kFollower);
    if (!FailureLines(logger.lines).empty() ||
        GetPayloadState(path, kFollower) != PayloadState::kInstalled) {
      return "the following write failed:\n" +
             JoinLines(Messages(logger.lines));
    }
    return "";
  }

  // Runs the plan from the state before the step and checks the promise;
  // reports a broken one as a test failure naming the fault.
  void RunAndCheck(const faultvfs::RunPlan& plan, const std::string& fault,
                   Outcome& outcome) {
    ResetFile();
    if (HasFatalFailure()) return;
    std::vector<std::string> messages;
    bool restored = RunOnce(plan, messages, nullptr);
    FileState now = ReadState(path);
    std::string reason = restored ? JudgeRun(before, reference, GetParam().then,
                                             lastLines, now, outcome)
                                  : "the power cut could not be replayed";
    if (reason.empty()) reason = FollowingWrite();
    if (!reason.empty()) {
      ADD_FAILURE() << FullName(GetParam()) << ", " << fault << ": " << reason
                    << "  log:\n"
                    << JoinLines(messages);
    }
  }

  TestCommonFolder common;
  std::string path;
  std::string beforeBytes;
  FileState before;
  Reference reference;
  faultvfs::CallCounts referenceCounts{};
  std::vector<LoggedLine> lastLines;
};

unsigned long Stride() {
  const char* text = std::getenv("TESK_FAULT_STRIDE");
  long stride = text != nullptr ? std::atol(text) : 1;
  return stride > 0 ? static_cast<unsigned long>(stride) : 1;
}

struct Tally {
  unsigned long runs = 0;
  unsigned long fired = 0;
  unsigned long succeeded = 0;
  unsigned long failureLine = 0;
  unsigned long collectionLeft = 0;
};

void Count(Tally& tally, bool fired, Outcome outcome) {
  ++tally.runs;
  if (fired) ++tally.fired;
  if (outcome == Outcome::kSucceeded) ++tally.succeeded;
  if (outcome == Outcome::kFailureLine) ++tally.failureLine;
  if (outcome == Outcome::kCollectionLeft) ++tally.collectionLeft;
}

void PrintTally(const std::string& what, const Tally& tally) {
  std::printf(
      "%-40s %5lu runs %5lu fired %5lu success %5lu DB006/7 %3lu "
      "collection left\n",
      what.c_str(), tally.runs, tally.fired, tally.succeeded, tally.failureLine,
      tally.collectionLeft);
}

TEST_P(FaultScenario, EveryFailedCallKeepsLogAndFileInAgreement) {
  if (HasFatalFailure()) return;
  const std::string name = FullName(GetParam());
  const unsigned long stride = Stride();
  Tally total;
  for (int m = 0; m < faultvfs::kMethodCount; ++m) {
    const Method method = static_cast<Method>(m);
    Tally tally;
    for (int error : faultvfs::MethodErrors(method)) {
      if (error == 0) continue;
      for (unsigned long n = 1; n <= referenceCounts[m]; n += stride) {
        faultvfs::RunPlan plan;
        plan.failMethod = method;
        plan.failAt = n;
        plan.failCode = error;
        const std::string fault = std::string(faultvfs::MethodName(method)) +
                                  " call " + std::to_string(n) + " of " +
                                  std::to_string(referenceCounts[m]) +
                                  " failing with " + faultvfs::ErrorName(error);
        Outcome outcome = Outcome::kSucceeded;
        RunAndCheck(plan, fault, outcome);
        if (HasFatalFailure()) return;
        Count(tally, faultvfs::Fired(), outcome);
        Count(total, faultvfs::Fired(), outcome);
      }
    }
    PrintTally(name + " " + faultvfs::MethodName(method), tally);
  }
  PrintTally(name + " all", total);
  // Up to its fault a run repeats the clean one, so every fault is reached.
  EXPECT_GT(total.runs, 0u);
  EXPECT_EQ(total.runs, total.fired);
}

// The cut at each sync of the clean run, and one after the whole step, when
// everything that was not synced is lost: the state before or after the
// step, and after whenever the step logged its success lines.
TEST_P(FaultScenario, PowerCutAtEverySyncKeepsBeforeOrAfter) {
  if (HasFatalFailure()) return;
  const std::string name = FullName(GetParam());
  const unsigned long syncs = referenceCounts[static_cast<int>(Method::kSync)];
  Tally tally;
  for (unsigned long n = 1; n <= syncs + 1; ++n) {
    faultvfs::RunPlan plan;
    std::string fault = "power cut after the step";
    if (n <= syncs) {
      plan.powerCutAt = n;
      fault = "power cut at xSync " + std::to_string(n) + " of " +
              std::to_string(syncs);
    } else {
      plan.powerCutAtEnd = true;
    }
    Outcome outcome = Outcome::kFailureLine;
    RunAndCheck(plan, fault, outcome);
    if (HasFatalFailure()) return;
    Count(tally, faultvfs::Fired(), outcome);
    if (n > syncs) {
      EXPECT_EQ(Outcome::kSucceeded, outcome) << fault;
    }
  }
  PrintTally(name + " power cut", tally);
  EXPECT_EQ(syncs, tally.fired);
}

INSTANTIATE_TEST_SUITE_P(Reliability, FaultScenario,
                         ::testing::ValuesIn(AllScenarios()), ScenarioName);

}  // namespace

}  // namespace reliability
