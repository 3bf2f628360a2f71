// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// How tesk finds and opens the database: a missing or unreadable file and
// its statuses, the file left as it was, a version-1 file read as it is,
// --db, the split of a database path, and the library's reader under it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "teskdb/teskquery.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

namespace {

// What a failed subcommand writes to standard output: nothing, or with
// --json one object with the reason (status writes what it found).
void ExpectFailureOutput(const std::vector<std::string>& arguments,
                         const ToolRun& run) {
  bool json = std::find(arguments.begin(), arguments.end(), "--json") !=
              arguments.end();
  if (!json) {
    if (arguments[0] != "status") {
      EXPECT_EQ("", run.out) << Join(arguments);
    }
    return;
  }
  JsonValue failure;
  ASSERT_TRUE(ParseJson(run.out, failure)) << Join(arguments) << run.out;
  ASSERT_TRUE(failure.is_object());
  EXPECT_TRUE(failure["error"].is_string()) << Join(arguments) << run.out;
  EXPECT_FALSE(failure["database"].is_null()) << Join(arguments);
}

}  // namespace

TEST(TeskTool, MissingDatabaseGivesStatus1AndCreatesNothing) {
  TestCommonFolder common;
  for (const auto& arguments : EverySubcommand()) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << Join(arguments);
    EXPECT_EQ(1u, CountLines(run.err)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(common.DatabasePath()))
        << run.err;
    EXPECT_FALSE(PathExists(common.TamrikFolder())) << Join(arguments);
    ExpectFailureOutput(arguments, run);
  }
  JsonValue status;
  ToolRun run = RunTool({"status", "--json"});
  ASSERT_TRUE(ParseJson(run.out, status)) << run.out;
  EXPECT_EQ(common.DatabasePath(), status["database"].get<std::string>());
  EXPECT_FALSE(status["exists"].get<bool>());
  EXPECT_FALSE(status["usable"].get<bool>());
  EXPECT_TRUE(status["schema_version"].is_null());
  EXPECT_TRUE(status["counts"].is_null());

  // A copy named with --db whose folder does not exist either.
  TestScratchFolder scratch;
  std::string folder, path;
  ASSERT_TRUE(JoinPath(scratch.Path(), "missing", folder));
  ASSERT_TRUE(JoinPath(folder, "tesk.db", path));
  run = RunTool({"--db", path, "payloads"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  EXPECT_FALSE(PathExists(folder));
}

TEST(TeskTool, UnreadableDatabasesGiveStatus1AndAReason) {
  struct Case {
    const char* name;
    std::function<bool(const TestCommonFolder&)> make;
    const char* reason;
  };
  auto writeFile = [](const TestCommonFolder& common,
                      const std::string& bytes) {
    return CreateFolderTree(common.TeskFolder()) == TESK_OK &&
           WriteFileBytes(common.DatabasePath(), bytes);
  };
  auto withDatabase = [](const TestCommonFolder& common, const char* sql) {
    PcdDatabase database(
        common.TeskFolder(), "tesk.db",
        TestOpenOptions(kPcdOpenReadWriteCreate, TestSchema::kUnchecked));
    return database.openStatus() == TESK_OK &&
           PcdExec(&database, sql) == TESK_OK;
  };
  std::string noise;
  unsigned state = 12345;
  for (int i = 0; i < 8192; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  const Case cases[] = {
      {"newer compatibility version",
       [](const TestCommonFolder&) {
         return BuildSampleDatabase() &&
                ExecOnDatabase(
                    "UPDATE pcd_meta SET value = 4 WHERE key = "
                    "'schema_compatibility_version'");
       },
       "schema_compatibility_version 4"},
      {"random bytes",
       [&](const TestCommonFolder& common) { return writeFile(common, noise); },
       "not a database file"},
      {"empty file",
       [&](const TestCommonFolder& common) { return writeFile(common, ""); },
       "no pcd_meta"},
      {"foreign SQLite file",
       [&](const TestCommonFolder& common) {
         return withDatabase(common, "CREATE TABLE other ( x TEXT );");
       },
       "no pcd_meta"},
      {"no compatibility version",
       [](const TestCommonFolder&) {
         return BuildSampleDatabase() && ExecOnDatabase(
                                             "DELETE FROM pcd_meta WHERE key = "
                                             "'schema_compatibility_version'");
       },
       "no schema_compatibility_version"},
      {"folder named tesk.db",
       [](const TestCommonFolder& common) {
         return MakeDatabaseFolder(common.DatabasePath());
       },
       "not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCommonFolder common;
    ASSERT_TRUE(c.make(common));
    bool isFile = IsExistingFile(common.DatabasePath());
    std::string before = isFile ? ReadFileBytes(common.DatabasePath()) : "";
    for (const auto& arguments : EverySubcommand()) {
      ToolRun run = RunTool(arguments);
      EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << Join(arguments);
      EXPECT_EQ(1u, CountLines(run.err)) << run.err;
      EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
      ExpectFailureOutput(arguments, run);
    }
    if (isFile) {
      EXPECT_EQ(before, ReadFileBytes(common.DatabasePath()));
    } else {
      EXPECT_TRUE(IsDirectory(common.DatabasePath()));
    }
  }
}

TEST_F(TeskSampleTest, EverySubcommandLeavesTheFileAsItWas) {
  std::string before = ReadFileBytes(Path());
  ASSERT_FALSE(before.empty());
  for (const auto& arguments : EverySubcommand()) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << Join(arguments) << run.err;
    EXPECT_EQ(before, ReadFileBytes(Path())) << Join(arguments);
    EXPECT_FALSE(PathExists(Path() + "-journal")) << Join(arguments);
  }
}

// A side file whose count reads 0 at the checks is one that a writer is
// deleting at its commit: every subcommand reads on. More than one link is
// refused, at tesk.db on every platform and at a side file where side files
// are counted (POSIX).
TEST_F(TeskSampleTest, NoLinkLeftIsAbsentMoreThanOneIsRefused) {
  // An empty journal, as one stands between a writer's commit and its
  // deletion: not hot, so a reader reads beside it.
  ASSERT_TRUE(WriteFileBytes(Path() + "-journal", ""));
  for (const TestLinkCountCase& c : TestLinkCountCases()) {
    SCOPED_TRACE(std::string(c.file) + " with " + std::to_string(c.links) +
                 " links");
    TestStagedLinkCount staged(c.file, c.links);
    for (const auto& arguments : EverySubcommand()) {
      ToolRun run = RunTool(arguments);
      if (c.refused) {
        EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << Join(arguments);
        EXPECT_NE(std::string::npos,
                  run.err.find(std::string(c.file) + " has another name"))
            << run.err;
      } else {
        EXPECT_EQ(tesk_tool::kTeskToolOk, run.status)
            << Join(arguments) << run.err;
      }
    }
  }
}

// The tool applies no schema version: a version-1 file keeps its chains of
// upgrades, which version 2 would collapse, and its version.
TEST(TeskTool, VersionOneDatabaseIsReadAsItIs) {
  TestCommonFolder common;
  {
    PcdDatabase database(
        common.TeskFolder(), "tesk.db",
        TestOpenOptions(kPcdOpenReadWriteCreate, TestSchema::kUnchecked));
    ASSERT_TESK_OK(database.openStatus());
    for (const char* const* statement = kTeskSchemaVersions[0];
         *statement != nullptr; ++statement) {
      ASSERT_TESK_OK(PcdExec(&database, *statement)) << *statement;
    }
    ASSERT_TESK_OK(PcdExec(&database,
                           "INSERT INTO upgraded_payloads VALUES ('A', 'B'), "
                           "('B', 'C')"));
    ASSERT_TESK_OK(database.Commit());
  }
  std::string before = ReadFileBytes(common.DatabasePath());

  ToolRun status = RunTool({"status"});
  EXPECT_EQ(tesk_tool::kTeskToolOk, status.status) << status.err;
  EXPECT_EQ("1", Value(KeyValues(status.out), "schema_version"));
  JsonValue document;
  ToolRun upgrades = RunTool({"upgrades", "--json"});
  ASSERT_TRUE(ParseJson(upgrades.out, document));
  EXPECT_EQ((std::vector<std::string>{"A -> B", "B -> C"}),
            Upgrades(document["upgrades"]));
  EXPECT_EQ(before, ReadFileBytes(common.DatabasePath()));
}

TEST_F(TeskSampleTest, DbOptionReadsACopyElsewhere) {
  TestScratchFolder scratch;
  std::string copy;
  ASSERT_TRUE(JoinPath(scratch.Path(), "copy of tesk.db", copy));
  ASSERT_TRUE(WriteFileBytes(copy, ReadFileBytes(Path())));
  // The machine's database is gone; the copy is all there is.
  ASSERT_TRUE(RemoveTree(common.TamrikFolder()));

  for (const auto& db : {std::vector<std::string>{"--db", copy},
                         std::vector<std::string>{"--db=" + copy}}) {
    std::vector<std::string> arguments = db;
    arguments.push_back("payloads");
    JsonValue document = Json(arguments);
    EXPECT_EQ(copy, document["database"].get<std::string>());
    EXPECT_EQ(5u, document["payloads"].size());
  }
  // Every option takes its value after "=" too.
  EXPECT_EQ((std::vector<std::string>{kOld, kNew}),
            PayloadIDs(Json({"payloads", "--collection=" + std::string(kSuite),
                             "--state=2", "--db=" + copy})));
  ToolRun run = RunTool({"why", kOld, "--db", copy});
  EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  EXPECT_FALSE(PathExists(common.TamrikFolder()));

  ToolRun missing = RunTool({"payloads"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, missing.status);
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

namespace {

TeskResult ReadRows(TeskReader* reader, size_t columns, TeskValueRows& rows,
                    std::string& nullColumn, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  TeskResult r =
      TeskReadRows(reader, columns, rows, nullColumn, format, arguments);
  va_end(arguments);
  return r;
}

// A reader on a new database of the test's own.
TeskReaderHandle OpenNewDatabase(const TestCommonFolder& common) {
  TeskSession* session = nullptr;
  EXPECT_TESK_OK(TeskOpenSession(&session, false));
  EXPECT_TESK_OK(TeskCloseSession(session));
  TeskReader* reader = nullptr;
  EXPECT_TESK_OK(
      TeskOpenReader(common.TeskFolder(), kTeskDatabaseFileName, &reader));
  return TeskReaderHandle(reader);
}

}  // namespace

// Another connection changes the schema under an open reader: the next query
// is prepared again, formatted anew from its arguments, and reads the row.
TEST(TeskReader, ReadsOnAfterAnotherConnectionChangedTheSchema) {
  TestCommonFolder common;
  TeskReaderHandle reader = OpenNewDatabase(common);
  ASSERT_NE(nullptr, reader);
  TeskValueRows rows;
  std::string nullColumn;
  const char* query = "SELECT value FROM pcd_meta WHERE key = '%q'";
  ASSERT_TESK_OK(
      ReadRows(reader.get(), 1, rows, nullColumn, query, "schema_version"));
  ASSERT_EQ(SQLITE_OK, RawExec(common.DatabasePath(),
                               "CREATE TABLE added_later ( x TEXT );"));

  ASSERT_TESK_OK(ReadRows(reader.get(), 1, rows, nullColumn, query,
                          "schema_compatibility_version"));
  ASSERT_EQ(1u, rows.size());
  EXPECT_FALSE(rows[0][0].isNull);
  EXPECT_EQ("1", rows[0][0].text);
  EXPECT_EQ("", nullColumn);
}

// Rows come with their NULLs marked and the first NULL's column named; a
// query of another column count is refused and leaves no rows.
TEST(TeskReader, ReadsRowsOfTheColumnsAskedFor) {
  TestCommonFolder common;
  TeskReaderHandle reader = OpenNewDatabase(common);
  ASSERT_NE(nullptr, reader);
  struct Case {
    const char* sql;
    size_t columns;
    TeskResult expected;
    size_t rows;
    const char* nullColumn;
  };
  const Case cases[] = {
      {"SELECT 'a' AS first, NULL AS gap UNION ALL SELECT NULL, 'b'", 2,
       TESK_OK, 2, "gap"},
      {"SELECT 'a', 'b'", 1, TESK_INVALID_ARGUMENT, 0, ""},
      {"SELECT key FROM pcd_meta WHERE key = 'none'", 1, TESK_OK, 0, ""},
      {"SELECT * FROM no_such_table", 1, TESK_DB_ERROR, 0, ""},
  };
  for (const Case& c : cases) {
    TeskValueRows rows(3);
    std::string nullColumn = "stale";
    EXPECT_EQ(c.expected,
              ReadRows(reader.get(), c.columns, rows, nullColumn, "%s", c.sql))
        << c.sql;
    EXPECT_EQ(c.rows, rows.size()) << c.sql;
    EXPECT_EQ(c.nullColumn, nullColumn) << c.sql;
  }
  TeskValueRows rows;
  std::string nullColumn;
  ASSERT_TESK_OK(
      ReadRows(reader.get(), 2, rows, nullColumn, "%s", cases[0].sql));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("a", rows[0][0].text);
  EXPECT_TRUE(rows[0][1].isNull);
  EXPECT_TRUE(rows[1][0].isNull);
  EXPECT_EQ("b", rows[1][1].text);
}

// A reader creates nothing: a file in a missing folder, or missing from an
// existing one, fails to open and leaves no folder and no file behind.
// What the checks before the first open refuse comes back with the name of
// the file.
TEST(TeskReader, OpensNothingItWouldHaveToCreateAndNamesWhatItRefuses) {
  TestScratchFolder scratch;
  std::string nosuch, deep, empty;
  ASSERT_TRUE(JoinPath(scratch.Path(), "nosuch", nosuch));
  ASSERT_TRUE(JoinPath(nosuch, "a/b", deep));
  ASSERT_TRUE(JoinPath(scratch.Path(), "empty", empty));
  ASSERT_TESK_OK(CreateFolder(empty));
  for (const std::string& folder : {deep, empty}) {
    SCOPED_TRACE(folder);
    TeskReader* reader = reinterpret_cast<TeskReader*>(&scratch);
    EXPECT_NE(TESK_OK, TeskOpenReader(folder, kTeskDatabaseFileName, &reader));
    EXPECT_EQ(nullptr, reader);
  }
  EXPECT_FALSE(PathExists(nosuch));
  EXPECT_FALSE(PathExists(empty + "/tesk.db"));
  EXPECT_FALSE(PathExists(empty + "/tesk.db-journal"));

  // A folder where SQLite would open the journal.
  TestCommonFolder common;
  TeskReaderHandle opened = OpenNewDatabase(common);
  ASSERT_NE(nullptr, opened);
  opened.reset();
  std::string journal;
  ASSERT_TRUE(JoinPath(common.TeskFolder(), "tesk.db-journal", journal));
  ASSERT_TESK_OK(CreateFolder(journal));
  TeskReader* reader = nullptr;
  TeskFileProblem problem = TeskFileProblem::kNone;
  std::string problemFile;
  EXPECT_EQ(TESK_ACCESS_DENIED,
            TeskOpenReader(common.TeskFolder(), kTeskDatabaseFileName, &reader,
                           &problem, &problemFile));
  EXPECT_EQ(nullptr, reader);
  EXPECT_EQ(TeskFileProblem::kFileNotRegular, problem);
  EXPECT_EQ("tesk.db-journal", problemFile);
}
