// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The database helpers of the plug-in tests.
#include "tests/support/dbfixture.h"

#include <sqlite3.h>

#include <algorithm>

#include "platform/platform.h"
#include "teskdb/teskdb.h"

// Reads, changes and compares test databases through plain SQLite connections, apart from the code
// under test, and adds members through a Tesk session. The query helpers open a short-lived
// connection for each call, run the SQL and turn its rows into strings, with failures reported as
// strings too, so they show up in a comparison. The digest, snapshot and row helpers build on
// these and fix an order, so that two states can be compared directly. OtherConnection instead
// keeps its connection, and any transaction its SQL began, open until End or destruction.
PcdOpenOptions TestOpenOptions(int openFlags, TestSchema schema,
                               const PcdStatementList* schemaVersions) {
  PcdOpenOptions options;
  options.schemaVersions = schemaVersions;
  options.skipFolderAccess = true;
  options.checkSchema = schema == TestSchema::kChecked;
  options.openFlags = openFlags;
  return options;
}

namespace {

// One connection to an existing file, closed when it goes; it waits up to 2 s
// for another connection's lock.
struct RawConnection {
  sqlite3* db = nullptr;
  // Must stay declared after db: members are initialized in declaration order, and the open call
  // in rc's initializer stores the handle in db. The other way round, db's null initializer would
  // overwrite that handle.
  int rc;
  RawConnection(const std::string& path, int flags)
      : rc(sqlite3_open_v2(path.c_str(), &db, flags, nullptr)) {
    if (rc == SQLITE_OK) sqlite3_busy_timeout(db, 2000);
  }
  // Runs after a failed open too, since SQLite usually hands out a handle even then; closing null
  // does nothing.
  ~RawConnection() { sqlite3_close(db); }
  // A copy would close the same handle twice.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
};

// Callback of sqlite3_exec, called once per result row. Joins the columns with '|', so the values
// a, SQL null and 3 become "a|NULL|3". Returning anything but 0 would abort the statement.
int CollectRow(void* context, int columns, char** values, char**) {
  auto rows = static_cast<std::vector<std::string>*>(context);
  std::string row;
  for (int i = 0; i < columns; ++i) {
    if (i > 0) row += '|';
    row += values[i] != nullptr ? values[i] : "NULL";
  }
  rows->push_back(row);
  return 0;
}

// Runs the statements and appends their rows to *rows (rows may be null). On
// failure stores SQLite's message in *error and returns false.
bool ExecRows(const RawConnection& connection, const std::string& sql,
              std::vector<std::string>* rows, std::string* error) {
  // Without rows no callback is passed, yet the statements still run. On failure, rows collected
  // before the error stay in *rows, and the message is fetched while the connection is still open.
  if (sqlite3_exec(connection.db, sql.c_str(),
                   rows != nullptr ? CollectRow : nullptr, rows,
                   nullptr) == SQLITE_OK) {
    return true;
  }
  *error = sqlite3_errmsg(connection.db);
  return false;
}

}  // namespace

// The read-only open neither creates a missing file nor lets the SQL change it. If a statement
// fails midway, the error becomes the last entry after the rows already read.
std::vector<std::string> QueryRows(const std::string& databasePath,
                                   const std::string& sql) {
  RawConnection connection(databasePath, SQLITE_OPEN_READONLY);
  if (connection.rc != SQLITE_OK) return {"error: cannot open " + databasePath};
  std::vector<std::string> rows;
  std::string error;
  if (!ExecRows(connection, sql, &rows, &error))
    rows.push_back("error: " + error);
  return rows;
}

// Returns SQLite's result code, that of the open if it already failed.
int RawExec(const std::string& path, const std::string& sql) {
  RawConnection connection(path, SQLITE_OPEN_READWRITE);
  if (connection.rc != SQLITE_OK) return connection.rc;
  return sqlite3_exec(connection.db, sql.c_str(), nullptr, nullptr, nullptr);
}

// An empty result means that the statements succeeded.
std::string RawError(const std::string& path, const std::string& sql) {
  RawConnection connection(path, SQLITE_OPEN_READWRITE);
  if (connection.rc != SQLITE_OK) return "cannot open";
  std::string error;
  if (ExecRows(connection, sql, nullptr, &error)) return "";
  return error;
}

// Opens for writing, so the SQL may also change data. Unlike QueryRows, a failure discards the
// rows read so far and returns the error alone.
std::vector<std::string> RawQuery(const std::string& path,
                                  const std::string& sql) {
  RawConnection connection(path, SQLITE_OPEN_READWRITE);
  if (connection.rc != SQLITE_OK) return {"ERROR: cannot open"};
  std::vector<std::string> rows;
  std::string error;
  if (!ExecRows(connection, sql, &rows, &error)) return {"ERROR: " + error};
  return rows;
}

// Follows the table order of kDatabaseTables and sorts by the first two columns, so each table
// listed there needs at least two. A failed query appears as an entry "table: ERROR: ...".
std::vector<std::string> DatabaseDigest(const std::string& path) {
  std::vector<std::string> all;
  // The data tables: every table but pcd_meta, the schema's own entries.
  for (const char* table : kDatabaseTables) {
    if (std::string(table) == "pcd_meta") continue;
    for (const std::string& row : RawQuery(
             path, std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
      all.push_back(std::string(table) + ": " + row);
    }
  }
  return all;
}

// The list ends at its first null pointer; a null list gives no entries.
std::vector<std::string> Entries(const char* const* list) {
  std::vector<std::string> entries;
  for (size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
    entries.push_back(list[i]);
  }
  return entries;
}

// Compares as text, so "10" comes before "9".
std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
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

// Covers pcd_meta as well, unlike DatabaseDigest, and writes a "[table]" heading even for an empty
// table.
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

// Makes all its changes in one session and commits them together. A missing collection is added
// first, with its ID in braces as the second argument: "C1" gives "{C1}".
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
  // Holds the result of the lookup, or of the add if the collection was not found; any other error
  // skips the steps below.
  ok = r == TESK_OK;
  std::vector<const char*> conflictList;
  for (const std::string& other : conflicts)
    conflictList.push_back(other.c_str());
  // The null ends the list. The other pointers refer to the strings in conflicts, which outlive
  // the call.
  conflictList.push_back(nullptr);
  ok = ok && TeskAddPayloadToCollection(
                 session, collectionID.c_str(), payloadID.c_str(),
                 "OtherFamily", "OtherProduct", "2.0", "othersig",
                 conflictList.data(), nullptr) == TESK_OK;
  ok = ok &&
       TeskSetPayloadInstallState(session, collectionID.c_str(),
                                  payloadID.c_str(), installState) == TESK_OK;
  ok = ok && TeskCommit(session) == TESK_OK;
  // Also reached when the commit itself failed.
  if (!ok) TeskRollback(session);
  TeskCloseSession(session);
  return ok;
}

// Passes the database path itself, not its parent as MakeTooNewDatabase does, so a folder stands
// where the file would be.
bool MakeDatabaseFolder(const std::string& databasePath) {
  return CreateFolderTree(databasePath) == TESK_OK;
}

// The parent folder comes first because SQLite creates a missing file but no folders. Fails if
// pcd_meta already exists.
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
  // After a failed open, End still closes whatever handle was stored.
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READWRITE,
                      nullptr) != SQLITE_OK) {
    return;
  }
  ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

OtherConnection::~OtherConnection() { End(); }

void OtherConnection::End() {
  if (db == nullptr) return;
  // Autocommit is 0 while a transaction is open, as after a BEGIN in the constructor's SQL; its
  // changes are undone and its locks released.
  if (sqlite3_get_autocommit(db) == 0) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  // Makes a second End, such as the destructor's, do nothing.
  db = nullptr;
}
