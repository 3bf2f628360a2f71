// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk on files that break the schema's rules, its failures under --json,
// --tsv, the tables' width and --version.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/table.h"
#include "tools/tesk/tesk.h"

namespace {

// Rewrites the sample's schema without its NOT NULL rules, as a tool that
// dropped them would have written it, then runs sql on it.
bool WithoutNotNull(const TestCommonFolder& common, const std::string& sql) {
  // A connection of its own: the library's connections refuse writable_schema.
  return RawExec(common.DatabasePath(),
                 "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
                 "replace(sql, ' NOT NULL', '') WHERE type = 'table'") ==
             SQLITE_OK &&
         RawExec(common.DatabasePath(), sql) == SQLITE_OK;
}

}  // namespace

// A NULL in a NOT NULL column never ends a list early, so that a damaged
// file never passes for an empty or a shorter one: the subcommand that
// meets it fails and names the column.
TEST_F(TeskSampleTest, NullValuesFailInsteadOfCuttingTheList) {
  struct Case {
    std::string sql;
    const char* column;
    std::vector<std::vector<std::string>> failing;
  };
  const std::string writer = kWriter, rival = kRival, old = kOld;
  const Case cases[] = {
      // Sorts first: the list used to end before its first row.
      {"INSERT INTO vorn_payload VALUES (NULL, 'F', 'N', '1', 's')",
       "payloadID",
       {{"payloads"}}},
      {"UPDATE vorn_payload SET productFamily = NULL WHERE payloadID = '" +
           writer + "'",
       "productFamily",
       {{"payloads"}, {"collection", kMarker}, {"why", kWriter}}},
      {"UPDATE vorn_collection_payload SET installState = NULL WHERE "
       "payloadID = '" +
           rival + "'",
       "installState",
       {{"payloads"},
        {"payloads", "--collection", kSuite},
        {"collections"},
        {"collection", kSuite},
        {"why", kRival}}},
      {"UPDATE vorn_collection SET collectionPayloadID = NULL WHERE "
       "collectionID = '" +
           std::string(kSuite) + "'",
       "collectionPayloadID",
       {{"collections"}, {"collection", kSuite}}},
      {"UPDATE upgraded_payloads SET payloadIDUpgraded = NULL",
       "payloadIDUpgraded",
       {{"upgrades"}, {"why", kOld}}},
      {"UPDATE vorn_payload_constraint SET payloadIDb = NULL WHERE "
       "payloadID = '" +
           rival + "' AND constraintType = 0 AND payloadIDb = '" + writer + "'",
       "payloadIDb",
       {{"why", kRival}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TestCommonFolder fresh;
    ASSERT_TRUE(BuildSampleDatabase());
    ASSERT_TRUE(WithoutNotNull(fresh, c.sql));
    for (const auto& arguments : c.failing) {
      ToolRun run = RunTool(arguments);
      EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status)
          << Join(arguments) << run.out;
      EXPECT_EQ("", run.out) << Join(arguments);
      EXPECT_EQ(1u, CountLines(run.err)) << run.err;
      EXPECT_NE(std::string::npos, run.err.find("damaged")) << run.err;
      EXPECT_NE(std::string::npos,
                run.err.find(std::string(c.column) + " is NULL"))
          << run.err;

      std::vector<std::string> json = arguments;
      json.push_back("--json");
      run = RunTool(json);
      EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << Join(json);
      JsonValue failure;
      ASSERT_TRUE(ParseJson(run.out, failure)) << run.out;
      EXPECT_NE(std::string::npos,
                failure["error"].get<std::string>().find(c.column));
    }
  }
}

// Every kind of failure under --json: one object on standard output, with
// the reason in "error" and the path in "database" (null before there is
// one); standard error keeps its one line and the status is unchanged.
TEST(TeskTool, JsonFailuresAreOneObjectWithTheReason) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // What to do to the test's database first: "" none (missing), "sample",
    // "noise" (random bytes), "newer".
    std::string make;
    int status;
    bool hasDatabase;
    const char* reason;
  };
  const Case cases[] = {
      {"missing",
       {"payloads"},
       "",
       tesk_tool::kTeskToolFailed,
       true,
       "no database"},
      {"missing, status",
       {"status"},
       "",
       tesk_tool::kTeskToolFailed,
       true,
       "no database"},
      {"not SQLite",
       {"collections"},
       "noise",
       tesk_tool::kTeskToolFailed,
       true,
       "not a database file"},
      {"newer",
       {"upgrades"},
       "newer",
       tesk_tool::kTeskToolFailed,
       true,
       "schema_compatibility_version 4"},
      {"unknown collection",
       {"collection", "nope"},
       "sample",
       tesk_tool::kTeskToolNotRecorded,
       true,
       "no collection nope"},
      {"unknown collection filter",
       {"payloads", "--collection", "nope"},
       "sample",
       tesk_tool::kTeskToolNotRecorded,
       true,
       "no collection nope"},
      {"nothing names it",
       {"why", "nope"},
       "sample",
       tesk_tool::kTeskToolNotRecorded,
       true,
       "nothing names nope"},
      {"unknown option",
       {"payloads", "--frob"},
       "sample",
       tesk_tool::kTeskToolUsage,
       false,
       "unknown option --frob"},
      {"unknown command",
       {"frob"},
       "sample",
       tesk_tool::kTeskToolUsage,
       false,
       "unknown command frob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCommonFolder common;
    if (c.make == "sample" || c.make == "newer") {
      ASSERT_TRUE(BuildSampleDatabase());
    }
    if (c.make == "newer") {
      ASSERT_TRUE(
          ExecOnDatabase("UPDATE pcd_meta SET value = 4 WHERE key = "
                         "'schema_compatibility_version'"));
    }
    if (c.make == "noise") {
      ASSERT_TESK_OK(CreateFolderTree(common.TeskFolder()));
      ASSERT_TRUE(
          WriteFileBytes(common.DatabasePath(), std::string(4096, '\x5a')));
    }
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--json");
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(c.status, run.status) << Join(arguments);
    EXPECT_EQ(1u, CountLines(run.err)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
    JsonValue failure;
    ASSERT_TRUE(ParseJson(run.out, failure)) << run.out;
    ASSERT_TRUE(failure.is_object());
    ASSERT_TRUE(failure["error"].is_string()) << run.out;
    EXPECT_NE(std::string::npos,
              failure["error"].get<std::string>().find(c.reason))
        << run.out;
    if (c.hasDatabase) {
      EXPECT_EQ(common.DatabasePath(), failure["database"].get<std::string>());
    } else {
      EXPECT_TRUE(failure["database"].is_null()) << run.out;
    }
    // The same failure without --json writes nothing to standard output
    // (status still shows what it found).
    run = RunTool(c.arguments);
    EXPECT_EQ(c.status, run.status);
    if (c.arguments[0] != "status") {
      EXPECT_EQ("", run.out);
    }
  }
}

TEST_F(TeskSampleTest, TsvGivesOneLinePerMembership) {
  // A payload in no collection, with a tab in its family; kOld in a second
  // collection.
  ASSERT_TRUE(ExecOnDatabase(
      "INSERT INTO vorn_payload VALUES ('{ALONE}', 'Fam\tily', 'Name', '1', "
      "'sig')"));
  ASSERT_TRUE(ExecOnDatabase("INSERT INTO vorn_collection_payload VALUES ('" +
                             std::string(kMarker) + "', '" + kOld +
                             "', 0, 2000000000)"));
  ASSERT_TRUE(
      ExecOnDatabase("INSERT INTO vorn_collection VALUES ('empty', '{P}', 0, "
                     "0)"));

  ToolRun run = RunTool({"payloads", "--tsv"});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(1u + 6u + 1u, lines.size()) << run.out;
  EXPECT_EQ(
      "payload\tfamily\tname\tversion\tsignature\tcollection\tstate\tsince",
      lines[0]);
  for (const std::string& line : lines) {
    EXPECT_EQ(7, std::count(line.begin(), line.end(), '\t')) << line;
  }
  // In the order of the table: payloads by identifier, memberships by time.
  EXPECT_EQ(std::string(kOld) +
                "\tTamrik Tools\tTamrik Viewer\t1.0\tsig-viewer-1\t" + kSuite +
                "\t2\t2000-02-29T00:00:00Z",
            lines[1]);
  EXPECT_EQ(std::string(kOld) +
                "\tTamrik Tools\tTamrik Viewer\t1.0\tsig-viewer-1\t" + kMarker +
                "\t0\t2033-05-18T03:33:20Z",
            lines[2]);
  EXPECT_EQ("{ALONE}\tFam\\tily\tName\t1\tsig\t\t\t", lines[7]);

  // The filters apply; no payload is the header alone.
  run = RunTool({"payloads", "--tsv", "--collection", kSuite, "--state", "0"});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status);
  lines = Lines(run.out);
  ASSERT_EQ(2u, lines.size()) << run.out;
  EXPECT_EQ(0u, lines[1].find(std::string(kRival) + "\t"));
  run = RunTool({"payloads", "--tsv", "--collection", "empty"});
  EXPECT_EQ(tesk_tool::kTeskToolOk, run.status);
  EXPECT_EQ(1u, Lines(run.out).size()) << run.out;
}

// Tables take the width they are given (the terminal's): every line fits
// where the fixed columns allow, and identifiers still read back whole.
TEST_F(TeskSampleTest, TablesFitTheWidthGiven) {
  for (size_t width : {80u, 160u}) {
    for (const auto& arguments : EverySubcommand()) {
      // is-installed answers in one unwrapped line, for scripts.
      if (std::find(arguments.begin(), arguments.end(), "--json") !=
              arguments.end() ||
          arguments.front() == "is-installed") {
        continue;
      }
      std::string out, err;
      ASSERT_EQ(tesk_tool::kTeskToolOk,
                tesk_tool::TeskToolMain(arguments, out, err, width))
          << Join(arguments) << err;
      for (const std::string& line : Lines(out)) {
        EXPECT_LE(tesk_tool::TeskTextWidth(line), width)
            << width << " " << Join(arguments) << "\n"
            << out;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
      }
    }
  }
  // In 80 columns the identifiers give way before a signature is broken.
  for (const auto& arguments :
       {std::vector<std::string>{"collection", kSuite},
        std::vector<std::string>{"payloads", "--collection", kSuite}}) {
    std::string out, err;
    ASSERT_EQ(tesk_tool::kTeskToolOk,
              tesk_tool::TeskToolMain(arguments, out, err, 80))
        << err;
    EXPECT_NE(std::string::npos, out.find("sig-viewer-1")) << out;
  }
  std::string out, err;
  ASSERT_EQ(tesk_tool::kTeskToolOk,
            tesk_tool::TeskToolMain({"payloads"}, out, err, 40));
  for (const std::string& line : Lines(out)) {
    EXPECT_LE(tesk_tool::TeskTextWidth(line), 40u) << out;
  }
  for (const char* id : {kOld, kNew, kRival, kWriter, kSheets}) {
    EXPECT_EQ(id, ReadWrappedCell(out, id, 6)) << out;
  }
  // Wide enough, the payloads table is the one of 100 columns.
  std::string narrow, wide;
  tesk_tool::TeskToolMain({"payloads"}, narrow, err, 100);
  tesk_tool::TeskToolMain({"payloads"}, wide, err, 160);
  EXPECT_EQ(RunTool({"payloads"}).out, narrow);
  EXPECT_EQ(narrow, wide);
}

TEST(TeskTool, VersionShowsTheToolsAndSqlitesVersions) {
  TestCommonFolder common;
  ToolRun run = RunTool({"--version"});
  EXPECT_EQ(tesk_tool::kTeskToolOk, run.status);
  EXPECT_EQ(std::string("tesk ") + TESK_PROJECT_VERSION + "\nSQLite " +
                sqlite3_libversion() + "\n",
            run.out);
  EXPECT_EQ("", run.err);
  JsonValue version;
  run = RunTool({"--version", "--json"});
  ASSERT_TRUE(ParseJson(run.out, version)) << run.out;
  EXPECT_EQ(TESK_PROJECT_VERSION, version["tesk"].get<std::string>());
  EXPECT_EQ(sqlite3_libversion(), version["sqlite"].get<std::string>());
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}
