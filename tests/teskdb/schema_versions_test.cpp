// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Libraries of different schema versions on one file: a library that knows
// only versions 1 and 2 keeps working on a version-3 file (its indexes are
// kept current by SQLite), a version-3 library brings an older file to 3,
// each version in its own transaction, and the compatibility refusal still
// refuses a file above what a library writes.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/teskdb/testdb.h"

namespace {

const int kReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// The table of a library that knows versions 1 and 2 only.
const PcdStatementList kVersionsUpTo2[] = {kTeskSchemaVersions[0],
                                           kTeskSchemaVersions[1], nullptr};
const PcdStatementList kVersionsUpTo1[] = {kTeskSchemaVersions[0], nullptr};

// A session over a connection made with the given schema-version table, as
// the library of that table would open it.
struct TableSession {
  TableSession(const TestCommonFolder& common, const PcdStatementList* table)
      : database(new PcdDatabase(
            common.TeskFolder(), "tesk.db",
            TestOpenOptions(kReadWrite, TestSchema::kChecked, table))),
        record{database.get()} {}
  TeskSession* get() { return &record; }
  std::unique_ptr<PcdDatabase> database;
  TeskSession record;
};

std::string SchemaVersion(const std::string& path) {
  std::vector<std::string> rows =
      RawQuery(path, "SELECT value FROM pcd_meta WHERE key = 'schema_version'");
  return rows.size() == 1 ? rows[0] : "(none)";
}

std::vector<std::string> IndexNames(const std::string& path) {
  return RawQuery(path,
                  "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                  "sql IS NOT NULL ORDER BY name");
}

const std::vector<std::string> kVersion3Indexes = {
    "idx_upgraded_payloads_payloadIDUpgraded",
    "idx_vorn_collection_payload_payloadID",
    "idx_vorn_payload_constraint_payloadIDb"};

// One installer's round on the file through a session of the given table:
// installs "<tag>-new", which declares an upgrade of "<tag>-old" (installed
// first) and a conflict with a payload that is not installed; removes the
// previous round's payload, if any; and checks what the indexed lookups read
// back. Commits, then checks the file.
void InstallerRound(const TestCommonFolder& common,
                    const PcdStatementList* table, const std::string& tag,
                    const std::string& previous) {
  SCOPED_TRACE(tag);
  TableSession s(common, table);
  ASSERT_TESK_OK(s.database->openStatus());
  const std::string collection = tag + "-collection";
  const std::string oldID = tag + "-old";
  const std::string newID = tag + "-new";
  const char* const upgrades[] = {oldID.c_str(), nullptr};
  const char* const conflicts[] = {"never-installed", nullptr};

  ASSERT_TESK_OK(TeskAddCollection(s.get(), collection.c_str(), "cp"));
  ASSERT_TESK_OK(TeskAddPayloadToCollection(s.get(), collection.c_str(),
                                            oldID.c_str(), "f", "n", "1", "s",
                                            nullptr, nullptr));
  ASSERT_TESK_OK(TeskSetPayloadInstallState(s.get(), collection.c_str(),
                                            oldID.c_str(), 2));
  ASSERT_TESK_OK(TeskAddPayloadToCollection(s.get(), collection.c_str(),
                                            newID.c_str(), "f", "n", "2", "s",
                                            conflicts, upgrades));
  ASSERT_TESK_OK(TeskSetPayloadInstallState(s.get(), collection.c_str(),
                                            newID.c_str(), 2));

  const char* const* list = nullptr;
  ASSERT_TESK_OK(
      TeskGetCollectionsForPayload(s.get(), 2, newID.c_str(), &list));
  EXPECT_EQ(std::vector<std::string>{collection}, Entries(list));
  int32_t state = -2;
  ASSERT_TESK_OK(TeskGetPayloadInstallState(s.get(), collection.c_str(),
                                            oldID.c_str(), &state));
  EXPECT_EQ(2, state);

  if (!previous.empty()) {
    const std::string previousCollection = previous + "-collection";
    const std::string previousNew = previous + "-new";
    ASSERT_TESK_OK(
        TeskGetCollectionsForPayload(s.get(), 2, previousNew.c_str(), &list));
    EXPECT_EQ(std::vector<std::string>{previousCollection}, Entries(list));
    for (const std::string& id : {previousNew, previous + "-old"}) {
      ASSERT_TESK_OK(TeskSetPayloadInstallState(
          s.get(), previousCollection.c_str(), id.c_str(), 0));
    }
    // Takes the payload upgraded to it along, through the upgrade rows.
    ASSERT_TESK_OK(TeskRemovePayload(s.get(), previousNew.c_str()));
    EXPECT_EQ(TESK_NOT_FOUND, TeskGetCollectionsForPayload(
                                  s.get(), 4, previousNew.c_str(), &list));
  }
  ASSERT_TESK_OK(s.database->Commit());

  const std::string path = common.DatabasePath();
  EXPECT_EQ(std::vector<std::string>{"ok"},
            RawQuery(path, "PRAGMA integrity_check"));
  EXPECT_EQ((std::vector<std::string>{oldID + "|" + newID}),
            RawQuery(path,
                     "SELECT * FROM upgraded_payloads WHERE "
                     "payloadIDOriginal = '" +
                         oldID + "'"));
  if (!previous.empty()) {
    EXPECT_EQ(std::vector<std::string>{"0"},
              RawQuery(path,
                       "SELECT count(*) FROM vorn_payload WHERE "
                       "payloadID LIKE '" +
                           previous + "-%'"));
  }
}

}  // namespace

TEST(SchemaVersions, VersionTwoLibraryWorksOnAVersionThreeFile) {
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  InstallerRound(common, kTeskSchemaVersions, "first", "");
  ASSERT_EQ("3", SchemaVersion(path));

  // The older library opens the file without touching it.
  const std::string before = ReadFileBytes(path);
  {
    TableSession s(common, kVersionsUpTo2);
    ASSERT_TESK_OK(s.database->openStatus());
  }
  EXPECT_EQ(before, ReadFileBytes(path));

  InstallerRound(common, kVersionsUpTo2, "second", "first");
  EXPECT_EQ("3", SchemaVersion(path));
  EXPECT_EQ(kVersion3Indexes, IndexNames(path));

  // The version-3 library finds its indexes current.
  InstallerRound(common, kTeskSchemaVersions, "third", "second");
  EXPECT_EQ("3", SchemaVersion(path));
}

TEST(SchemaVersions, VersionThreeLibraryUpgradesAVersionTwoFile) {
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  InstallerRound(common, kVersionsUpTo2, "first", "");
  ASSERT_EQ("2", SchemaVersion(path));
  ASSERT_TRUE(IndexNames(path).empty());

  // The indexes are built over the rows that are there.
  InstallerRound(common, kTeskSchemaVersions, "second", "first");
  EXPECT_EQ("3", SchemaVersion(path));
  EXPECT_EQ(kVersion3Indexes, IndexNames(path));

  // And the older library goes on working on the upgraded file.
  InstallerRound(common, kVersionsUpTo2, "third", "second");
  EXPECT_EQ("3", SchemaVersion(path));
  EXPECT_EQ((std::vector<std::string>{"schema_compatibility_version|1",
                                      "schema_version|3"}),
            RawQuery(path, "SELECT key, value FROM pcd_meta ORDER BY key"));
}

// The older files go to version 3 with their rows kept; each version runs in
// a transaction of its own, so a version 3 that fails after version 2 has run
// leaves the file at version 2.
TEST(SchemaVersions, OlderFilesGoToVersionThreeOneVersionAtATime) {
  for (const PcdStatementList* table : {kVersionsUpTo1, kVersionsUpTo2}) {
    const int from = PcdTargetSchemaVersion(table);
    SCOPED_TRACE("from version " + std::to_string(from));
    TestCommonFolder common;
    const std::string path = common.DatabasePath();
    {
      TableSession s(common, table);
      ASSERT_TESK_OK(s.database->openStatus());
      ASSERT_TESK_OK(TeskAddCollection(s.get(), "c", "cp"));
      ASSERT_TESK_OK(TeskAddPayloadToCollection(s.get(), "c", "p", "f", "n",
                                                "1", "s", nullptr, nullptr));
      ASSERT_TESK_OK(TeskSetPayloadInstallState(s.get(), "c", "p", 2));
      ASSERT_TESK_OK(s.database->Commit());
    }
    ASSERT_EQ(std::to_string(from), SchemaVersion(path));
    const std::vector<std::string> rows = DatabaseDigest(path);

    // A version 3 whose last statement fails.
    const char* const failing3[] = {
        kTeskSchemaVersions[2][0], kTeskSchemaVersions[2][1],
        "CREATE INDEX broken ON no_such_table (x);", nullptr};
    const PcdStatementList failingTable[] = {
        kTeskSchemaVersions[0], kTeskSchemaVersions[1], failing3, nullptr};
    {
      TableSession s(common, failingTable);
      // From version 1, version 3 is a later pending version: its failure
      // fails the open with its failing statement's result (no such table:
      // 12). From version 2 it is the first: the file stays.
      EXPECT_EQ(from == 1 ? TESK_DB_ERROR : TESK_OK, s.database->openStatus());
    }
    EXPECT_EQ("2", SchemaVersion(path));
    EXPECT_TRUE(IndexNames(path).empty());

    TeskSession* session = nullptr;
    ASSERT_TESK_OK(TeskOpenSession(&session, false));
    int32_t state = -2;
    EXPECT_TESK_OK(TeskGetPayloadInstallState(session, "c", "p", &state));
    EXPECT_EQ(2, state);
    ASSERT_TESK_OK(TeskCloseSession(session));
    EXPECT_EQ("3", SchemaVersion(path));
    EXPECT_EQ(kVersion3Indexes, IndexNames(path));
    EXPECT_EQ(rows, DatabaseDigest(path));
    EXPECT_EQ(std::vector<std::string>{"ok"},
              RawQuery(path, "PRAGMA integrity_check"));
  }
}

// A library refuses a file whose compatibility version is above the version
// that it writes, and accepts one at or below it.
TEST(SchemaVersions, CompatibilityRefusalFollowsTheLibrarysTable) {
  struct Case {
    const PcdStatementList* table;
    const char* compatibility;
    TeskResult expected;
  };
  const Case cases[] = {
      {kVersionsUpTo2, "2", TESK_OK},
      {kVersionsUpTo2, "3", TESK_SCHEMA_TOO_NEW},
      {kTeskSchemaVersions, "3", TESK_OK},
      {kTeskSchemaVersions, "4", TESK_SCHEMA_TOO_NEW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(PcdTargetSchemaVersion(c.table)) +
                 "-version library, compatibility version " + c.compatibility);
    TestCommonFolder common;
    { TableSession s(common, kTeskSchemaVersions); }
    const std::string path = common.DatabasePath();
    ASSERT_EQ(SQLITE_OK,
              RawExec(path, std::string("UPDATE pcd_meta SET value = '") +
                                c.compatibility +
                                "' WHERE key = "
                                "'schema_compatibility_version'"));
    const std::string before = ReadFileBytes(path);
    {
      TableSession s(common, c.table);
      EXPECT_EQ(c.expected, s.database->openStatus());
      if (c.expected != TESK_OK) {
        EXPECT_EQ(nullptr, s.database->connection());
      }
    }
    EXPECT_EQ(before, ReadFileBytes(path));
  }
}
