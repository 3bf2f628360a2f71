// SPDX-License-Identifier: MIT
// A step that fails midway records nothing: a trigger that refuses one of the
// changes of a command, with RAISE(ABORT) (the statement is undone) or
// RAISE(ROLLBACK) (SQLite ends the whole transaction), on each table that the
// command changes; and another installer that removes the marker collection
// between a write's lookup and its first change. Either the command logs a
// DB006 line and every row is as before the step, or, for the one refusal
// that the commands treat as harmless (the emptied marker collection), the
// payload's removal is recorded and the collection stays.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "commands/marker.h"
#include "tests/reliability/reltest.h"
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
  const char* raise;  // ABORT or ROLLBACK
};

std::string CaseName(const TriggerCase& c) {
  return std::string(ScenarioName(c.scenario)) + "_" + c.table + "_" + c.event +
         "_" + c.raise;
}

void PrintTo(const TriggerCase& c, std::ostream* os) { *os << CaseName(c); }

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
    for (const char* raise : {"ABORT", "ROLLBACK"}) {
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

TEST_P(TriggerRefusalTest, FailureLineAndNothingOfTheStepRecorded) {
  const TriggerCase& c = GetParam();
  for (Then then : {Then::kCommit, Then::kNothing}) {
    SCOPED_TRACE(then == Then::kCommit ? "Commit" : "destroyed without Commit");
    TestCommonFolder common;
    const std::string path = common.DatabasePath();
    Prepare(path, c.scenario);
    if (HasFatalFailure()) return;
    const std::string trigger = std::string("CREATE TRIGGER injected_fault ") +
                                "BEFORE " + c.event + " ON " + c.table +
                                " BEGIN SELECT RAISE(" + c.raise +
                                ", 'injected'); END;";
    ASSERT_EQ(SQLITE_OK, RawExec(path, trigger));
    const Snapshot before = TakeSnapshot(path);

    FormatLogger logger;
    ASSERT_EQ(0, RunStep(c.scenario, logger, then));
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

// Another installer's remove command, run on a session of its own when the
// write logs that it found the marker collection: between the write's lookup
// and its first change, the collection's last member and the collection go.
class RacingRemoveLogger : public FormatLogger {
 public:
  explicit RacingRemoveLogger(const std::string& memberIn) : member(memberIn) {}
  FormatLogger otherLog;
  bool raced = false;

 protected:
  void Write(LogKind kind, int level, const char* code, const char* format,
             const std::string& message) override {
    FormatLogger::Write(kind, level, code, format, message);
    const std::string found =
        std::string("Collection ") + MarkerCollectionID + " already exists";
    if (!raced && message == found) {
      raced = true;
      RunRemove(otherLog, member);
    }
  }

 private:
  std::string member;
};

// The write stores the payload row; the membership is refused (the
// collection is gone) and setting the state fails: DB006, and the payload row
// is rolled back with the rest of the step, so that no orphan row is left for
// destruction to commit.
TEST(ReliabilityStepFailure, CollectionRemovedBetweenLookupAndFirstChange) {
  for (Then then : {Then::kCommit, Then::kNothing, Then::kRollback}) {
    SCOPED_TRACE(then == Then::kCommit    ? "Commit"
                 : then == Then::kNothing ? "destroyed without Commit"
                                          : "Rollback");
    TestCommonFolder common;
    const std::string path = common.DatabasePath();
    FormatLogger setup;
    ASSERT_EQ(0, RunWrite(setup, "last"));
    ASSERT_TRUE(FailureLines(setup.lines).empty());

    RacingRemoveLogger logger("last");
    ASSERT_EQ(0, RunWrite(logger, kTarget, then));
    ASSERT_TRUE(logger.raced);
    SCOPED_TRACE(Messages(logger.lines));
    EXPECT_TRUE(FailureLines(logger.otherLog.lines).empty());
    EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(path, "last"));

    const std::vector<LoggedLine> failures = FailureLines(logger.lines);
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ("DB006", failures[0].code);
    EXPECT_EQ(std::string("Failed to set payload installState for payload ") +
                  kTarget,
              failures[0].message);
    std::vector<Row> rows;
    ASSERT_TRUE(RawRows(path, "SELECT payloadID FROM vorn_payload", rows));
    EXPECT_TRUE(rows.empty()) << rows.size() << " payload rows left";
    ASSERT_TRUE(
        RawRows(path, "SELECT collectionID FROM vorn_collection", rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ("ok", IntegrityCheck(path));
  }
}

}  // namespace
}  // namespace reliability
