// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Database helpers of the tests: reading and changing tesk.db with a
// connection of the test's own, comparing whole contents, preparing rows
// through the database library, databases that cannot be opened, and a second
// connection that holds a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "teskdb/pcddatabase.h"

struct sqlite3;

// Whether a test's own connection reads and upgrades the schema on open.
enum class TestSchema { kUnchecked, kChecked };

// The options of a connection that a test opens beside the library's
// sessions: it sets no access rights and only checks the folder.
PcdOpenOptions TestOpenOptions(
    int openFlags, TestSchema schema,
    const PcdStatementList* schemaVersions = kTeskSchemaVersions);

// Every table of tesk.db, in the order in which snapshots list them.
inline constexpr const char* kDatabaseTables[] = {"pcd_meta",
                                                  "vorn_payload",
                                                  "vorn_collection",
                                                  "vorn_collection_payload",
                                                  "vorn_payload_constraint",
                                                  "collection_data",
                                                  "payload_data",
                                                  "upgraded_payloads"};

// The rows of a query on the file, read only, each as its columns joined by
// '|' (NULL as "NULL"), in the query's order. A failure adds one row
// "error: ..." after the rows read before it.
std::vector<std::string> QueryRows(const std::string& databasePath,
                                   const std::string& sql);

// Runs the statements on the file through a read-write connection of its own
// (no file is created) and returns the SQLite result code.
int RawExec(const std::string& path, const std::string& sql);

// Like RawExec, but returns SQLite's error message ("" on success).
std::string RawError(const std::string& path, const std::string& sql);

// Every row of the statements on the file, read-write, columns joined by '|',
// NULL as "NULL". A failure gives one row "ERROR: <message>" alone.
std::vector<std::string> RawQuery(const std::string& path,
                                  const std::string& sql);

// Every row of the seven data tables, each as "<table>: <row>", in a fixed
// order: two equal digests mean equal contents.
std::vector<std::string> DatabaseDigest(const std::string& path);

// The entries of a null-terminated list, up to its first null.
std::vector<std::string> Entries(const char* const* list);

// The same strings in sorted order, for lists without a defined order.
std::vector<std::string> Sorted(std::vector<std::string> values);

// "collectionID|collectionPayloadID" of every collection, sorted.
std::vector<std::string> CollectionRows(const std::string& databasePath);
// "collectionID|payloadID|installState" of every membership, sorted.
std::vector<std::string> MembershipRows(const std::string& databasePath);
// "payloadID|productFamily|productName|version|signature", sorted.
std::vector<std::string> PayloadRows(const std::string& databasePath);
// Every row of every table, timestamps included, as one text.
std::string DatabaseSnapshot(const std::string& databasePath);

// Sets the statement bound of the connections opened while it lives, so
// that a planted endless statement ends in a fraction of a second instead of
// the library's seconds; the bounds before it come back at its end.
class TestStatementBound {
 public:
  explicit TestStatementBound(int64_t statementMs)
      : saved_(PcdDefaultWorkBounds()) {
    PcdWorkBounds bounds = saved_;
    bounds.statementMs = statementMs;
    PcdSetDefaultWorkBounds(bounds);
  }
  ~TestStatementBound() { PcdSetDefaultWorkBounds(saved_); }
  TestStatementBound(const TestStatementBound&) = delete;
  TestStatementBound& operator=(const TestStatementBound&) = delete;

 private:
  PcdWorkBounds saved_;
};

// Through the library, in a session of its own that is committed: makes the
// payload a member of the collection (created with collectionPayloadID
// "{<collectionID>}" when missing) with installState 0 or 2. The payload
// declares a conflict with each of conflicts. False when a step failed.
bool AddMember(const std::string& collectionID, const std::string& payloadID,
               int installState,
               const std::vector<std::string>& conflicts = {});

// Makes the database of the test's common folder impossible to open: a
// folder named tesk.db, or a file whose schema_compatibility_version is 4,
// above every version that this library writes.
bool MakeDatabaseFolder(const std::string& databasePath);
bool MakeTooNewDatabase(const std::string& databasePath);

// A second connection to the file that runs statements (say "BEGIN;
// SELECT ...") and keeps the transaction that they open until it is ended or
// the object goes.
class OtherConnection {
 public:
  OtherConnection(const std::string& databasePath, const std::string& sql);
  ~OtherConnection();
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;

  // True when the file was opened and the statements ran.
  bool Ok() const { return ok; }
  // Ends the transaction with ROLLBACK and closes the connection.
  void End();

 private:
  sqlite3* db = nullptr;
  bool ok = false;
};
