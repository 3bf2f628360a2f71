// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk status: the versions, health and counts it reports, what it shows of a
// newer file, and a damaged or half-written file that it reports and leaves
// alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

// The same sample is read twice, as JSON and as a table, and both must give the same numbers. The
// parts add up to their totals: memberships 1 + 4 = 5, constraints 2 + 1 = 3. A change to the
// sample's rows needs both halves adjusted.
TEST_F(TeskSampleTest, StatusReportsVersionsHealthAndCounts) {
  JsonValue status = Json({"status"});
  EXPECT_EQ(Path(), status["database"].get<std::string>());
  EXPECT_TRUE(status["exists"].get<bool>());
  EXPECT_EQ(3, status["schema_version"].get<int64_t>());
  EXPECT_EQ(1, status["schema_compatibility_version"].get<int64_t>());
  EXPECT_TRUE(status["usable"].get<bool>());
  EXPECT_EQ(std::vector<std::string>{"ok"}, Strings(status["integrity_check"]));
  JsonValue counts = status["counts"];
  EXPECT_EQ(5, counts["payloads"].get<int64_t>());  // the removed one is gone
  EXPECT_EQ(2, counts["collections"].get<int64_t>());
  EXPECT_EQ(5, counts["memberships"]["total"].get<int64_t>());
  // The keys of by_state and by_type are the stored numbers written as text, since JSON names are
  // strings. The table below shows constraint type 0 as conflict and type 1 as upgrade.
  EXPECT_EQ(1, counts["memberships"]["by_state"]["0"].get<int64_t>());
  EXPECT_EQ(4, counts["memberships"]["by_state"]["2"].get<int64_t>());
  EXPECT_EQ(3, counts["constraints"]["total"].get<int64_t>());
  EXPECT_EQ(2, counts["constraints"]["by_type"]["0"].get<int64_t>());
  EXPECT_EQ(1, counts["constraints"]["by_type"]["1"].get<int64_t>());
  EXPECT_EQ(1, counts["upgrades"].get<int64_t>());

  ToolRun run = RunTool({"status"});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  EXPECT_EQ("", run.err);
  ExpectFits(run.out);
  auto kv = KeyValues(run.out);
  EXPECT_EQ(Path(), Value(kv, "database"));
  EXPECT_EQ("yes", Value(kv, "exists"));
  EXPECT_EQ("3", Value(kv, "schema_version"));
  EXPECT_EQ("1", Value(kv, "schema_compatibility_version"));
  EXPECT_EQ("yes", Value(kv, "usable"));
  EXPECT_EQ("ok", Value(kv, "integrity_check"));
  EXPECT_EQ("5", Value(kv, "payloads"));
  EXPECT_EQ("2", Value(kv, "collections"));
  EXPECT_EQ("5 (state 0: 1, state 2: 4)", Value(kv, "memberships"));
  EXPECT_EQ("3 (conflict: 2, upgrade: 1)", Value(kv, "constraints"));
  EXPECT_EQ("1", Value(kv, "upgrade rows"));
}

TEST(TeskTool, StatusOfANewerDatabaseShowsWhatItRead) {
  TestCommonFolder common;
  ASSERT_TRUE(BuildSampleDatabase());
  // Only the compatibility version changes; the tables stay as built. That is why the integrity
  // check still says ok while the database counts as unusable.
  ASSERT_TRUE(
      ExecOnDatabase("UPDATE pcd_meta SET value = 4 WHERE key = "
                     "'schema_compatibility_version'"));
  ToolRun run = RunTool({"status", "--json"});
  // A failing status doesn't mean empty output: the document is still written and must parse.
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  JsonValue status;
  ASSERT_TRUE(ParseJson(run.out, status)) << run.out;
  EXPECT_TRUE(status["exists"].get<bool>());
  EXPECT_EQ(3, status["schema_version"].get<int64_t>());
  EXPECT_EQ(4, status["schema_compatibility_version"].get<int64_t>());
  EXPECT_FALSE(status["usable"].get<bool>());
  EXPECT_EQ(std::vector<std::string>{"ok"}, Strings(status["integrity_check"]));
  // Null, not zeros, so that a reader can tell counts that were not taken from an empty database.
  EXPECT_TRUE(status["counts"].is_null());
}

// A damaged file that still reads: SQLite's own check finds the damage, and
// status reports it and fails.
TEST_F(TeskSampleTest, DamagedFileFailsStatus) {
  // SQLite gives this name to the index it makes by itself for a key or unique constraint of the
  // table. The root page tells where in the file that index starts.
  std::vector<std::string> rows =
      QueryRows(Path(),
                "SELECT rootpage FROM sqlite_master WHERE name = "
                "'sqlite_autoindex_vorn_payload_1'");
  std::vector<std::string> pageSize = QueryRows(Path(), "PRAGMA page_size");
  ASSERT_EQ(1u, rows.size());
  ASSERT_EQ(1u, pageSize.size());
  size_t size = static_cast<size_t>(std::stoul(pageSize[0]));
  size_t page = static_cast<size_t>(std::stoul(rows[0]));
  // One character of the writer's key in the index of payloads: its row is
  // then missing from the index.
  std::string bytes = ReadFileBytes(Path());
  // SQLite numbers pages from 1, so page p starts at (p - 1) * size: with pages of 4096 bytes,
  // page 5 covers offsets 16384 to 20479. Starting the search there skips copies of the key in
  // earlier pages.
  size_t key = bytes.find(kWriter, (page - 1) * size);
  // This also catches a key that was not found, because npos is the largest size_t.
  ASSERT_LT(key, page * size);
  // The length stays the same, so the page keeps its layout and the file still opens. The change
  // damages the index only while the second character of kWriter is not already 7.
  bytes[key + 1] = '7';
  ASSERT_TRUE(WriteFileBytes(Path(), bytes));

  ToolRun run = RunTool({"status"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << run.out;
  EXPECT_EQ(1u, CountLines(run.err)) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("integrity_check")) << run.err;
  EXPECT_NE(std::string::npos,
            Value(KeyValues(run.out), "integrity_check").find("missing"))
      << run.out;
  JsonValue status;
  run = RunTool({"status", "--json"});
  ASSERT_TRUE(ParseJson(run.out, status));
  // One changed key must give one message, and it takes the place of the ok that a sound file
  // reports.
  ASSERT_EQ(1u, status["integrity_check"].size());
  EXPECT_NE("ok", status["integrity_check"][0].get<std::string>());
}

// A copy taken while a write was under way comes with its journal: the
// tool neither reads the half-written file nor rolls the journal back.
TEST_F(TeskSampleTest, InterruptedWriteIsReportedAndLeftAlone) {
  TestScratchFolder scratch;
  std::string copy;
  // SQLite looks for a journal under the name of the database plus -journal, so the two copies
  // must keep matching names.
  ASSERT_TRUE(JoinPath(scratch.Path(), "tesk.db", copy));
  {
    PcdDatabase writer(
        common.TeskFolder(), "tesk.db",
        TestOpenOptions(SQLITE_OPEN_READWRITE, TestSchema::kUnchecked));
    ASSERT_TESK_OK(writer.openStatus());
    // A small cache makes the write spill pages into the file before commit.
    ASSERT_TESK_OK(PcdExec(&writer, "PRAGMA cache_size = 1"));
    // Each row carries a number padded to 200 digits, so 500 rows make over 100000 bytes, far more
    // than a cache of one page can hold.
    for (int i = 0; i < 500; ++i) {
      ASSERT_TESK_OK(
          PcdExec(&writer,
                  "INSERT INTO payload_data VALUES ('%q', 'd', '%d', "
                  "'%0200d')",
                  kWriter, i, i));
    }
    // The journal shows that the write is still open; without it the copy would not be an
    // interrupted one.
    ASSERT_TRUE(IsExistingFile(Path() + "-journal"));
    // Both files must be copied before the rollback below, which restores the original and ends
    // its journal.
    ASSERT_TRUE(WriteFileBytes(copy, ReadFileBytes(Path())));
    ASSERT_TRUE(
        WriteFileBytes(copy + "-journal", ReadFileBytes(Path() + "-journal")));
    ASSERT_TESK_OK(writer.Rollback());
  }
  // These bytes are taken before the tool runs and are the measure for the comparison at the end.
  std::string file = ReadFileBytes(copy);
  std::string journal = ReadFileBytes(copy + "-journal");
  // Both subcommands use the same copy one after the other, so the second run also needs the
  // journal that the first one left.
  for (const auto& arguments : {std::vector<std::string>{"status"},
                                std::vector<std::string>{"payloads"}}) {
    std::vector<std::string> withCopy = arguments;
    withCopy.push_back("--db");
    withCopy.push_back(copy);
    ToolRun run = RunTool(withCopy);
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << run.out;
    EXPECT_EQ(1u, CountLines(run.err)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("tesk.db-journal")) << run.err;
  }
  // Rolling back would write old pages into the copy and remove its journal, so both files are
  // compared byte for byte.
  EXPECT_EQ(file, ReadFileBytes(copy));
  EXPECT_EQ(journal, ReadFileBytes(copy + "-journal"));
}
