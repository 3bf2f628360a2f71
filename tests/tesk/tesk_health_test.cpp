// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The tesk tool on files that are damaged, incomplete or inconsistent:
// status (integrity lines, missing indexes, usable), verify's findings, the
// compatibility versions it reads, and is-installed's answers.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskquery.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

namespace {

// Runs each step on a connection of its own, so that a step sees the schema
// that the step before it wrote with writable_schema. False when one fails.
bool ExecSteps(const std::string& path, const std::vector<std::string>& steps) {
  for (const std::string& step : steps) {
    sqlite3* db = nullptr;
    bool ok =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
            SQLITE_OK &&
        sqlite3_exec(db, step.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) ADD_FAILURE() << step << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
    if (!ok) return false;
  }
  return true;
}

// Creates again every object of the library's schema versions that a case
// dropped to write its row (the row stays). False when one fails.
bool RestoreDroppedObjects(const std::string& path) {
  for (const TeskSchemaObject& object :
       TeskSchemaObjects(TeskTargetSchemaVersion())) {
    if (!QueryRows(path, "SELECT 1 FROM sqlite_master WHERE name = '" +
                             object.name + "'")
             .empty()) {
      continue;
    }
    if (RawExec(path, object.sql) != SQLITE_OK) return false;
  }
  return true;
}

// Steps that change a table's rows behind one of its indexes: the index is
// taken out of the schema, the rows change, and it is put back as it was.
// The file stays readable; integrity_check finds the index out of step.
std::vector<std::string> StaleIndexSteps(const std::string& index,
                                         const std::string& change) {
  return {
      "PRAGMA writable_schema = ON; CREATE TABLE kept AS SELECT * FROM "
      "sqlite_master WHERE name = '" +
          index + "'; DELETE FROM sqlite_master WHERE name = '" + index + "';",
      change,
      "PRAGMA writable_schema = ON; INSERT INTO sqlite_master SELECT * FROM "
      "kept;",
      "DROP TABLE kept;",
  };
}

// Makes the first page of the named index unreadable: its page type byte is
// no type at all. Queries that read the index fail with SQLite's "malformed"
// error; integrity_check reports the page and then fails as well.
// Stores the page's number in brokenPage.
bool BreakIndexPage(const std::string& path, const std::string& index,
                    size_t* brokenPage = nullptr) {
  std::vector<std::string> root = QueryRows(
      path, "SELECT rootpage FROM sqlite_master WHERE name = '" + index + "'");
  std::vector<std::string> pageSize = QueryRows(path, "PRAGMA page_size");
  if (root.size() != 1 || pageSize.size() != 1) return false;
  size_t page = static_cast<size_t>(std::stoul(root[0]));
  size_t size = static_cast<size_t>(std::stoul(pageSize[0]));
  std::string bytes = ReadFileBytes(path);
  if (bytes.size() < page * size) return false;
  bytes[(page - 1) * size] = '\x55';
  if (brokenPage != nullptr) *brokenPage = page;
  return WriteFileBytes(path, bytes);
}

std::string ValueOf(const std::string& text, const std::string& key) {
  for (const auto& pair : KeyValues(text)) {
    if (pair.first == key) return pair.second;
  }
  return "(no " + key + ")";
}

// The values of the lines whose key is key, with the unkeyed lines that
// follow them (as status shows several integrity lines or indexes).
std::vector<std::string> ValuesOf(const std::string& text,
                                  const std::string& key) {
  std::vector<std::string> values;
  bool in = false;
  for (const auto& pair : KeyValues(text)) {
    if (pair.first == key) {
      in = true;
    } else if (!pair.first.empty()) {
      in = false;
    }
    if (in) values.push_back(pair.second);
  }
  return values;
}

const char kMembershipIndex[] = "idx_vorn_collection_payload_payloadID";
const char kConstraintIndex[] = "idx_vorn_payload_constraint_payloadIDb";
const char kUpgradeIndex[] = "idx_upgraded_payloads_payloadIDUpgraded";

}  // namespace

// ---------------------------------------------------------------------------
// status: indexes and damage

TEST_F(TeskSampleTest, StatusNamesTheIndexesThatAVersionThreeFileLacks) {
  JsonValue complete = Json({"status"});
  EXPECT_TRUE(complete["missing_indexes"].is_array());
  EXPECT_TRUE(complete["missing_indexes"].empty());
  EXPECT_EQ("(no missing index)",
            ValueOf(RunTool({"status"}).out, "missing index"));

  ASSERT_TRUE(ExecOnDatabase(std::string("DROP INDEX ") + kUpgradeIndex));
  ASSERT_TRUE(ExecOnDatabase(std::string("DROP INDEX ") + kMembershipIndex));
  // Lookups are slower without them and nothing else changes: the file is
  // usable and status succeeds.
  ToolRun run = RunTool({"status"});
  EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  EXPECT_EQ("", run.err);
  ExpectFits(run.out);
  EXPECT_EQ("yes", ValueOf(run.out, "usable"));
  // In the order of the schema's statements.
  EXPECT_EQ((std::vector<std::string>{kMembershipIndex, kUpgradeIndex}),
            ValuesOf(run.out, "missing index"));
  JsonValue status = Json({"status"});
  EXPECT_EQ((std::vector<std::string>{kMembershipIndex, kUpgradeIndex}),
            Strings(status["missing_indexes"]));
  EXPECT_TRUE(status["usable"].get<bool>());
}

// A version-2 file has none of version 3's indexes, as it should.
TEST(TeskTool, StatusExpectsNoIndexOfALaterVersion) {
  TestCommonFolder common;
  {
    PcdDatabase database(
        common.TeskFolder(), "tesk.db",
        TestOpenOptions(kPcdOpenReadWriteCreate, TestSchema::kUnchecked));
    ASSERT_TESK_OK(database.openStatus());
    for (int version = 1; version <= 2; ++version) {
      for (const char* const* statement = kTeskSchemaVersions[version - 1];
           *statement != nullptr; ++statement) {
        ASSERT_TESK_OK(PcdExec(&database, *statement)) << *statement;
      }
    }
    ASSERT_TESK_OK(database.Commit());
  }
  ToolRun run = RunTool({"status"});
  EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  EXPECT_EQ("2", ValueOf(run.out, "schema_version"));
  EXPECT_EQ("(no missing index)", ValueOf(run.out, "missing index"));
  JsonValue status;
  ASSERT_TRUE(ParseJson(RunTool({"status", "--json"}).out, status));
  EXPECT_TRUE(status["missing_indexes"].is_array());
  EXPECT_TRUE(status["missing_indexes"].empty());
}

// An index whose page cannot be read: the integrity lines that SQLite gave
// are shown, the reason is said in words, and the file is not usable.
TEST_F(TeskSampleTest, StatusOfAnUnreadableIndexShowsTheDamage) {
  size_t page = 0;
  ASSERT_TRUE(BreakIndexPage(Path(), "sqlite_autoindex_vorn_payload_1", &page));
  const std::string reason = "the file is damaged (malformed database image)";

  ToolRun run = RunTool({"status"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << run.out;
  ExpectFits(run.out);
  EXPECT_EQ("no: " + reason, ValueOf(run.out, "usable"));
  std::vector<std::string> lines = ValuesOf(run.out, "integrity_check");
  ASSERT_FALSE(lines.empty()) << run.out;
  EXPECT_NE("ok", lines[0]);
  // SQLite's wording differs between releases ("Page 5: ...", "Tree 5 page
  // 5: ..."); each names the page.
  bool namesPage = false;
  for (std::string line : lines) {
    for (char& c : line) c = static_cast<char>(std::tolower(c));
    namesPage = namesPage || line.find("page " + std::to_string(page) + ":") !=
                                 std::string::npos;
  }
  EXPECT_TRUE(namesPage) << run.out;
  EXPECT_EQ("tesk: " + Path() + ": " + reason + "\n", run.err);
  EXPECT_EQ("(no payloads)", ValueOf(run.out, "payloads"));

  JsonValue status;
  run = RunTool({"status", "--json"});
  ASSERT_TRUE(ParseJson(run.out, status)) << run.out;
  EXPECT_FALSE(status["usable"].get<bool>());
  EXPECT_EQ(lines, Strings(status["integrity_check"]));
  EXPECT_TRUE(status["counts"].is_null());

  // Every other reader of the index gives the same reason.
  run = RunTool({"payloads"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  EXPECT_EQ("tesk: " + Path() + ": " + reason + "\n", run.err);
}

// An index that disagrees with its table: the file reads, status shows the
// integrity lines and fails.
TEST_F(TeskSampleTest, StatusOfAStaleIndexShowsTheIntegrityLines) {
  ASSERT_TRUE(ExecSteps(
      Path(), StaleIndexSteps(kMembershipIndex,
                              "UPDATE vorn_collection_payload SET payloadID = "
                              "'" +
                                  std::string(kOld) + "' WHERE payloadID = '" +
                                  kWriter + "'")));
  ToolRun run = RunTool({"status"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  EXPECT_EQ("tesk: " + Path() + ": integrity_check reports problems\n",
            run.err);
  std::vector<std::string> lines = ValuesOf(run.out, "integrity_check");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos, lines[0].find(kMembershipIndex)) << run.out;
  EXPECT_EQ("yes", ValueOf(run.out, "usable"));
  EXPECT_EQ("5", ValueOf(run.out, "payloads"));
}

// The compatibility version says which libraries may use the file; this one
// reads every file that a library of version 3 or lower may use.
TEST(TeskTool, CompatibilityVersionsUpToThreeAreRead) {
  const struct {
    int compatibility;
    int status;
  } cases[] = {{1, tesk_tool::kTeskToolOk},
               {3, tesk_tool::kTeskToolOk},
               {4, tesk_tool::kTeskToolFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compatibility);
    TestCommonFolder common;
    ASSERT_TRUE(BuildSampleDatabase());
    ASSERT_TRUE(ExecOnDatabase(
        "UPDATE pcd_meta SET value = " + std::to_string(c.compatibility) +
        " WHERE key = 'schema_compatibility_version'"));
    for (const char* command : {"status", "payloads", "verify"}) {
      ToolRun run = RunTool({command});
      EXPECT_EQ(c.status, run.status) << command << ": " << run.err;
      if (c.status != tesk_tool::kTeskToolOk) {
        EXPECT_NE(std::string::npos, run.err.find("reads up to 3")) << run.err;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// is-installed

TEST_F(TeskSampleTest, IsInstalledAnswersByItsExitStatus) {
  // A second installed membership of the writer, and a membership whose
  // payload has no row (written without the trigger that refuses it).
  ASSERT_TRUE(ExecOnDatabase(
      std::string("INSERT INTO vorn_collection_payload (collectionID, "
                  "payloadID, installState) VALUES ('") +
      kSuite + "', '" + kWriter + "', 2)"));
  ASSERT_TRUE(ExecSteps(
      Path(), {"DROP TRIGGER cti_vorn_collection_payload; INSERT INTO "
               "vorn_collection_payload (collectionID, payloadID, "
               "installState) VALUES ('" +
               std::string(kSuite) + "', 'orphan', 0);"}));
  const struct {
    const char* payload;
    int status;
    std::string line;
    std::vector<std::string> installedIn;
  } cases[] = {
      {kWriter,
       tesk_tool::kTeskToolOk,
       std::string(kWriter) + " is installed in " + kMarker + ", " + kSuite,
       {kMarker, kSuite}},
      {kNew,
       tesk_tool::kTeskToolOk,
       std::string(kNew) + " is installed in " + kSuite,
       {kSuite}},
      // Refused for its conflict: a member in state 0.
      {kRival,
       tesk_tool::kTeskToolNotInstalled,
       std::string(kRival) + " is recorded but not installed",
       {}},
      {"orphan",
       tesk_tool::kTeskToolNotInstalled,
       "orphan is recorded but not installed",
       {}},
      // Removed by the command; named by a constraint only.
      {kRemoved,
       tesk_tool::kTeskToolNotRecorded,
       std::string(kRemoved) + " is not recorded",
       {}},
      {kGhost,
       tesk_tool::kTeskToolNotRecorded,
       std::string(kGhost) + " is not recorded",
       {}},
      {kMarkerPayload,
       tesk_tool::kTeskToolNotRecorded,
       std::string(kMarkerPayload) + " is not recorded",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    ToolRun run = RunTool({"is-installed", c.payload});
    EXPECT_EQ(c.status, run.status) << run.err;
    EXPECT_EQ(c.line + "\n", run.out);
    EXPECT_EQ("", run.err);

    run = RunTool({"is-installed", "--json", c.payload});
    EXPECT_EQ(c.status, run.status);
    JsonValue document;
    ASSERT_TRUE(ParseJson(run.out, document)) << run.out;
    EXPECT_EQ(Path(), document["database"].get<std::string>());
    EXPECT_EQ(c.payload, document["payload"].get<std::string>());
    EXPECT_EQ(c.status != tesk_tool::kTeskToolNotRecorded,
              document["recorded"].get<bool>());
    EXPECT_EQ(c.status == tesk_tool::kTeskToolOk,
              document["installed"].get<bool>());
    EXPECT_EQ(c.installedIn, Strings(document["installed_in"]));
  }
}

TEST(TeskTool, IsInstalledTakesOnePayload) {
  TestCommonFolder common;
  for (const auto& arguments :
       {std::vector<std::string>{"is-installed"},
        std::vector<std::string>{"is-installed", "a", "b"},
        std::vector<std::string>{"is-installed", "a", "--state", "2"}}) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(tesk_tool::kTeskToolUsage, run.status);
    EXPECT_NE(std::string::npos, run.err.find("tesk --help shows the usage"))
        << run.err;
  }
  ToolRun help = RunTool({"--help"});
  EXPECT_NE(std::string::npos, help.out.find("3 is-installed")) << help.out;
}

// ---------------------------------------------------------------------------
// verify

TEST_F(TeskSampleTest, VerifyOfACleanFileFindsNothing) {
  // The sample has what the format allows: collection payloads that are not
  // stored as payloads (the marker's never is) and a conflict with a payload
  // that is not recorded.
  ToolRun run = RunTool({"verify"});
  EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << run.out << run.err;
  EXPECT_EQ("no findings\n", run.out);
  EXPECT_EQ("", run.err);
  JsonValue document = Json({"verify"});
  EXPECT_EQ(Path(), document["database"].get<std::string>());
  EXPECT_TRUE(document["findings"].is_array());
  EXPECT_TRUE(document["findings"].empty());
  EXPECT_TRUE(document["orphans"].is_array());
  EXPECT_TRUE(document["orphans"].empty());
}

// One broken rule per case, made with sqlite3 behind the schema's back: each
// gives exactly its finding, and exit status 1.
TEST_F(TeskSampleTest, VerifyFindsEachBrokenRule) {
  const std::string writer = kWriter;
  const std::string marker = kMarker;
  const std::string suite = kSuite;
  // Removes NOT NULL from a column's declaration in the stored schema.
  auto nullable = [](const std::string& table, const std::string& declared) {
    return "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = "
           "replace(sql, '" +
           declared + " NOT NULL', '" + declared + "') WHERE name = '" + table +
           "';";
  };
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string check;
    std::string table;
    // The offending row's rowid, "" for none; "{row}" in detail stands for it.
    std::string rowQuery;
    std::string detail;
  };
  const Case cases[] = {
      {"membership of a missing payload",
       {"DROP TRIGGER cti_vorn_collection_payload; INSERT INTO "
        "vorn_collection_payload VALUES ('" +
        marker + "', 'P-gone', 0, NULL);"},
       "missing_payload",
       "vorn_collection_payload",
       "SELECT rowid FROM vorn_collection_payload WHERE payloadID = 'P-gone'",
       "payload P-gone of collection " + marker + " is not in vorn_payload"},
      {"membership of a missing collection",
       {"DROP TRIGGER cti_vorn_collection_payload; INSERT INTO "
        "vorn_collection_payload VALUES ('C-gone', '" +
        writer + "', 2, NULL);"},
       "missing_collection",
       "vorn_collection_payload",
       "SELECT rowid FROM vorn_collection_payload WHERE collectionID = "
       "'C-gone'",
       "collection C-gone of payload " + writer + " is not in vorn_collection"},
      {"constraint of a missing payload",
       {"DROP TRIGGER cti_vorn_payload_constraint; INSERT INTO "
        "vorn_payload_constraint VALUES ('P-gone', '" +
        writer + "', 0);"},
       "missing_payload",
       "vorn_payload_constraint",
       "SELECT rowid FROM vorn_payload_constraint WHERE payloadID = 'P-gone'",
       "payload P-gone, which declares a constraint of type 0 on " + writer +
           ", is not in vorn_payload"},
      {"data of a missing payload",
       {"DROP TRIGGER cti_payload_data; INSERT INTO payload_data VALUES "
        "('P-gone', 'd', 'k', NULL);"},
       "missing_payload",
       "payload_data",
       "SELECT rowid FROM payload_data WHERE payloadID = 'P-gone'",
       "payload P-gone of domain d key k is not in vorn_payload"},
      {"data of a missing collection",
       {"DROP TRIGGER cti_collection_data; INSERT INTO collection_data VALUES "
        "('C-gone', 'd', 'k', 'v');"},
       "missing_collection",
       "collection_data",
       "SELECT rowid FROM collection_data WHERE collectionID = 'C-gone'",
       "collection C-gone of domain d key k is not in vorn_collection"},
      {"upgrade row of a missing original",
       {"INSERT INTO upgraded_payloads VALUES ('P-gone', '" + writer + "');"},
       "missing_payload",
       "upgraded_payloads",
       "SELECT rowid FROM upgraded_payloads WHERE payloadIDOriginal = "
       "'P-gone'",
       "original P-gone (upgraded to " + writer + ") is not in vorn_payload"},
      {"upgrade row of a missing upgrade",
       {"INSERT INTO upgraded_payloads VALUES ('" + writer + "', 'P-gone');"},
       "missing_payload",
       "upgraded_payloads",
       "SELECT rowid FROM upgraded_payloads WHERE payloadIDUpgraded = "
       "'P-gone'",
       "upgrade P-gone (of " + writer + ") is not in vorn_payload"},
      {"NULL payloadID",
       {nullable("vorn_payload", "payloadID TEXT"),
        "INSERT INTO vorn_payload VALUES (NULL, 'f', 'n', 'v', 's');"},
       "null_value",
       "vorn_payload",
       "SELECT rowid FROM vorn_payload WHERE payloadID IS NULL",
       "payloadID is NULL in row {row}"},
      {"NULL installState",
       {nullable("vorn_collection_payload", "installState INT"),
        "UPDATE vorn_collection_payload SET installState = NULL WHERE "
        "payloadID = '" +
            std::string(kRival) + "';"},
       "null_value",
       "vorn_collection_payload",
       "SELECT rowid FROM vorn_collection_payload WHERE installState IS NULL",
       "installState is NULL in row {row}"},
      {"install state 1",
       {"UPDATE vorn_collection_payload SET installState = 1 WHERE payloadID "
        "= '" +
        std::string(kRival) + "';"},
       "install_state",
       "vorn_collection_payload",
       "SELECT rowid FROM vorn_collection_payload WHERE installState = 1",
       "payload " + std::string(kRival) + " in collection " + suite +
           " has install state 1"},
      {"install state as a text",
       {"UPDATE vorn_collection_payload SET installState = 'yes' WHERE "
        "payloadID = '" +
        std::string(kRival) + "';"},
       "install_state",
       "vorn_collection_payload",
       "SELECT rowid FROM vorn_collection_payload WHERE installState = 'yes'",
       "payload " + std::string(kRival) + " in collection " + suite +
           " has install state 'yes'"},
      {"constraint type 5",
       {"UPDATE vorn_payload_constraint SET constraintType = 5 WHERE "
        "payloadIDb = '" +
        std::string(kGhost) + "';"},
       "constraint_type",
       "vorn_payload_constraint",
       "SELECT rowid FROM vorn_payload_constraint WHERE constraintType = 5",
       "constraint of payload " + std::string(kRival) + " on " + kGhost +
           " has type 5"},
  };
  std::string clean = ReadFileBytes(Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(Path(), clean));
    ASSERT_TRUE(ExecSteps(Path(), c.steps));
    // The dropped trigger made again, so that the broken row is the one
    // finding. A table rewritten without NOT NULL stays so (the rule would
    // hide the NULL from queries) and is a finding of its own, first.
    ASSERT_TRUE(RestoreDroppedObjects(Path()));
    const bool rewritten = c.check == "null_value";
    const std::string changed =
        rewritten ? c.table + ": table " + c.table +
                        " differs from the table that schema version 1 "
                        "creates\n"
                  : std::string();
    std::vector<std::string> row = QueryRows(Path(), c.rowQuery);
    ASSERT_EQ(1u, row.size());
    std::string detail = c.detail;
    size_t at = detail.find("{row}");
    if (at != std::string::npos) detail.replace(at, 5, row[0]);

    ToolRun run = RunTool({"verify"});
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
    EXPECT_EQ(changed + c.table + ": " + detail + "\n", run.out);
    EXPECT_EQ("", run.err);

    run = RunTool({"verify", "--json"});
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
    JsonValue document;
    ASSERT_TRUE(ParseJson(run.out, document)) << run.out;
    ASSERT_EQ(rewritten ? 2u : 1u, document["findings"].size()) << run.out;
    if (rewritten) {
      EXPECT_EQ("changed_object",
                document["findings"][0]["check"].get<std::string>());
    }
    JsonValue finding = document["findings"][rewritten ? 1 : 0];
    EXPECT_EQ(c.check, finding["check"].get<std::string>());
    EXPECT_EQ(c.table, finding["table"].get<std::string>());
    EXPECT_EQ(std::stoll(row[0]), finding["row"].get<int64_t>());
    EXPECT_EQ(detail, finding["detail"].get<std::string>());
  }
}

// A payload row that nothing names is an orphan: listed after the findings,
// apart from them, and no failure of the file (healthy files hold such rows).
// A payload named by anything that the schema links to a payload is none.
TEST_F(TeskSampleTest, VerifyListsOrphanPayloadsApart) {
  const std::string orphanLine =
      "vorn_payload: orphan payload P-orphan, named by no membership, "
      "collection, constraint or upgrade row\n";
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // after the payload row is stored
    bool orphan;
  };
  const Case cases[] = {
      {"named by nothing", {}, true},
      {"a member at state 0",
       {"INSERT INTO vorn_collection_payload VALUES ('" + std::string(kSuite) +
        "', 'P-orphan', 0, NULL);"},
       false},
      {"a collection's collection payload",
       {"INSERT INTO vorn_collection VALUES ('C-new', 'P-orphan', 0, 0);"},
       false},
      {"declares a constraint",
       {"INSERT INTO vorn_payload_constraint VALUES ('P-orphan', 'other', "
        "0);"},
       false},
      {"named by a constraint",
       {"INSERT INTO vorn_payload_constraint VALUES ('" + std::string(kWriter) +
        "', 'P-orphan', 1);"},
       false},
      {"an upgrade row's original",
       {"INSERT INTO upgraded_payloads VALUES ('P-orphan', '" +
        std::string(kWriter) + "');"},
       false},
      {"an upgrade row's upgrade",
       {"INSERT INTO upgraded_payloads VALUES ('" + std::string(kSheets) +
        "', 'P-orphan');"},
       false},
  };
  const std::string clean = ReadFileBytes(Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(Path(), clean));
    std::vector<std::string> steps = {
        "INSERT INTO vorn_payload VALUES ('P-orphan', 'f', 'n', 'v', 's');"};
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    ASSERT_TRUE(ExecSteps(Path(), steps));

    ToolRun run = RunTool({"verify"});
    EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << run.out << run.err;
    EXPECT_EQ("no findings\n" + (c.orphan ? orphanLine : std::string()),
              run.out);
    JsonValue document = Json({"verify"});
    EXPECT_TRUE(document["findings"].empty());
    ASSERT_EQ(c.orphan ? 1u : 0u, document["orphans"].size());
    if (!c.orphan) continue;
    const JsonValue orphan = document["orphans"][0];
    EXPECT_EQ("orphan_payload", orphan["check"].get<std::string>());
    EXPECT_EQ("vorn_payload", orphan["table"].get<std::string>());
    std::vector<std::string> rowid = QueryRows(
        Path(), "SELECT rowid FROM vorn_payload WHERE payloadID = 'P-orphan'");
    ASSERT_EQ(1u, rowid.size());
    EXPECT_EQ(std::stoll(rowid[0]), orphan["row"].get<int64_t>());
  }

  // Beside a finding, the finding fails the file and the orphan still shows
  // apart.
  ASSERT_TRUE(WriteFileBytes(Path(), clean));
  ASSERT_TRUE(ExecSteps(
      Path(),
      {"INSERT INTO vorn_payload VALUES ('P-orphan', 'f', 'n', 'v', 's');",
       "UPDATE vorn_collection_payload SET installState = 1 WHERE payloadID "
       "= '" +
           std::string(kRival) + "';"}));
  ToolRun run = RunTool({"verify"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  EXPECT_EQ("vorn_collection_payload: payload " + std::string(kRival) +
                " in collection " + kSuite + " has install state 1\n" +
                orphanLine,
            run.out);
  JsonValue document;
  ASSERT_TRUE(ParseJson(RunTool({"verify", "--json"}).out, document));
  EXPECT_EQ(1u, document["findings"].size());
  EXPECT_EQ(1u, document["orphans"].size());
}

// Damage that SQLite's own check finds: an index out of step with its table,
// and a page that cannot be read, where the checks that need the page cannot
// run and say so.
TEST_F(TeskSampleTest, VerifyReportsIntegrityProblems) {
  std::string clean = ReadFileBytes(Path());
  ASSERT_TRUE(ExecSteps(
      Path(), StaleIndexSteps(kConstraintIndex,
                              "UPDATE vorn_payload_constraint SET payloadIDb "
                              "= 'elsewhere' WHERE payloadIDb = '" +
                                  std::string(kGhost) + "'")));
  ToolRun run = RunTool({"verify"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(0u, line.find("integrity_check: ")) << line;
  }
  EXPECT_NE(std::string::npos, lines[0].find(kConstraintIndex)) << run.out;
  JsonValue document;
  ASSERT_TRUE(ParseJson(RunTool({"verify", "--json"}).out, document));
  ASSERT_EQ(lines.size(), document["findings"].size());
  for (const JsonValue& finding : document["findings"]) {
    EXPECT_EQ("integrity_check", finding["check"].get<std::string>());
    EXPECT_TRUE(finding["table"].is_null());
    EXPECT_TRUE(finding["row"].is_null());
  }

  ASSERT_TRUE(WriteFileBytes(Path(), clean));
  ASSERT_TRUE(BreakIndexPage(Path(), "sqlite_autoindex_vorn_payload_1"));
  const std::string reason = "the file is damaged (malformed database image)";
  run = RunTool({"verify"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  EXPECT_EQ("tesk: " + Path() + ": " + reason + "\n", run.err);
  EXPECT_NE(std::string::npos,
            run.out.find("integrity_check: could not be checked: " + reason))
      << run.out;
  EXPECT_NE(
      std::string::npos,
      run.out.find("vorn_collection_payload: could not be checked: " + reason))
      << run.out;
  EXPECT_EQ(std::string::npos, run.out.find("no findings"));
}
