// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The file format of tesk.db: which objects a new file holds, the upgrade of
// a version-1 file, and the rules that the triggers enforce. The exact text
// of every definition is pinned apart, in storedformat_test.cpp.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "teskdb/teskquery.h"
#include "tests/teskdb/testdb.h"

namespace {

// Creates tesk.db by opening a library session, or at version 1 through MakeVersionOneFile, and
// then inspects it with raw SQL given by path, so that stored rows and triggers are judged apart
// from the library's own calls. The first tests check the version table in memory, the next ones
// new, upgraded and read-only files, and the SchemaRules fixture seeds linked rows to try refusals
// and cascading deletes. Sessions are closed before raw statements write to the file.
const int kReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// The list must end with a null entry, which is not counted; a list that holds only the null gives
// 0.
size_t StatementCount(PcdStatementList list) {
  size_t count = 0;
  while (list[count] != nullptr) ++count;
  return count;
}

// Makes a version-1 file in the test's database folder and runs the given
// statements on it.
void MakeVersionOneFile(const TestCommonFolder& common,
                        const std::vector<std::string>& statements) {
  // The open is unchecked and version 1 is then applied by hand, so the file stops there; an
  // ordinary writable session would bring it to version 3.
  PcdDatabase database(common.TeskFolder(), "tesk.db",
                       TestOpenOptions(kReadWrite, TestSchema::kUnchecked));
  // A failed ASSERT returns from this helper only, not from the calling test, so a caller that
  // depends on the file should check it, as the upgrade test does with the stored version.
  ASSERT_TESK_OK(database.openStatus());
  ASSERT_TESK_OK(database.ApplySchemaVersion(1));
  for (const std::string& statement : statements) {
    // PcdExec takes a format string. The statement goes in as an argument so that a percent sign
    // in its text is not read as a conversion.
    ASSERT_TESK_OK(PcdExec(&database, "%s", statement.c_str()));
  }
  // Schema and rows become visible to the later connections that open the file by path only once
  // they are committed.
  ASSERT_TESK_OK(database.Commit());
}

}  // namespace

TEST(Schema, VersionTableHoldsThreeVersions) {
  // Entry v holds the statements of version v + 1, and a null entry ends the table. These checks
  // are fatal because the counts below would otherwise walk a null list.
  ASSERT_NE(nullptr, kTeskSchemaVersions[0]);
  ASSERT_NE(nullptr, kTeskSchemaVersions[1]);
  ASSERT_NE(nullptr, kTeskSchemaVersions[2]);
  EXPECT_EQ(nullptr, kTeskSchemaVersions[3]);
  // The target is the number of entries before the null, so appending a version to the table
  // raises it without another constant to change.
  EXPECT_EQ(3, PcdTargetSchemaVersion(kTeskSchemaVersions));
  EXPECT_EQ(3, TeskTargetSchemaVersion());
  EXPECT_EQ(21u, StatementCount(kTeskSchemaVersions[0]));
  EXPECT_EQ(13u, StatementCount(kTeskSchemaVersions[1]));
  EXPECT_EQ(4u, StatementCount(kTeskSchemaVersions[2]));
  // Version 3 raises the version and adds indexes, nothing else.
  for (int i = 1; i < 4; ++i) {
    // The 13 characters include the space after INDEX. Statement 0 is skipped because it raises
    // the version; entries 1 to 3 are the indexes, which makes the 4 counted above.
    EXPECT_EQ(0, std::strncmp("CREATE INDEX ", kTeskSchemaVersions[2][i], 13))
        << kTeskSchemaVersions[2][i];
  }
  for (int v = 0; v < 3; ++v) {
    for (int i = 0; kTeskSchemaVersions[v][i] != nullptr; ++i) {
      // Where a statement's text serves as a format string, as PcdExec's second argument does, a
      // percent sign would be taken for a conversion.
      EXPECT_EQ(nullptr, std::strchr(kTeskSchemaVersions[v][i], '%'))
          << "version " << v + 1 << " statement " << i + 1;
    }
  }
}

// The index names that tesk checks a file for, by the file's version: none
// before version 3, then version 3's, and no more beyond the target.
TEST(Schema, IndexNamesFollowTheVersion) {
  const std::vector<std::string> version3 = {
      "idx_vorn_collection_payload_payloadID",
      "idx_vorn_payload_constraint_payloadIDb",
      "idx_upgraded_payloads_payloadIDUpgraded"};
  for (int version : {-1, 0, 1, 2}) {
    EXPECT_TRUE(TeskSchemaIndexNames(version).empty()) << version;
  }
  EXPECT_EQ(version3, TeskSchemaIndexNames(3));
  // 4 is above the target, and still yields version 3's names rather than an empty list or a read
  // past the table.
  EXPECT_EQ(version3, TeskSchemaIndexNames(4));
}

TEST(Schema, NewFileHoldsTablesTriggersAndMeta) {
  TestCommonFolder common;
  TeskSession* session = nullptr;
  // Nothing is added through the session, so all that the queries below find comes from opening
  // and closing it.
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskCloseSession(session));
  const std::string path = common.DatabasePath();

  // Sorted lets the expected names stand in any order here, while the query returns them ordered
  // by name.
  EXPECT_EQ(Sorted({"pcd_meta", "vorn_payload", "vorn_collection",
                    "vorn_collection_payload", "vorn_payload_constraint",
                    "collection_data", "payload_data", "upgraded_payloads"}),
            RawQuery(path,
                     "SELECT name FROM sqlite_master WHERE type = 'table' "
                     "ORDER BY name"));
  EXPECT_EQ(
      Sorted({"ctd_vorn_payload", "cti_collection_data", "ctu_collection_data",
              "cti_payload_data", "ctu_payload_data", "ctd_vorn_collection",
              "cti_vorn_collection_payload", "ctu_vorn_collection_payload",
              "ctd_vorn_collection_payload", "cti_vorn_payload_constraint",
              "ctu_vorn_payload_constraint", "insert_upgraded_payloads",
              "update_upgraded_payloads"}),
      RawQuery(path,
               "SELECT name FROM sqlite_master WHERE type = 'trigger' "
               "ORDER BY name"));
  // Besides the keys' automatic indexes, the three of version 3.
  EXPECT_EQ(
      (std::vector<std::string>{
          "idx_upgraded_payloads_payloadIDUpgraded|upgraded_payloads",
          "idx_vorn_collection_payload_payloadID|vorn_collection_payload",
          "idx_vorn_payload_constraint_payloadIDb|vorn_payload_constraint"}),
      RawQuery(path,
               "SELECT name, tbl_name FROM sqlite_master WHERE type NOT IN "
               "('table', 'trigger') AND sql IS NOT NULL ORDER BY name"));

  // The stored definitions themselves are pinned by storedformat_test.cpp.

  EXPECT_EQ((std::vector<std::string>{"schema_compatibility_version|1|text",
                                      "schema_version|3|text"}),
            RawQuery(path,
                     "SELECT key, value, typeof(value) FROM pcd_meta ORDER BY "
                     "key"));
}

TEST(Schema, UpgradeFromVersionOneCollapsesChains) {
  TestCommonFolder common;
  // The two chains are written in opposite orders, A to D from its start and p0 to p11 from its
  // end, so the upgrade has to collapse links whatever order the rows were stored in.
  std::vector<std::string> rows = {
      "INSERT INTO upgraded_payloads VALUES ('A', 'B')",
      "INSERT INTO upgraded_payloads VALUES ('B', 'C')",
      "INSERT INTO upgraded_payloads VALUES ('C', 'D')",
  };
  // A chain of eleven links, p0 -> p1 -> ... -> p11, written newest first.
  for (int i = 10; i >= 0; --i) {
    // i = 10 writes p10 -> p11 first and i = 0 writes p0 -> p1 last, eleven rows in all.
    rows.push_back("INSERT INTO upgraded_payloads VALUES ('p" +
                   std::to_string(i) + "', 'p" + std::to_string(i + 1) + "')");
  }
  MakeVersionOneFile(common, rows);
  const std::string path = common.DatabasePath();
  // Proves that the file really starts at version 1; on a file already at version 3 the open below
  // would have nothing to upgrade.
  ASSERT_EQ(std::vector<std::string>{"1"},
            RawQuery(path,
                     "SELECT value FROM pcd_meta WHERE key = "
                     "'schema_version'"));
  // Version 3 adds only indexes, so the rise from 11 triggers here to 13 after the upgrade is
  // version 2's work.
  ASSERT_EQ(std::vector<std::string>{"11"},
            RawQuery(path,
                     "SELECT count(*) FROM sqlite_master WHERE type = "
                     "'trigger'"));

  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskCloseSession(session));

  // B and C were both targets and originals, and each must now point straight at D. D has no row
  // of its own, since nothing replaces it.
  EXPECT_EQ((std::vector<std::string>{"A|D", "B|D", "C|D"}),
            RawQuery(path,
                     "SELECT payloadIDOriginal, payloadIDUpgraded FROM "
                     "upgraded_payloads WHERE payloadIDOriginal IN ('A', 'B', "
                     "'C', 'D') ORDER BY 1"));
  // A single group shows that no row still points at a link in the middle, and its count of 11
  // that none was lost.
  EXPECT_EQ((std::vector<std::string>{"p11|11"}),
            RawQuery(path,
                     "SELECT payloadIDUpgraded, count(*) FROM "
                     "upgraded_payloads WHERE payloadIDOriginal LIKE 'p%' "
                     "GROUP BY payloadIDUpgraded"));
  // The compatibility version stays at 1 although the schema version rises. A library refuses a
  // file only when the compatibility version exceeds its own, so older libraries can still open
  // the upgraded file.
  EXPECT_EQ((std::vector<std::string>{"schema_compatibility_version|1",
                                      "schema_version|3"}),
            RawQuery(path, "SELECT key, value FROM pcd_meta ORDER BY key"));
  EXPECT_EQ(std::vector<std::string>{"13"},
            RawQuery(path,
                     "SELECT count(*) FROM sqlite_master WHERE type = "
                     "'trigger'"));
  // SQLite keeps a null sql for the indexes that it makes for keys by itself, so the filter leaves
  // the three of version 3.
  EXPECT_EQ(std::vector<std::string>{"3"},
            RawQuery(path,
                     "SELECT count(*) FROM sqlite_master WHERE type = "
                     "'index' AND sql IS NOT NULL"));
  // The check also compares indexes with their tables, so it would report an index that was built
  // without some of the rows.
  EXPECT_EQ(std::vector<std::string>{"ok"},
            RawQuery(path, "PRAGMA integrity_check"));
}

TEST(Schema, UpgradeTriggersKeepNewRowsCollapsed) {
  TestCommonFolder common;
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskCloseSession(session));
  const std::string path = common.DatabasePath();

  // The triggers are stored in the file and fire for raw statements too. B -> C is there first, so
  // the insert of A -> B finds it and stores A -> C.
  ASSERT_EQ(SQLITE_OK,
            RawExec(path,
                    "INSERT INTO upgraded_payloads VALUES ('B', 'C');"
                    "INSERT INTO upgraded_payloads VALUES ('A', 'B');"));
  EXPECT_EQ((std::vector<std::string>{"A|C", "B|C"}),
            RawQuery(path, "SELECT * FROM upgraded_payloads ORDER BY 1"));

  // A row that names the new row's original is not followed up.
  ASSERT_EQ(SQLITE_OK,
            RawExec(path, "INSERT INTO upgraded_payloads VALUES ('C', 'D')"));
  // A and B stay at C although C now leads to D, so a reader of this table cannot assume that
  // every stored target is final.
  EXPECT_EQ((std::vector<std::string>{"A|C", "B|C", "C|D"}),
            RawQuery(path, "SELECT * FROM upgraded_payloads ORDER BY 1"));

  // An insert follows two links: E -> A becomes E -> C (the insert trigger),
  // then E -> D (the update trigger, once).
  ASSERT_EQ(SQLITE_OK,
            RawExec(path, "INSERT INTO upgraded_payloads VALUES ('E', 'A')"));
  // A points at C when E arrives. The insert trigger's own update to C fires the update trigger,
  // which finds C -> D. It stops there because SQLite does not let a trigger fire itself again
  // unless recursive_triggers is on, and that is off by default.
  EXPECT_EQ((std::vector<std::string>{"E|D"}),
            RawQuery(path,
                     "SELECT * FROM upgraded_payloads WHERE "
                     "payloadIDOriginal = 'E'"));

  // An update follows one link: F -> B becomes F -> C, and C -> D is not
  // followed.
  ASSERT_EQ(SQLITE_OK,
            RawExec(path,
                    "INSERT INTO upgraded_payloads VALUES ('F', 'Z');"
                    "UPDATE upgraded_payloads SET payloadIDUpgraded = 'B' "
                    "WHERE payloadIDOriginal = 'F';"));
  // Z has no row, so F -> Z is stored as given. The update to B fires the update trigger, which
  // writes C, and that write does not fire it again.
  EXPECT_EQ((std::vector<std::string>{"F|C"}),
            RawQuery(path,
                     "SELECT * FROM upgraded_payloads WHERE "
                     "payloadIDOriginal = 'F'"));
}

// A version-1 file whose first pending version cannot run (a read-only
// connection) opens at the version it has.
TEST(Schema, ReadOnlyOpenOfVersionOneFileKeepsIt) {
  TestCommonFolder common;
  MakeVersionOneFile(common, {});
  const std::string before = ReadFileBytes(common.DatabasePath());

  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, true));
  ASSERT_NE(nullptr, session);
  const char* const* list = nullptr;
  // The upgrade table exists in version 1 but was given no rows, so the lookup runs and finds
  // nothing instead of failing on the older schema.
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetUpgradedPayloads(session, &list));
  EXPECT_EQ(TESK_ACCESS_DENIED, TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(TeskCloseSession(session));

  // Comparing the whole file catches a write that the version query below would miss.
  EXPECT_EQ(before, ReadFileBytes(common.DatabasePath()));
  EXPECT_EQ(std::vector<std::string>{"1"},
            RawQuery(common.DatabasePath(),
                     "SELECT value FROM pcd_meta WHERE key = "
                     "'schema_version'"));
}

// Seeds two payloads and two collections with rows hanging from each, so that a delete on one side
// shows both what goes and what must stay. Payload p is in c with installState 2, which blocks
// deletes; q is in d with 0, which does not.
class SchemaRules : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The raw inserts below run without a library session on the file, and the cleared member no
    // longer points at a closed one.
    ASSERT_TESK_OK(TeskCloseSession(session));
    session = nullptr;
    // The order matters. Payloads and collections come before the rows that name them, or the
    // insert triggers would refuse those. y -> q comes before q -> x, because the other way round
    // it would collapse to y -> x, and q would no longer stand in both columns for the delete
    // test.
    ASSERT_EQ(SQLITE_OK,
              RawExec(Path(),
                      "INSERT INTO vorn_payload VALUES ('p', 'f', 'n', 'v', "
                      "'s');"
                      "INSERT INTO vorn_payload VALUES ('q', 'f', 'n', 'v', "
                      "'s');"
                      "INSERT INTO vorn_collection VALUES ('c', 'cp', 1, 1);"
                      "INSERT INTO vorn_collection VALUES ('d', 'dp', 1, 1);"
                      "INSERT INTO vorn_collection_payload VALUES ('c', 'p', "
                      "2, 1);"
                      "INSERT INTO vorn_collection_payload VALUES ('d', 'q', "
                      "0, 1);"
                      "INSERT INTO vorn_payload_constraint VALUES ('p', 'q', "
                      "0);"
                      "INSERT INTO vorn_payload_constraint VALUES ('q', 'p', "
                      "1);"
                      "INSERT INTO collection_data VALUES ('c', 'dm', 'k', "
                      "'x');"
                      "INSERT INTO collection_data VALUES ('d', 'dm', 'k', "
                      "'x');"
                      "INSERT INTO payload_data VALUES ('p', 'dm', 'k', 'x');"
                      "INSERT INTO payload_data VALUES ('q', 'dm', 'k', 'x');"
                      "INSERT INTO upgraded_payloads VALUES ('y', 'q');"
                      "INSERT INTO upgraded_payloads VALUES ('q', 'x');"
                      "INSERT INTO upgraded_payloads VALUES ('z', 'p');"));
  }

  // Gives each row as its table's name and its values, so two calls can be compared to show that
  // nothing changed.
  std::vector<std::string> Everything() const { return DatabaseDigest(Path()); }
};

TEST_F(SchemaRules, TriggersRefuseWithTheirMessages) {
  struct Case {
    const char* statement;
    const char* message;
  };
  // Deleting p or c itself is refused with the membership trigger's message: the delete cascades
  // to the row c|p, whose installState of 2 stops it, and the whole statement is undone.
  const Case cases[] = {
      {"INSERT INTO vorn_collection_payload VALUES ('none', 'p', 0, 1)",
       "cti_vorn_collection_payload: collectionID is invalid."},
      {"INSERT INTO vorn_collection_payload VALUES ('d', 'none', 0, 1)",
       "cti_vorn_collection_payload: payloadID is invalid."},
      {"UPDATE vorn_collection_payload SET collectionID = 'none' WHERE "
       "payloadID = 'q'",
       "ctu_vorn_collection_payload: collectionID is invalid."},
      {"UPDATE vorn_collection_payload SET payloadID = 'none' WHERE "
       "payloadID = 'q'",
       "ctu_vorn_collection_payload: payloadID is invalid."},
      {"DELETE FROM vorn_collection_payload WHERE payloadID = 'p'",
       "ctd_vorn_collection_payload: Payload must be marked as uninstalled "
       "before removing"},
      {"DELETE FROM vorn_payload WHERE payloadID = 'p'",
       "ctd_vorn_collection_payload: Payload must be marked as uninstalled "
       "before removing"},
      {"DELETE FROM vorn_collection WHERE collectionID = 'c'",
       "ctd_vorn_collection_payload: Payload must be marked as uninstalled "
       "before removing"},
      {"INSERT INTO vorn_payload_constraint VALUES ('none', 'p', 0)",
       "cti_vorn_payload_constraint: payloadID is invalid."},
      {"UPDATE vorn_payload_constraint SET payloadID = 'none'",
       "ctu_vorn_payload_constraint: payloadID is invalid."},
      {"INSERT INTO collection_data VALUES ('none', 'dm', 'k2', 'x')",
       "cti_collection_data: collectionID is invalid."},
      {"UPDATE collection_data SET collectionID = 'none'",
       "ctu_collection_data: collectionID is invalid."},
      {"INSERT INTO payload_data VALUES ('none', 'dm', 'k2', 'x')",
       "cti_payload_data: payloadID is invalid."},
      {"UPDATE payload_data SET payloadID = 'none'",
       "ctu_payload_data: payloadID is invalid."},
  };
  const std::vector<std::string> before = Everything();
  for (const Case& c : cases) {
    EXPECT_EQ(SQLITE_CONSTRAINT, RawExec(Path(), c.statement)) << c.statement;
    // The statement can be tried again for its message because the refusal just before changed
    // nothing.
    EXPECT_EQ(c.message, RawError(Path(), c.statement)) << c.statement;
  }
  EXPECT_EQ(before, Everything());

  // Through the library a refusal arrives as 6 and leaves the transaction
  // open with the earlier change in it.
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  // Puts a change into the transaction ahead of the refusals. A trigger that rolled back the
  // transaction, rather than its own statement alone, would lose r and fail the checks below.
  ASSERT_TESK_OK(PcdExec(session->database,
                         "INSERT INTO vorn_payload VALUES ('r', 'f', 'n', "
                         "'v', 's')"));
  for (const Case& c : cases) {
    EXPECT_EQ(TESK_CONSTRAINT, PcdExec(session->database, "%s", c.statement))
        << c.statement;
    EXPECT_TRUE(InTransaction());
  }
  ASSERT_TESK_OK(TeskCommit(session));
  EXPECT_EQ(std::vector<std::string>{"r"},
            Query("SELECT payloadID FROM vorn_payload WHERE payloadID = 'r'"));
}

TEST_F(SchemaRules, RowsThatTheTriggersAllow) {
  // The second column of a constraint and of a collection may name a payload that does not exist.
  // The replace removes c|p at installState 2 without a refusal, because SQLite fires delete
  // triggers for replaced rows only when recursive_triggers is on.
  ASSERT_EQ(SQLITE_OK,
            RawExec(Path(),
                    "INSERT INTO vorn_payload_constraint VALUES ('p', "
                    "'no such payload', 1);"
                    "INSERT INTO vorn_collection VALUES ('e', 'no such "
                    "payload', 1, 1);"
                    "INSERT OR REPLACE INTO vorn_collection_payload VALUES "
                    "('c', 'p', 0, 2);"));
  EXPECT_EQ(std::vector<std::string>{"p|no such payload|1"},
            Query("SELECT * FROM vorn_payload_constraint WHERE payloadIDb = "
                  "'no such payload'"));
  EXPECT_EQ(std::vector<std::string>{"e|no such payload|1|1"},
            Query("SELECT * FROM vorn_collection WHERE collectionID = 'e'"));
  // One row remains for p, with the new values: the replace matched the existing key instead of
  // adding a second membership.
  EXPECT_EQ(std::vector<std::string>{"c|p|0|2"},
            Query("SELECT * FROM vorn_collection_payload WHERE payloadID = "
                  "'p'"));
}

TEST_F(SchemaRules, DeletingPayloadRemovesItsRows) {
  // q's membership is at 0 already; the update moves c|p from 2 to 0, which is why that row is
  // expected as c|p|0|1. Of the upgrade rows, y -> q and q -> x both go and z -> p stays.
  ASSERT_EQ(SQLITE_OK,
            RawExec(Path(),
                    "UPDATE vorn_collection_payload SET installState = 0;"
                    "DELETE FROM vorn_payload WHERE payloadID = 'q';"));
  // Gone: q's membership, the constraint it declares, its data, and every
  // upgrade row that names it. The constraint of p about q stays.
  EXPECT_EQ((std::vector<std::string>{
                "vorn_payload: p|f|n|v|s",
                "vorn_collection: c|cp|1|1",
                "vorn_collection: d|dp|1|1",
                "vorn_collection_payload: c|p|0|1",
                "vorn_payload_constraint: p|q|0",
                "collection_data: c|dm|k|x",
                "collection_data: d|dm|k|x",
                "payload_data: p|dm|k|x",
                "upgraded_payloads: z|p",
            }),
            Everything());
}

TEST_F(SchemaRules, DeletingCollectionRemovesItsRows) {
  // The membership of p in c starts at installState 2, so without the update the delete would be
  // refused, as in the refusal cases above.
  ASSERT_EQ(SQLITE_OK,
            RawExec(Path(),
                    "UPDATE vorn_collection_payload SET installState = 0;"
                    "DELETE FROM vorn_collection WHERE collectionID = 'c';"));
  EXPECT_EQ(std::vector<std::string>{"d|q|0|1"},
            Query("SELECT * FROM vorn_collection_payload"));
  EXPECT_EQ(std::vector<std::string>{"d|dm|k|x"},
            Query("SELECT * FROM collection_data"));
  // Payloads outlive their collections: p stays although its only membership went with c.
  EXPECT_EQ((std::vector<std::string>{"p", "q"}),
            Query("SELECT payloadID FROM vorn_payload ORDER BY 1"));
}
