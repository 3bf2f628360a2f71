// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Installers that start together on a new machine race to create the tesk
// folders, the file and its schema. Every one of them must get a session:
// a folder, a file or a schema version that another one made in the meantime
// is what it wanted, not a failure.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

constexpr int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// Pieces of the two-version tables below. Version 2 fails wherever it runs,
// as pcd_meta exists by then.
const char kCreateMeta[] =
    "CREATE TABLE pcd_meta ( key TEXT NOT NULL, value TEXT NOT NULL, "
    "PRIMARY KEY (key) );";
const char kCompatibilityVersion1[] =
    "INSERT INTO pcd_meta (key, value) VALUES "
    "('schema_compatibility_version', 1);";
const char* const kFailingVersion2[] = {
    "UPDATE pcd_meta SET value = 2 WHERE key = 'schema_version';",
    "CREATE TABLE pcd_meta ( key TEXT );", nullptr};

constexpr int kRounds = 30;
constexpr int kOpenersPerRound = 12;

TEST(ReliabilityFirstOpen, ConcurrentFirstOpensAllGetASession) {
  std::map<TeskResult, int> results;
  for (int round = 0; round < kRounds; ++round) {
    TestCommonFolder common;
    std::atomic<int> waiting(kOpenersPerRound);
    std::vector<TeskResult> opened(kOpenersPerRound, TESK_OK);
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpenersPerRound; ++i) {
      openers.emplace_back([&, i] {
        // Start together, as far as the scheduler lets them.
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        TeskSession* session = nullptr;
        opened[i] = TeskOpenSession(&session, false);
        if (session != nullptr) TeskCloseSession(session);
      });
    }
    for (std::thread& opener : openers) opener.join();
    for (TeskResult r : opened) ++results[r];

    std::vector<Row> version;
    ASSERT_TRUE(RawRows(common.DatabasePath(),
                        "SELECT value FROM pcd_meta ORDER BY key", version));
    EXPECT_EQ((std::vector<Row>{Row{"1"}, Row{"3"}}), version)
        << "compatibility and schema version after round " << round;
    EXPECT_EQ("ok", IntegrityCheck(common.DatabasePath()));
  }
  std::printf("first opens: %d rounds of %d, results:", kRounds,
              kOpenersPerRound);
  for (const auto& entry : results) {
    std::printf(" %d x%d", static_cast<int>(entry.first), entry.second);
  }
  std::printf("\n");
  EXPECT_EQ(kRounds * kOpenersPerRound, results[TESK_OK]);
}

// The race above in slow motion: a second installer applies version 2
// between this connection's versions 1 and 2, so version 2 fails here because
// it is there already. Version 1 of this table leaves the file at version 2,
// as that installer would have; version 2 then fails. The file is at the
// target version, so the connection opens.
TEST(ReliabilityFirstOpen, LaterVersionAppliedMeanwhileCountsAsApplied) {
  TestScratchFolder scratch;
  const char* const version1[] = {
      kCreateMeta,
      "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 2);",
      kCompatibilityVersion1, nullptr};
  const PcdStatementList versions[] = {version1, kFailingVersion2, nullptr};

  PcdDatabase database(
      scratch.Path(), "tesk.db",
      TestOpenOptions(kReadWriteCreate, TestSchema::kChecked, versions));
  EXPECT_TESK_OK(database.openStatus());
  EXPECT_NE(nullptr, database.connection());
}

// A later version that fails while the file still holds the version before
// it is a real failure: the connection is closed with the result of the
// version's failing statement (creating a table that exists: 12).
TEST(ReliabilityFirstOpen, LaterVersionThatFailsStillFailsTheOpen) {
  TestScratchFolder scratch;
  const char* const version1[] = {
      kCreateMeta,
      "INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 1);",
      kCompatibilityVersion1, nullptr};
  const PcdStatementList versions[] = {version1, kFailingVersion2, nullptr};

  PcdDatabase database(
      scratch.Path(), "tesk.db",
      TestOpenOptions(kReadWriteCreate, TestSchema::kChecked, versions));
  EXPECT_EQ(TESK_DB_ERROR, database.openStatus());
  EXPECT_EQ(nullptr, database.connection());
  std::string path;
  ASSERT_TRUE(JoinPath(scratch.Path(), "tesk.db", path));
  std::vector<Row> version;
  ASSERT_TRUE(RawRows(path,
                      "SELECT value FROM pcd_meta WHERE key = "
                      "'schema_version'",
                      version));
  EXPECT_EQ(std::vector<Row>{Row{"1"}}, version);
}

}  // namespace
}  // namespace reliability
