// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The stored format of tesk.db, pinned by fixtures written out in full rather
// than read from the library's schema table: the sqlite_master rows (type,
// name, table, definition) that a new file holds, and that a file written
// by an earlier release at version 1 or 2 holds once a session has upgraded
// it. Every other installer on the machine reads these definitions, so any
// edit of them (a dropped ON DELETE, a changed trigger message) must fail
// here first.
#include <sqlite3.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/teskdb/testdb.h"

namespace {

// A version-1 file as an earlier release wrote it, one statement a line.
const char kVersion1File[] = R"fixture(
CREATE TABLE pcd_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) );
CREATE TABLE vorn_payload ( payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, PRIMARY KEY (payloadID) );
CREATE TABLE vorn_collection ( collectionID TEXT NOT NULL, collectionPayloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID) ON DELETE RESTRICT, tsInstalled INT, tsModified INT, PRIMARY KEY (collectionID) );
CREATE TABLE vorn_collection_payload ( collectionID TEXT NOT NULL REFERENCES vorn_collection (collectionID) ON DELETE CASCADE, payloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID) ON DELETE RESTRICT, installState INT NOT NULL DEFAULT 0, tsInstalled INTEGER, PRIMARY KEY (collectionID, payloadID) );
CREATE TABLE vorn_payload_constraint ( payloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID) ON DELETE CASCADE, payloadIDb TEXT NOT NULL, constraintType INTEGER NOT NULL, PRIMARY KEY (payloadID, payloadIDb, constraintType) );
CREATE TABLE collection_data ( collectionID TEXT NOT NULL REFERENCES vorn_collection (collectionID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (collectionID, domain, key) );
CREATE TABLE payload_data ( payloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (payloadID, domain, key) );
CREATE TABLE upgraded_payloads ( payloadIDOriginal TEXT NOT NULL REFERENCES vorn_payload (payloadID), payloadIDUpgraded TEXT NOT NULL REFERENCES vorn_payload (payloadID), PRIMARY KEY (payloadIDOriginal) );
CREATE TRIGGER ctd_vorn_payload BEFORE DELETE ON vorn_payload FOR EACH ROW BEGIN DELETE FROM vorn_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM vorn_payload_constraint WHERE payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDOriginal = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = OLD.payloadID; END;
CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; END;
CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; END;
CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;
CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;
CREATE TRIGGER ctd_vorn_collection BEFORE DELETE ON vorn_collection FOR EACH ROW BEGIN DELETE FROM vorn_collection_payload WHERE collectionID = OLD.collectionID; DELETE FROM collection_data WHERE collectionID = OLD.collectionID; END;
CREATE TRIGGER cti_vorn_collection_payload BEFORE INSERT ON vorn_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_vorn_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'cti_vorn_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;
CREATE TRIGGER ctu_vorn_collection_payload BEFORE UPDATE ON vorn_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_vorn_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'ctu_vorn_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;
CREATE TRIGGER ctd_vorn_collection_payload BEFORE DELETE ON vorn_collection_payload FOR EACH ROW WHEN OLD.installState != 0 BEGIN SELECT RAISE(ABORT, 'ctd_vorn_collection_payload: Payload must be marked as uninstalled before removing'); END;
CREATE TRIGGER cti_vorn_payload_constraint BEFORE INSERT ON vorn_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_vorn_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;
CREATE TRIGGER ctu_vorn_payload_constraint BEFORE UPDATE ON vorn_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_vorn_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END;
INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 1);
INSERT INTO pcd_meta (key, value) VALUES ('schema_compatibility_version', 1);
)fixture";

// What version 2 added to such a file.
const char kVersion2Additions[] = R"fixture(
UPDATE pcd_meta SET value = 2 WHERE key = 'schema_version';
CREATE TRIGGER insert_upgraded_payloads AFTER INSERT ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END;
CREATE TRIGGER update_upgraded_payloads AFTER UPDATE ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END;
)fixture";

// The rows of sqlite_master in a current file, in the order of their rowid,
// as "type|name|tbl_name|sql" (NULL for the keys' automatic indexes).
const char kCurrentMaster[] = R"fixture(
table|pcd_meta|pcd_meta|CREATE TABLE pcd_meta ( key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (key) )
index|sqlite_autoindex_pcd_meta_1|pcd_meta|NULL
table|vorn_payload|vorn_payload|CREATE TABLE vorn_payload ( payloadID TEXT NOT NULL, productFamily TEXT NOT NULL, productName TEXT NOT NULL, version TEXT NOT NULL, signature TEXT NOT NULL, PRIMARY KEY (payloadID) )
index|sqlite_autoindex_vorn_payload_1|vorn_payload|NULL
table|vorn_collection|vorn_collection|CREATE TABLE vorn_collection ( collectionID TEXT NOT NULL, collectionPayloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID) ON DELETE RESTRICT, tsInstalled INT, tsModified INT, PRIMARY KEY (collectionID) )
index|sqlite_autoindex_vorn_collection_1|vorn_collection|NULL
table|vorn_collection_payload|vorn_collection_payload|CREATE TABLE vorn_collection_payload ( collectionID TEXT NOT NULL REFERENCES vorn_collection (collectionID) ON DELETE CASCADE, payloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID) ON DELETE RESTRICT, installState INT NOT NULL DEFAULT 0, tsInstalled INTEGER, PRIMARY KEY (collectionID, payloadID) )
index|sqlite_autoindex_vorn_collection_payload_1|vorn_collection_payload|NULL
table|vorn_payload_constraint|vorn_payload_constraint|CREATE TABLE vorn_payload_constraint ( payloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID) ON DELETE CASCADE, payloadIDb TEXT NOT NULL, constraintType INTEGER NOT NULL, PRIMARY KEY (payloadID, payloadIDb, constraintType) )
index|sqlite_autoindex_vorn_payload_constraint_1|vorn_payload_constraint|NULL
table|collection_data|collection_data|CREATE TABLE collection_data ( collectionID TEXT NOT NULL REFERENCES vorn_collection (collectionID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (collectionID, domain, key) )
index|sqlite_autoindex_collection_data_1|collection_data|NULL
table|payload_data|payload_data|CREATE TABLE payload_data ( payloadID TEXT NOT NULL REFERENCES vorn_payload (payloadID), domain TEXT NOT NULL, key TEXT NOT NULL, value TEXT, PRIMARY KEY (payloadID, domain, key) )
index|sqlite_autoindex_payload_data_1|payload_data|NULL
table|upgraded_payloads|upgraded_payloads|CREATE TABLE upgraded_payloads ( payloadIDOriginal TEXT NOT NULL REFERENCES vorn_payload (payloadID), payloadIDUpgraded TEXT NOT NULL REFERENCES vorn_payload (payloadID), PRIMARY KEY (payloadIDOriginal) )
index|sqlite_autoindex_upgraded_payloads_1|upgraded_payloads|NULL
trigger|ctd_vorn_payload|vorn_payload|CREATE TRIGGER ctd_vorn_payload BEFORE DELETE ON vorn_payload FOR EACH ROW BEGIN DELETE FROM vorn_collection_payload WHERE payloadID = OLD.payloadID; DELETE FROM vorn_payload_constraint WHERE payloadID = OLD.payloadID; DELETE FROM payload_data WHERE payloadID = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDOriginal = OLD.payloadID; DELETE FROM upgraded_payloads WHERE payloadIDUpgraded = OLD.payloadID; END
trigger|cti_collection_data|collection_data|CREATE TRIGGER cti_collection_data BEFORE INSERT ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; END
trigger|ctu_collection_data|collection_data|CREATE TRIGGER ctu_collection_data BEFORE UPDATE ON collection_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_collection_data: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; END
trigger|cti_payload_data|payload_data|CREATE TRIGGER cti_payload_data BEFORE INSERT ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END
trigger|ctu_payload_data|payload_data|CREATE TRIGGER ctu_payload_data BEFORE UPDATE ON payload_data FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_payload_data: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END
trigger|ctd_vorn_collection|vorn_collection|CREATE TRIGGER ctd_vorn_collection BEFORE DELETE ON vorn_collection FOR EACH ROW BEGIN DELETE FROM vorn_collection_payload WHERE collectionID = OLD.collectionID; DELETE FROM collection_data WHERE collectionID = OLD.collectionID; END
trigger|cti_vorn_collection_payload|vorn_collection_payload|CREATE TRIGGER cti_vorn_collection_payload BEFORE INSERT ON vorn_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_vorn_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'cti_vorn_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END
trigger|ctu_vorn_collection_payload|vorn_collection_payload|CREATE TRIGGER ctu_vorn_collection_payload BEFORE UPDATE ON vorn_collection_payload FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_vorn_collection_payload: collectionID is invalid.') WHERE (SELECT collectionID FROM vorn_collection WHERE collectionID = NEW.collectionID) IS NULL; SELECT RAISE(ABORT, 'ctu_vorn_collection_payload: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END
trigger|ctd_vorn_collection_payload|vorn_collection_payload|CREATE TRIGGER ctd_vorn_collection_payload BEFORE DELETE ON vorn_collection_payload FOR EACH ROW WHEN OLD.installState != 0 BEGIN SELECT RAISE(ABORT, 'ctd_vorn_collection_payload: Payload must be marked as uninstalled before removing'); END
trigger|cti_vorn_payload_constraint|vorn_payload_constraint|CREATE TRIGGER cti_vorn_payload_constraint BEFORE INSERT ON vorn_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'cti_vorn_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END
trigger|ctu_vorn_payload_constraint|vorn_payload_constraint|CREATE TRIGGER ctu_vorn_payload_constraint BEFORE UPDATE ON vorn_payload_constraint FOR EACH ROW BEGIN SELECT RAISE(ABORT, 'ctu_vorn_payload_constraint: payloadID is invalid.') WHERE (SELECT payloadID FROM vorn_payload WHERE payloadID = NEW.payloadID) IS NULL; END
trigger|insert_upgraded_payloads|upgraded_payloads|CREATE TRIGGER insert_upgraded_payloads AFTER INSERT ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END
trigger|update_upgraded_payloads|upgraded_payloads|CREATE TRIGGER update_upgraded_payloads AFTER UPDATE ON upgraded_payloads FOR EACH ROW WHEN NEW.payloadIDUpgraded IN (SELECT payloadIDOriginal FROM upgraded_payloads) BEGIN UPDATE upgraded_payloads SET payloadIDUpgraded = (SELECT DISTINCT payloadIDUpgraded FROM upgraded_payloads WHERE payloadIDOriginal = NEW.payloadIDUpgraded) WHERE payloadIDOriginal = NEW.payloadIDOriginal; END
index|idx_vorn_collection_payload_payloadID|vorn_collection_payload|CREATE INDEX idx_vorn_collection_payload_payloadID ON vorn_collection_payload (payloadID)
index|idx_vorn_payload_constraint_payloadIDb|vorn_payload_constraint|CREATE INDEX idx_vorn_payload_constraint_payloadIDb ON vorn_payload_constraint (payloadIDb, constraintType)
index|idx_upgraded_payloads_payloadIDUpgraded|upgraded_payloads|CREATE INDEX idx_upgraded_payloads_payloadIDUpgraded ON upgraded_payloads (payloadIDUpgraded)
)fixture";

// The fixture's lines, without the empty first and last.
std::vector<std::string> Lines(const char* fixture) {
  std::vector<std::string> lines;
  std::istringstream in(fixture);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Master(const std::string& path) {
  return RawQuery(path,
                  "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER "
                  "BY rowid");
}

// Writes a file as an earlier release did, with a connection of the test's
// own: the statements of the fixtures, in one transaction.
void WriteOlderFile(const TestCommonFolder& common,
                    const std::vector<const char*>& fixtures) {
  ASSERT_TESK_OK(CreateFolderTree(common.TeskFolder()));
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK,
            sqlite3_open_v2(common.DatabasePath().c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr));
  std::string script = "BEGIN;";
  for (const char* fixture : fixtures) script += fixture;
  script += "COMMIT;";
  char* error = nullptr;
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(SQLITE_OK, rc) << message;
}

}  // namespace

TEST(StoredFormat, NewAndUpgradedFilesHoldExactlyTheFixture) {
  struct Case {
    const char* name;
    std::vector<const char*> olderFile;  // empty: a new file
    int olderVersion;
  };
  const Case cases[] = {
      {"new file", {}, 0},
      {"version 1 upgraded", {kVersion1File}, 1},
      {"version 2 upgraded", {kVersion1File, kVersion2Additions}, 2},
  };
  const std::vector<std::string> expected = Lines(kCurrentMaster);
  ASSERT_EQ(32u, expected.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCommonFolder common;
    const std::string path = common.DatabasePath();
    if (!c.olderFile.empty()) {
      WriteOlderFile(common, c.olderFile);
      ASSERT_EQ(std::vector<std::string>{std::to_string(c.olderVersion)},
                RawQuery(path,
                         "SELECT value FROM pcd_meta WHERE key = "
                         "'schema_version'"));
    }
    TeskSession* session = nullptr;
    ASSERT_TESK_OK(TeskOpenSession(&session, false));
    ASSERT_TESK_OK(TeskCloseSession(session));

    EXPECT_EQ(expected, Master(path));
    EXPECT_EQ((std::vector<std::string>{"schema_compatibility_version|1",
                                        "schema_version|3"}),
              RawQuery(path, "SELECT key, value FROM pcd_meta ORDER BY key"));
  }
}
