// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// SQL in a TamrikCode or a collection ID cannot reach another row: the
// library writes every text value into its statements as '%q' (the value
// with each quote doubled, between quotes), so a value can only ever match
// or make rows that hold exactly that value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/marker.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

// Identifiers written to match, or to reach beyond, the neighbour rows.
const char* const kInjections[] = {
    "victim' OR '1'='1",
    "victim'--",
    "neighbour' OR payloadID != '",
    "x' OR 1=1; --",
    "'; DELETE FROM vorn_payload; --",
    "'); DELETE FROM vorn_collection_payload; --",
    "%' OR payloadID LIKE '%",
    "other' OR collectionID LIKE '%",
    "ecfdecfdecfdecfdecfdecfdecfdecf' OR '1'='1",
    "\\' OR 1=1 --",
};

// Every row that changed holds the value itself.
void ExpectOnlyRowsHolding(const std::string& value, const Snapshot& before,
                           const Snapshot& after) {
  std::vector<Row> changed = AddedRows(before, after);
  std::vector<Row> lost = AddedRows(after, before);
  changed.insert(changed.end(), lost.begin(), lost.end());
  for (const Row& row : changed) {
    bool holds = false;
    for (const std::string& cell : row) holds |= cell == value;
    EXPECT_TRUE(holds) << "a row of " << row[0] << " changed that does not "
                       << "hold the value";
  }
}

class InjectionTest : public ::testing::TestWithParam<const char*> {};

// Through the library: lookups with the value find nothing, and changes with
// it change nothing, or only rows that hold it.
TEST_P(InjectionTest, LibraryOperationsReachOnlyTheValueItself) {
  const std::string value = GetParam();
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  MakeNeighbourRows(path);
  if (HasFatalFailure()) return;
  const Snapshot before = TakeSnapshot(path);
  const char* v = value.c_str();

  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  const char* const* list = nullptr;
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetCollectionsForPayload(session, 4, v, &list));
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetCollectionsForPayload(session, 2, v, &list));
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetPayloadsInCollection(session, 4, v, &list));
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetPayloadsInCollection(session, 2, v, &list));
  TeskCollectionInfo info;
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetCollectionInfo(session, v, &info));
  // Changes aimed at rows that do not hold the value.
  EXPECT_TESK_OK(TeskRemovePayload(session, v));
  EXPECT_TESK_OK(TeskRemoveCollection(session, v));
  EXPECT_EQ(TESK_CONSTRAINT,
            TeskSetPayloadInstallState(session, MarkerCollectionID, v, 0));
  EXPECT_EQ(TESK_CONSTRAINT,
            TeskSetPayloadInstallState(session, "other", v, 2));
  EXPECT_EQ(TESK_CONSTRAINT, TeskAddPayloadConstraint(session, v, 0, "victim"));
  EXPECT_TESK_OK(TeskCommit(session));
  EXPECT_TRUE(before == TakeSnapshot(path)) << "a row changed";

  // Changes that make rows with the value make those rows alone.
  EXPECT_TESK_OK(TeskAddCollection(session, v, v));
  EXPECT_TESK_OK(
      TeskAddPayloadToCollection(session, v, v, v, v, v, v, nullptr, nullptr));
  EXPECT_TESK_OK(TeskSetPayloadInstallState(session, v, v, 2));
  EXPECT_TESK_OK(TeskSetPayloadInstallState(session, v, v, 0));
  EXPECT_TESK_OK(TeskCommit(session));
  const Snapshot added = TakeSnapshot(path);
  EXPECT_EQ(3u, AddedRows(before, added).size());
  ExpectOnlyRowsHolding(value, before, added);
  EXPECT_TESK_OK(TeskRemoveCollection(session, v));
  EXPECT_TESK_OK(TeskCloseSession(session));
  EXPECT_TRUE(before == TakeSnapshot(path)) << "a row changed";
  EXPECT_EQ("ok", IntegrityCheck(path));
}

// Through the commands: removing the value touches nothing; writing and then
// removing it touches only its own rows.
TEST_P(InjectionTest, CommandsReachOnlyTheValueItself) {
  const std::string value = GetParam();
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  MakeNeighbourRows(path);
  if (HasFatalFailure()) return;
  const Snapshot before = TakeSnapshot(path);

  FormatLogger removeLog;
  ASSERT_EQ(0, RunRemove(removeLog, value));
  ASSERT_EQ(2u, removeLog.lines.size());
  EXPECT_EQ("No collections found that contain the TamrikCode " + value,
            removeLog.lines[1].message);
  EXPECT_TRUE(before == TakeSnapshot(path)) << "a row changed";

  FormatLogger writeLog;
  ASSERT_EQ(0, RunWrite(writeLog, value));
  EXPECT_TRUE(FailureLines(writeLog.lines).empty());
  const Snapshot written = TakeSnapshot(path);
  EXPECT_EQ(2u, AddedRows(before, written).size());
  ExpectOnlyRowsHolding(value, before, written);
  EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, value));
  EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "neighbour"));

  FormatLogger secondRemove;
  ASSERT_EQ(0, RunRemove(secondRemove, value));
  EXPECT_TRUE(FailureLines(secondRemove.lines).empty());
  EXPECT_TRUE(before == TakeSnapshot(path)) << "a row changed";
  EXPECT_EQ("ok", IntegrityCheck(path));
}

INSTANTIATE_TEST_SUITE_P(Reliability, InjectionTest,
                         ::testing::ValuesIn(kInjections));

}  // namespace
}  // namespace reliability
