// The database helpers of the plug-in tests.
#include "tests/support/dbfixture.h"

#include <sqlite3.h>

#include <algorithm>

#include "platform/platform.h"
#include "teskdb/teskdb.h"

namespace {

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

std::vector<std::string> QueryRows(const std::string& databasePath,
                                   const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK) {
    std::string error = "error: cannot open " + databasePath;
    sqlite3_close(db);
    return {error};
  }
  sqlite3_busy_timeout(db, 2000);
  std::vector<std::string> rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) !=
      SQLITE_OK) {
    rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
  } else {
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) row += "|";
        const unsigned char* text = sqlite3_column_text(statement, i);
        row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
      }
      rows.push_back(row);
    }
    if (rc != SQLITE_DONE) {
      rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> CollectionRows(const std::string& databasePath) {
  return Sorted(QueryRows(databasePath,
                          "SELECT collectionID, collectionPayloadID FROM "
                          "vorn_collection"));
}

std::vector<std::string> MembershipRows(const std::string& databasePath) {
  return Sorted(QueryRows(databasePath,
                          "SELECT collectionID, payloadID, installState FROM "
                          "vorn_collection_payload"));
}

std::vector<std::string> PayloadRows(const std::string& databasePath) {
  return Sorted(QueryRows(databasePath,
                          "SELECT payloadID, productFamily, productName, "
                          "version, signature FROM vorn_payload"));
}

std::string DatabaseSnapshot(const std::string& databasePath) {
  std::string snapshot;
  for (const char* table : kDatabaseTables) {
    snapshot += std::string("[") + table + "]\n";
    for (const std::string& row : Sorted(
             QueryRows(databasePath, std::string("SELECT * FROM ") + table))) {
      snapshot += row + "\n";
    }
  }
  return snapshot;
}

bool AddMember(const std::string& collectionID, const std::string& payloadID,
               int installState, const std::vector<std::string>& conflicts) {
  TeskSession* session = nullptr;
  if (TeskOpenSession(&session, false) != TESK_OK) return false;
  bool ok = true;
  TeskCollectionInfo info;
  TeskResult r = TeskGetCollectionInfo(session, collectionID.c_str(), &info);
  if (r == TESK_NOT_FOUND) {
    r = TeskAddCollection(session, collectionID.c_str(),
                          ("{" + collectionID + "}").c_str());
  }
  ok = r == TESK_OK;
  std::vector<const char*> conflictList;
  for (const std::string& other : conflicts)
    conflictList.push_back(other.c_str());
  conflictList.push_back(nullptr);
  ok = ok && TeskAddPayloadToCollection(
                 session, collectionID.c_str(), payloadID.c_str(),
                 "OtherFamily", "OtherProduct", "2.0", "othersig",
                 conflictList.data(), nullptr) == TESK_OK;
  ok = ok &&
       TeskSetPayloadInstallState(session, collectionID.c_str(),
                                  payloadID.c_str(), installState) == TESK_OK;
  ok = ok && TeskCommit(session) == TESK_OK;
  if (!ok) TeskRollback(session);
  TeskCloseSession(session);
  return ok;
}

bool MakeDatabaseFolder(const std::string& databasePath) {
  return CreateFolderTree(databasePath) == TESK_OK;
}

bool MakeTooNewDatabase(const std::string& databasePath) {
  std::string folder;
  if (!GetParentFolder(databasePath, folder) ||
      CreateFolderTree(folder) != TESK_OK) {
    return false;
  }
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(databasePath.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK &&
            sqlite3_exec(db,
                         "CREATE TABLE pcd_meta ( key TEXT NOT NULL, value "
                         "TEXT NOT NULL, PRIMARY KEY (key) );"
                         "INSERT INTO pcd_meta VALUES ('schema_version', 4);"
                         "INSERT INTO pcd_meta VALUES "
                         "('schema_compatibility_version', 4);",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

OtherConnection::OtherConnection(const std::string& databasePath,
                                 const std::string& sql) {
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READWRITE,
                      nullptr) != SQLITE_OK) {
    return;
  }
  ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

OtherConnection::~OtherConnection() { End(); }

void OtherConnection::End() {
  if (db == nullptr) return;
  if (sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  db = nullptr;
}
