// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A step that fails midway records nothing: a trigger that refuses one of the
// changes of a command, with RAISE(ABORT) (the statement is undone) or
// RAISE(ROLLBACK) (SQLite ends the whole transaction), or that never ends (a
// planted endless query, which the statement's work bound interrupts), on
// each table that the command changes. Either the command logs a DB006 line and every row is as
// before the step, or, for the one refusal that the commands treat as
// harmless (the emptied marker collection), the payload's removal is
// recorded and the collection stays. And another installer's step that
// begins between a step's lookup and its change runs as if after it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/marker.h"
#include "teskdb/defences.h"
#include "tests/reliability/reltest.h"
#include "tests/support/dbfixture.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

const char kTarget[] = "target";

// What tesk.db holds before the step.
enum class Scenario {
  kWriteNewMarker,       // no marker collection: the write creates it
  kWriteExistingMarker,  // the marker collection holds "neighbour"
  kRemoveLastMember,     // the target is the marker collection's only member
  kRemoveMemberLeft,     // "neighbour" stays in the marker collection
};

const char* ScenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::kWriteNewMarker:
      return "WriteNewMarker";
    case Scenario::kWriteExistingMarker:
      return "WriteExistingMarker";
    case Scenario::kRemoveLastMember:
      return "RemoveLastMember";
    case Scenario::kRemoveMemberLeft:
      return "RemoveMemberLeft";
  }
  return "?";
}

bool IsRemove(Scenario scenario) {
  return scenario == Scenario::kRemoveLastMember ||
         scenario == Scenario::kRemoveMemberLeft;
}

// The neighbour rows, with or without the marker collection, and the target
// installed for a remove.
void Prepare(const std::string& path, Scenario scenario) {
  MakeNeighbourRows(path);
  if (::testing::Test::HasFatalFailure()) return;
  FormatLogger setup;
  if (scenario == Scenario::kWriteNewMarker ||
      scenario == Scenario::kRemoveLastMember) {
    ASSERT_EQ(0, RunRemove(setup, "neighbour"));
  }
  if (IsRemove(scenario)) {
    ASSERT_EQ(0, RunWrite(setup, kTarget));
  }
  ASSERT_TRUE(FailureLines(setup.lines).empty());
}

int RunStep(Scenario scenario, FormatLogger& logger, Then then) {
  return IsRemove(scenario) ? RunRemove(logger, kTarget, then)
                            : RunWrite(logger, kTarget, then);
}

struct TriggerCase {
  Scenario scenario;
  const char* table;
  const char* event;  // INSERT or DELETE
  const char* raise;  // ABORT, ROLLBACK, or LOOP for a query without end
};

// A trigger's body that never ends by itself.
const char kEndlessQuery[] =
    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT "
    "x + 1 FROM c) SELECT x FROM c);";

bool IsLoop(const TriggerCase& c) { return std::string(c.raise) == "LOOP"; }

// The test name's short form of a table: the membership table is "member",
// the others lose the "vorn_" prefix.
std::string ShortTable(const std::string& table) {
  if (table == "vorn_collection_payload") return "member";
  return table.rfind("vorn_", 0) == 0 ? table.substr(5) : table;
}

std::string CaseName(const TriggerCase& c) {
  return std::string(ScenarioName(c.scenario)) + "_" + ShortTable(c.table) +
         "_" + c.event + "_" + c.raise;
}

void PrintTo(const TriggerCase& c, std::ostream* os) {
  *os << ScenarioName(c.scenario) << " " << c.event << " on " << c.table
      << " raises " << c.raise;
}

// The tables and events of each command's changes: the write inserts the
// marker collection (when missing), the payload and its membership (twice:
// at state 0, then replaced at state 2); the remove replaces the membership
// at state 0, deletes the payload (whose trigger deletes the membership) and,
// once it is empty, the marker collection.
std::vector<TriggerCase> AllTriggerCases() {
  struct Change {
    Scenario scenario;
    const char* table;
    const char* event;
  };
  const Change changes[] = {
      {Scenario::kWriteNewMarker, "vorn_collection", "INSERT"},
      {Scenario::kWriteNewMarker, "vorn_payload", "INSERT"},
      {Scenario::kWriteNewMarker, "vorn_collection_payload", "INSERT"},
      {Scenario::kWriteExistingMarker, "vorn_payload", "INSERT"},
      {Scenario::kWriteExistingMarker, "vorn_collection_payload", "INSERT"},
      {Scenario::kRemoveLastMember, "vorn_collection_payload", "INSERT"},
      {Scenario::kRemoveLastMember, "vorn_collection_payload", "DELETE"},
      {Scenario::kRemoveLastMember, "vorn_payload", "DELETE"},
      {Scenario::kRemoveLastMember, "vorn_collection", "DELETE"},
      {Scenario::kRemoveMemberLeft, "vorn_collection_payload", "INSERT"},
      {Scenario::kRemoveMemberLeft, "vorn_collection_payload", "DELETE"},
      {Scenario::kRemoveMemberLeft, "vorn_payload", "DELETE"},
  };
  std::vector<TriggerCase> cases;
  for (const Change& change : changes) {
    for (const char* raise : {"ABORT", "ROLLBACK", "LOOP"}) {
      cases.push_back({change.scenario, change.table, change.event, raise});
    }
  }
  return cases;
}

// The refusal that the remove command logs at level 4 and goes on: deleting
// the emptied marker collection with RAISE(ABORT), which undoes only that
// statement.
bool CollectionKept(const TriggerCase& c) {
  return c.scenario == Scenario::kRemoveLastMember &&
         std::string(c.table) == "vorn_collection" &&
         std::string(c.raise) == "ABORT";
}

std::string Messages(const std::vector<LoggedLine>& lines) {
  std::string text;
  for (const LoggedLine& line : lines) {
    text += std::to_string(line.level) + " " + line.code + " " + line.message +
            "\n";
  }
  return text;
}

class TriggerRefusalTest : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerRefusalTest, FailsAndRecordsNothing) {
  const TriggerCase& c = GetParam();
  for (Then then : {Then::kCommit, Then::kNothing}) {
    SCOPED_TRACE(then == Then::kCommit ? "Commit" : "destroyed without Commit");
    TestCommonFolder common;
    const std::string path = common.DatabasePath();
    Prepare(path, c.scenario);
    if (HasFatalFailure()) return;
    const std::string body =
        IsLoop(c) ? std::string(kEndlessQuery)
                  : std::string("SELECT RAISE(") + c.raise + ", 'injected');";
    const std::string trigger = std::string("CREATE TRIGGER injected_fault ") +
                                "BEFORE " + c.event + " ON " + c.table +
                                " BEGIN " + body + " END;";
    ASSERT_EQ(SQLITE_OK, RawExec(path, trigger));
    const Snapshot before = TakeSnapshot(path);

    FormatLogger logger;
    {
      TestStatementBound bound(200);
      ASSERT_EQ(0, RunStep(c.scenario, logger, then));
    }
    SCOPED_TRACE(Messages(logger.lines));
    const std::vector<LoggedLine> failures = FailureLines(logger.lines);
    if (CollectionKept(c)) {
      EXPECT_TRUE(failures.empty());
      EXPECT_EQ("Failed to remove the collection", logger.lines.back().message);
      EXPECT_EQ(4, logger.lines.back().level);
      EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(path, kTarget));
      std::vector<Row> collections;
      ASSERT_TRUE(RawRows(path, "SELECT collectionID FROM vorn_collection",
                          collections));
      EXPECT_EQ(2u, collections.size());
    } else {
      ASSERT_FALSE(failures.empty());
      EXPECT_EQ(3, failures.back().level);
      EXPECT_EQ("DB006", failures.back().code);
      // Nothing claims a success after the failure.
      EXPECT_EQ(failures.back().message, logger.lines.back().message);
      EXPECT_TRUE(before == TakeSnapshot(path)) << "the step left rows";
    }
    EXPECT_EQ("ok", IntegrityCheck(path));

    // Nothing of the failed step holds the file: without the trigger the
    // same step succeeds.
    ASSERT_EQ(SQLITE_OK, RawExec(path, "DROP TRIGGER injected_fault;"));
    FormatLogger again;
    ASSERT_EQ(0, RunStep(c.scenario, again, Then::kCommit));
    EXPECT_TRUE(FailureLines(again.lines).empty()) << Messages(again.lines);
    EXPECT_EQ(
        IsRemove(c.scenario) ? PayloadState::kAbsent : PayloadState::kInstalled,
        GetPayloadState(path, kTarget));
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, TriggerRefusalTest,
                         ::testing::ValuesIn(AllTriggerCases()),
                         [](const ::testing::TestParamInfo<TriggerCase>& info) {
                           return CaseName(info.param);
                         });

// Two installers' steps on the same rows: the second begins while the first
// is between its lookup and its change. The first holds the write lock from
// its first lookup, so the second waits for the first to end, and each logs
// and leaves what it would have run alone, one after the other. The racer
// runs on a thread of its own, started from the first step's logger at the
// moment named; SQLite's locking between two connections of one process is
// the same as between processes.
struct RaceCase {
  const char* name;
  const char* installed;  // written (and committed) before the race
  bool firstRemoves;      // the first step: remove, else write, of kTarget
  const char* trigger;    // the first step's line at which the racer starts
  bool racerRemoves;      // the racer: remove, else write, of racerID
  const char* racerID;
};

const std::string kMarkerFound =
    std::string("Collection ") + MarkerCollectionID + " already exists";
const std::string kOnlyInMarker =
    std::string("Only one collection contains this TamrikCode, proceeding "
                "with the removal of ") +
    kTarget;

const RaceCase kRaceCases[] = {
    // A second remove finds the payload gone, as a remove of an absent one.
    {"TwoRemoves", kTarget, true, kOnlyInMarker.c_str(), true, kTarget},
    // A second write finds the payload installed.
    {"TwoWrites", "neighbour", false, kMarkerFound.c_str(), false, kTarget},
    // The marker collection's last member, and so the collection, removed
    // while the write stands between finding the collection and its change.
    {"MarkerEmptiedDuringWrite", "last", false, kMarkerFound.c_str(), true,
     "last"},
    // A write while the remove empties and removes the marker collection.
    {"WriteDuringLastRemove", kTarget, true, kOnlyInMarker.c_str(), false,
     "other"},
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

// Records a step's lines and tells another thread when the first is logged.
class SignallingLogger : public FormatLogger {
 public:
  std::atomic<bool> opened{false};

 protected:
  void Write(LogKind kind, int level, const char* code, const char* format,
             const std::string& message) override {
    FormatLogger::Write(kind, level, code, format, message);
    opened = true;
  }
};

// Starts the racer at the trigger line and, once it has logged its opening
// line, gives it time to ask for the write lock before the step goes on.
class RacingLogger : public FormatLogger {
 public:
  explicit RacingLogger(const RaceCase& raceIn) : race(raceIn) {}
  ~RacingLogger() override { Join(); }

  void Join() {
    if (racer.joinable()) racer.join();
  }

  const RaceCase& race;
  SignallingLogger racerLog;
  bool raced = false;

 protected:
  void Write(LogKind kind, int level, const char* code, const char* format,
             const std::string& message) override {
    FormatLogger::Write(kind, level, code, format, message);
    if (raced || message != race.trigger) return;
    raced = true;
    racer = std::thread([this] {
      if (race.racerRemoves) {
        RunRemove(racerLog, race.racerID);
      } else {
        RunWrite(racerLog, race.racerID);
      }
    });
    while (!racerLog.opened) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

 private:
  std::thread racer;
};

// The collections and memberships, timestamps left out, sorted.
std::vector<std::string> RecordRows(const std::string& path) {
  std::vector<std::string> records;
  std::vector<Row> rows;
  EXPECT_TRUE(RawRows(path, "SELECT collectionID FROM vorn_collection", rows));
  for (const Row& row : rows) records.push_back("collection " + row[0]);
  EXPECT_TRUE(RawRows(path,
                      "SELECT collectionID, payloadID, installState FROM "
                      "vorn_collection_payload",
                      rows));
  for (const Row& row : rows) {
    records.push_back("member " + row[0] + " " + row[1] + " " + row[2]);
  }
  EXPECT_TRUE(RawRows(path, "SELECT payloadID FROM vorn_payload", rows));
  for (const Row& row : rows) records.push_back("payload " + row[0]);
  std::sort(records.begin(), records.end());
  return records;
}

class StepRaceTest : public ::testing::TestWithParam<RaceCase> {};

TEST_P(StepRaceTest, SecondStepRunsAsIfAfterTheFirst) {
  const RaceCase& c = GetParam();
  for (Then then : {Then::kCommit, Then::kNothing, Then::kRollback}) {
    SCOPED_TRACE(then == Then::kCommit    ? "Commit"
                 : then == Then::kNothing ? "destroyed without Commit"
                                          : "Rollback");
    TestCommonFolder common;
    const std::string path = common.DatabasePath();
    FormatLogger setup;
    ASSERT_EQ(0, RunWrite(setup, c.installed));
    ASSERT_TRUE(FailureLines(setup.lines).empty());
    const std::string bytes = ReadFileBytes(path);

    // The two steps one after the other.
    FormatLogger firstAlone;
    FormatLogger racerAlone;
    ASSERT_EQ(0, c.firstRemoves ? RunRemove(firstAlone, kTarget, then)
                                : RunWrite(firstAlone, kTarget, then));
    ASSERT_EQ(0, c.racerRemoves ? RunRemove(racerAlone, c.racerID)
                                : RunWrite(racerAlone, c.racerID));
    const std::vector<std::string> expectedRows = RecordRows(path);
    ASSERT_TRUE(WriteFileBytes(path, bytes));

    // The racer begins while the first step is between lookup and change.
    RacingLogger logger(c);
    ASSERT_EQ(0, c.firstRemoves ? RunRemove(logger, kTarget, then)
                                : RunWrite(logger, kTarget, then));
    logger.Join();
    ASSERT_TRUE(logger.raced);
    SCOPED_TRACE("first:\n" + Messages(logger.lines) + "racer:\n" +
                 Messages(logger.racerLog.lines));
    EXPECT_EQ(Messages(firstAlone.lines), Messages(logger.lines));
    EXPECT_EQ(Messages(racerAlone.lines), Messages(logger.racerLog.lines));
    EXPECT_TRUE(FailureLines(logger.lines).empty());
    EXPECT_TRUE(FailureLines(logger.racerLog.lines).empty());
    EXPECT_EQ(expectedRows, RecordRows(path));
    EXPECT_EQ("ok", IntegrityCheck(path));
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, StepRaceTest,
                         ::testing::ValuesIn(kRaceCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
