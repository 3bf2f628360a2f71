// The connection to tesk.db: opening with the schema upgrade, the statement
// helpers with their implicit transaction, and the string arena that owns
// every string a query returns. Internal to the installer database library.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "teskdb/teskdb.h"

struct sqlite3;
struct sqlite3_stmt;

// The schema-version table: entry v-1 is the null-terminated statement list
// of version v; the table ends with a null entry.
typedef const char* const* PcdStatementList;
extern const PcdStatementList kTeskSchemaVersions[];

// The version to which this library's table brings a database. A connection
// takes its target from the table that it is given: the number of versions
// the table holds.
constexpr int kTeskTargetSchemaVersion = 3;

// The number of versions in a schema-version table.
int PcdTargetSchemaVersion(const PcdStatementList* schemaVersions);

class PcdDatabase {
 public:
  // Opens the database; the outcome is in openStatus (0 when usable).
  PcdDatabase(const std::string& folder, const std::string& fileName,
              const PcdStatementList* schemaVersions, bool writableByEveryone,
              bool skipFolderAccess, bool checkSchema, int openFlags);
  ~PcdDatabase();

  PcdDatabase(const PcdDatabase&) = delete;
  PcdDatabase& operator=(const PcdDatabase&) = delete;

  TeskResult Open(int openFlags);
  TeskResult Close();
  TeskResult Commit();
  TeskResult Rollback();
  TeskResult ApplySchemaVersion(int version);
  // True when the file's committed schema_version is at least version; false
  // inside a transaction.
  bool SchemaVersionApplied(int version);
  // Applies one version; commitFailed tells a failed COMMIT (rolled back)
  // from a failed statement.
  TeskResult ApplyVersion(int version, bool& commitFailed);
  // Looks pcd_meta up in sqlite_master: TESK_NOT_FOUND when the file has no
  // such table (a new, empty file).
  TeskResult FindMetaTable();

  // Formats and compiles one statement, first opening the implicit
  // transaction for a changing statement. On success stores the statement
  // (possibly null for a text without SQL) in *statement.
  TeskResult Prepare(sqlite3_stmt** statement, const char* format,
                     va_list arguments);

  // Returns a new arena block of size bytes, or null.
  void* AllocString(size_t size);

  // 1: not open; 0: open; otherwise the result with which opening failed.
  TeskResult openStatus;
  sqlite3* connection;
  std::vector<void*> strings;
  std::string folder;
  std::string fileName;
  const PcdStatementList* schemaVersions;
  bool checkSchema;
  // Whether opening makes the folder ours and repairs what it safely can
  // (a connection that sets access rights), or only checks.
  bool takeOwnership;
};

// Runs a statement to its end.
TeskResult PcdExec(PcdDatabase* database, const char* format, ...);

// Stores every column of every row in *list as one null-terminated list of
// arena strings (an SQL NULL is a null entry). TESK_NOT_FOUND without rows.
// On failure *list holds the shared empty list.
TeskResult PcdQueryList(PcdDatabase* database, const char* const** list,
                        const char* format, ...);

// Stores the first column of the first row in *value (null for SQL NULL).
// TESK_NOT_FOUND without rows, *value null.
TeskResult PcdQueryValue(PcdDatabase* database, const char** value,
                         const char* format, ...);

// Reads a number the way atoi does (blanks, sign, digits up to the first
// other character), clamped to the range of int; null reads as 0.
int PcdReadInt(const char* text);

// malloc for the arena's blocks (released with free).
void* PcdArenaAlloc(size_t size);

// The record behind a TeskSession handle.
struct TeskSession {
  PcdDatabase* database;
};
