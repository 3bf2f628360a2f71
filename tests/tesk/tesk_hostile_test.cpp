// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk on files planted to hang or mislead it: every subcommand ends within
// its bounds with a failure that names the bound, and status and verify name
// every object that the library's schema versions do not create.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/support/dbfixture.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

namespace {

// A recursive query that never ends, as a trigger's body.
const char kEndlessBody[] =
    "SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT "
    "x + 1 FROM c) SELECT x FROM c);";

// The rows of a view without end: x counts up.
const char kEndlessRows[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT ";

// Sets tesk's bounds for the test's span.
class ToolBounds {
 public:
  ToolBounds(int64_t workMs, int64_t memoryBytes)
      : saved_(tesk_tool::TeskToolGetBounds()) {
    tesk_tool::TeskToolSetBounds({workMs, memoryBytes});
  }
  ~ToolBounds() { tesk_tool::TeskToolSetBounds(saved_); }
  ToolBounds(const ToolBounds&) = delete;
  ToolBounds& operator=(const ToolBounds&) = delete;

 private:
  tesk_tool::TeskToolBounds saved_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// One planted or changed object per case: status and verify fail and name
// it; nothing else about the file differs from the sample.
TEST_F(TeskSampleTest, StatusAndVerifyNameEveryObjectThatIsNotOurs) {
  struct Case {
    const char* name;
    std::string sql;
    const char* check;
    const char* named;  // what the finding's line holds
  };
  const Case cases[] = {
      {"endless trigger on a write's membership",
       std::string("CREATE TRIGGER planted BEFORE INSERT ON "
                   "vorn_collection_payload BEGIN ") +
           kEndlessBody + " END;",
       "foreign_object",
       "vorn_collection_payload: trigger planted, which no schema version"},
      {"endless trigger on a first write's collection",
       std::string("CREATE TRIGGER planted BEFORE INSERT ON vorn_collection "
                   "BEGIN ") +
           kEndlessBody + " END;",
       "foreign_object", "vorn_collection: trigger planted"},
      {"table", "CREATE TABLE extra (x);", "foreign_object",
       "extra: table extra"},
      {"index", "CREATE INDEX planted_index ON vorn_payload (productName);",
       "foreign_object", "vorn_payload: index planted_index"},
      {"view", "CREATE VIEW planted_view AS SELECT 1;", "foreign_object",
       "planted_view: view planted_view"},
      {"trigger of ours with another body",
       "DROP TRIGGER cti_payload_data; CREATE TRIGGER cti_payload_data BEFORE "
       "INSERT ON payload_data BEGIN SELECT 1; END;",
       "changed_object",
       "payload_data: trigger cti_payload_data differs from the trigger that "
       "schema version 1 creates"},
      {"trigger of ours dropped", "DROP TRIGGER ctd_vorn_collection;",
       "missing_object",
       "vorn_collection: trigger ctd_vorn_collection, which schema version 1 "
       "creates, is missing"},
      {"table of ours as an endless view",
       std::string("DROP TABLE vorn_payload; CREATE VIEW vorn_payload AS ") +
           kEndlessRows +
           "'p' || x AS payloadID, 'f' AS productFamily, 'n' AS productName, "
           "'1' AS version, 's' AS signature FROM c;",
       "changed_object",
       "vorn_payload: view vorn_payload differs from the table that schema "
       "version 1 creates"},
  };
  const std::string clean = ReadFileBytes(Path());
  ToolBounds bounds(500, 64 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(Path(), clean));
    ASSERT_EQ(SQLITE_OK, RawExec(Path(), c.sql));

    ToolRun run = RunTool({"verify"});
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
    EXPECT_TRUE(Contains(run.out, c.named)) << run.out;
    run = RunTool({"verify", "--json"});
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
    JsonValue document;
    ASSERT_TRUE(ParseJson(run.out, document)) << run.out;
    bool found = false;
    for (const JsonValue& finding : document["findings"]) {
      found = found || (finding["check"].get<std::string>() == c.check &&
                        Contains(finding["table"].get<std::string>() + ": " +
                                     finding["detail"].get<std::string>(),
                                 c.named));
    }
    EXPECT_TRUE(found) << run.out;

    run = RunTool({"status"});
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
    EXPECT_TRUE(Contains(run.out, c.check)) << run.out;
    EXPECT_FALSE(run.err.empty());
    run = RunTool({"status", "--json"});
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
    ASSERT_TRUE(ParseJson(run.out, document)) << run.out;
    ASSERT_TRUE(document["schema_objects"].is_array()) << run.out;
    EXPECT_FALSE(document["schema_objects"].empty()) << run.out;
  }
}

// A newer schema version that this library still reads may add objects of
// its own: they are listed apart and fail nothing.
TEST_F(TeskSampleTest, NewerSchemaVersionsObjectsAreListedApart) {
  ASSERT_EQ(SQLITE_OK,
            RawExec(Path(),
                    "UPDATE pcd_meta SET value = '4' WHERE key = "
                    "'schema_version'; CREATE TABLE newer_table (x);"));
  ToolRun run = RunTool({"verify"});
  EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "no findings\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "newer_table: table newer_table, which no "
                                "schema version of this library creates (the "
                                "file's schema version 4 is newer)"))
      << run.out;
  JsonValue document = Json({"verify"});
  EXPECT_TRUE(document["findings"].empty());
  ASSERT_EQ(1u, document["newer_schema_objects"].size());
  EXPECT_EQ("newer_schema_object",
            document["newer_schema_objects"][0]["check"].get<std::string>());
  run = RunTool({"status"});
  EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  EXPECT_TRUE(Contains(run.out, "newer_schema_object: table newer_table"))
      << run.out;
}

// Every table of the file an endless view: each subcommand, text and JSON,
// ends at tesk's time bound with status 1 and a reason that names it.
TEST_F(TeskSampleTest, EverySubcommandEndsAtTheTimeBound) {
  const std::string rows = kEndlessRows;
  ASSERT_EQ(SQLITE_OK,
            RawExec(Path(),
                    "DROP TABLE vorn_payload; DROP TABLE vorn_collection; DROP "
                    "TABLE vorn_collection_payload; DROP TABLE "
                    "vorn_payload_constraint; DROP TABLE upgraded_payloads;"
                    "CREATE VIEW vorn_payload AS " +
                        rows +
                        "'p' || x AS payloadID, 'f' AS productFamily, 'n' AS "
                        "productName, '1' AS version, 's' AS signature FROM c;"
                        "CREATE VIEW vorn_collection AS " +
                        rows +
                        "'c' || x AS collectionID, 'p' || x AS "
                        "collectionPayloadID, x AS tsInstalled, x AS "
                        "tsModified FROM c;"
                        "CREATE VIEW vorn_collection_payload AS " +
                        rows +
                        "'c' || x AS collectionID, 'p' || x AS payloadID, 2 "
                        "AS installState, x AS tsInstalled FROM c;"
                        "CREATE VIEW vorn_payload_constraint AS " +
                        rows +
                        "'p' || x AS payloadID, 'q' || x AS payloadIDb, 0 AS "
                        "constraintType FROM c;"
                        "CREATE VIEW upgraded_payloads AS " +
                        rows +
                        "'p' || x AS payloadIDOriginal, 'q' || x AS "
                        "payloadIDUpgraded FROM c;"));
  ToolBounds bounds(100, 64 << 20);
  struct Command {
    std::vector<std::string> words;
    // Whether the bound must be the reason. payloads and verify read the
    // rowid of memberships and rows: SQLite 3.52 refuses that of a view at
    // once, while 3.40 runs the query to the bound. Either way they end.
    bool bound;
  };
  const Command commands[] = {
      {{"status"}, true},
      {{"payloads"}, false},
      {{"payloads", "--collection", "absent"}, false},
      {{"collections"}, true},
      {{"collection", "absent"}, true},
      {{"upgrades"}, true},
      {{"why", "absent"}, true},
      {{"is-installed", "absent"}, true},
      {{"verify"}, false},
  };
  for (const Command& command : commands) {
    for (bool json : {false, true}) {
      std::vector<std::string> words = command.words;
      if (json) words.push_back("--json");
      SCOPED_TRACE(Join(words));
      ToolRun run = RunTool(words);
      EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << run.out;
      EXPECT_EQ(1u, CountLines(run.err)) << run.err;
      if (command.bound) {
        EXPECT_TRUE(Contains(run.err, "worked past tesk's bound of 100 ms"))
            << run.err;
      }
      if (json) {
        JsonValue document;
        ASSERT_TRUE(ParseJson(run.out, document)) << run.out;
        const std::string error = document["error"].get<std::string>();
        EXPECT_FALSE(error.empty());
        if (command.bound) {
          EXPECT_TRUE(Contains(error, "bound of 100 ms")) << run.out;
        }
      }
    }
  }
}

// A schema too large for tesk's memory bound: the subcommand fails with a
// reason that names the bound, and SQLite's heap is unbounded again after.
TEST_F(TeskSampleTest, SubcommandEndsAtTheMemoryBound) {
  ASSERT_EQ(SQLITE_OK, RawExec(Path(), "CREATE VIEW large AS SELECT '" +
                                           std::string(2 << 20, 'x') +
                                           "' AS x;"));
  const sqlite3_int64 heapBefore = sqlite3_hard_heap_limit64(-1);
  {
    ToolBounds bounds(30000, 1 << 20);
    for (const char* command : {"status", "payloads", "verify"}) {
      SCOPED_TRACE(command);
      ToolRun run = RunTool({command});
      EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
      EXPECT_TRUE(Contains(run.err,
                           "needed more than tesk's bound of 1 MiB of memory"))
          << run.err;
    }
  }
  EXPECT_EQ(heapBefore, sqlite3_hard_heap_limit64(-1));
  // With the real bounds the same file reads (and verify names the view).
  ToolRun run = RunTool({"verify"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  EXPECT_TRUE(Contains(run.out, "large: view large")) << run.out;
}
