// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The connection to tesk.db: opening with the schema upgrade, the statement
// helpers with their implicit transaction, and the string arena that owns
// every string a query returns. Internal to the installer database library;
// its parts are defined in pcdopen.cpp (opening and closing),
// pcdschemaversions.cpp, pcdtransaction.cpp (the step's transaction),
// pcdstatement.cpp (the statement runner), pcdquery.cpp and pcdarena.cpp.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/defences.h"
#include "teskdb/teskdb.h"

struct sqlite3;
struct sqlite3_stmt;

// The schema-version table: entry v-1 is the null-terminated statement list
// of version v; the table ends with a null entry.
typedef const char* const* PcdStatementList;
extern const PcdStatementList kTeskSchemaVersions[];

// The number of versions in a schema-version table: the version to which a
// connection given that table brings a database. For kTeskSchemaVersions it
// is the one target version of this library.
int PcdTargetSchemaVersion(const PcdStatementList* schemaVersions);

// The keys of pcd_meta's rows of the file's schema version and of the lowest
// target version that may read and write it.
extern const char kPcdSchemaVersionKey[];
extern const char kPcdCompatibilityVersionKey[];

// The schema-version rule, for sessions and the tools alike: a file whose
// compatibility version is above the target of schemaVersions is refused.
bool PcdCompatibilityTooNew(int compatibilityVersion,
                            const PcdStatementList* schemaVersions);

// SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, without SQLite's header.
constexpr int kPcdOpenReadWriteCreate = 0x00000002 | 0x00000004;

// Why a connection or a session failed, where the public result alone does
// not tell: TESK_FAILED stands for several of these, and a code such as
// TESK_DB_ERROR may come from any stage of opening. The library's own
// reasons, for its tests and diagnostics; callers see only the TeskResult.
enum class PcdFailure {
  kNone,
  kNoSessionRecord,    // no memory for a session's record
  kNoDatabaseFolder,   // the database folder's path could not be formed
  kNoMemory,           // an allocation failed while opening
  kSpecialFile,        // a FIFO, socket or device has tesk.db's name
  kFolderInFilePlace,  // a folder has tesk.db's name
  kFolderCreation,     // the database folder could not be created
  kFileCheck,          // the folder or a file failed the checks before opening
  kOpenPath,           // no full path for SQLite (a missing folder, POSIX)
  kSqliteOpen,         // sqlite3_open_v2 failed
  kSchemaVersionRead,  // schema_version could not be read
  kCompatibilityRead,  // schema_compatibility_version could not be read
  kSchemaTooNew,       // the file needs a newer library
  kSchemaUpgrade,      // a schema version could not be applied
  kOpeningTransaction, // a transaction left by opening could not be ended
  kNotOpen,            // the connection is closed or was never opened
  kTransactionLost,    // the step's transaction ended without this library
  kFileMoved,          // tesk.db was renamed over or deleted while open
};

// How a connection opens. The defaults are the session's: the library's
// schema table, the schema checked and upgraded, the folder made ours and
// given its access rights, read-write with creation.
struct PcdOpenOptions {
  const PcdStatementList* schemaVersions = kTeskSchemaVersions;
  // True: no access rights are set, and the folder and its files are only
  // checked before the first open, never repaired.
  bool skipFolderAccess = false;
  // True: opening reads the schema version and upgrades the schema.
  bool checkSchema = true;
  // SQLite open flags for sqlite3_open_v2.
  int openFlags = kPcdOpenReadWriteCreate;
  // The work and result bounds of the connection.
  PcdWorkBounds bounds = PcdDefaultWorkBounds();
};

class PcdDatabase {
 public:
  // Opens the database; the outcome is in openStatus() (0 when usable).
  PcdDatabase(const std::string& folder, const std::string& fileName,
              const PcdOpenOptions& options);
  ~PcdDatabase();

  PcdDatabase(const PcdDatabase&) = delete;
  PcdDatabase& operator=(const PcdDatabase&) = delete;

  // 1: not open; 0: open; otherwise the result with which opening failed.
  TeskResult openStatus() const { return openStatus_; }
  // The SQLite connection while open, else null.
  sqlite3* connection() const { return connection_; }
  // What the checks before the first open refused, and the file (empty for
  // the folder); kNone when they passed or did not run.
  TeskFileProblem fileProblem() const { return fileProblem_; }
  const std::string& problemFile() const { return problemFile_; }
  // The reason of the latest failure that the connection recorded (kNone
  // when opening succeeded and nothing failed since).
  PcdFailure failure() const { return failure_; }
  // True while the file may hold a change of this connection that no flush
  // has followed yet: a commit (the schema versions' included), the file's
  // creation by opening, or a journal that opening met. Commit flushes only
  // then.
  bool flushPending() const { return unflushed_; }

  TeskResult Close();
  // Commits the open transaction, if any; once committed, flushes the file
  // (FlushFile) when flushPending, and TESK_OK whatever the flush gave (a
  // failed flush stays pending). A failed COMMIT is returned, with the
  // transaction left open and nothing flushed; so is TESK_IO_ERROR for a
  // commit into a file that lost the database's name (FileMoved).
  TeskResult Commit();
  TeskResult Rollback();
  // Begins a step's transaction with "BEGIN IMMEDIATE": the write lock is
  // taken (waiting up to the busy timeout) before the step reads anything.
  // TESK_OK also when a transaction is open already. A file that is no
  // longer at the database's name (FileMoved) ends the transaction again,
  // with TESK_IO_ERROR.
  TeskResult BeginStep();
  // Applies one version in one transaction. When commitFailed is given it
  // tells a failed COMMIT (rolled back) from a failed statement.
  TeskResult ApplySchemaVersion(int version, bool* commitFailed = nullptr);
  // True when the file's committed schema_version is at least version; false
  // inside a transaction.
  bool SchemaVersionApplied(int version);
  // Looks pcd_meta up in sqlite_master: TESK_NOT_FOUND when the file has no
  // such table (a new, empty file).
  TeskResult FindMetaTable();
  // TESK_OK while the step's transaction stands; TESK_FAILED once it ended
  // without this library's COMMIT or ROLLBACK (SQLite rolls back after some
  // I/O errors, a full disk, no memory or RAISE(ROLLBACK)) or a ROLLBACK
  // failed. Every statement and Commit then fail with it until Rollback.
  TeskResult CheckTransaction();

  // Formats and compiles one statement; outside a transaction, one that
  // SQLite does not call read-only then opens the implicit transaction. On
  // success stores the statement (possibly null for a text without SQL) in
  // *statement.
  TeskResult Prepare(sqlite3_stmt** statement, const char* format,
                     va_list arguments);

  // The clock of the connection's work bounds: each statement that Prepare
  // compiles starts its bound, and so must any statement run without it.
  PcdWorkClock& workClock() { return clock_; }
  const PcdWorkClock& workClock() const { return clock_; }

  // Returns a new arena block of size bytes, or null (also once the
  // connection's results would pass their bound).
  void* AllocString(size_t size);
  // Copies text, with its terminating zero, into a new arena block; null
  // without memory.
  char* CopyString(const char* text);

 private:
  // The three stages of opening: the connection itself (after the checks
  // before the first open), the versions that the file records, and the
  // upgrade to the target version.
  TeskResult Open(int openFlags);
  TeskResult OpenConnection(int openFlags);
  TeskResult ReadVersions(int& current, int& compatible);
  TeskResult Upgrade(int current);
  // The checks before the first open; with create (a session, or a
  // connection that may create the file) the folder of a new file is made
  // first.
  TeskResult PrepareFiles(bool create);
  // Ends a transaction that opening left open; TESK_FAILED when it stays.
  TeskResult EndOpeningTransaction();
  // Runs "COMMIT"; TESK_OK also when it failed but SQLite had made the
  // transaction durable (a lock call failing after the journal was deleted).
  TeskResult RunCommit();
  // True once the database's name no longer leads to the file that the
  // connection opened (another file renamed over it, or it was deleted):
  // what the connection writes then reaches a file that nobody will open
  // again. False where SQLite's file layer cannot tell (Windows, whose open
  // file cannot be renamed over or deleted).
  bool FileMoved();
  // Records reason for a result that is not TESK_OK, and returns the result.
  TeskResult Fail(PcdFailure reason, TeskResult result);
  // SQLite's commit hook: marks the flush pending.
  static int NoteCommit(void* database);

  TeskResult openStatus_;
  PcdFailure failure_;
  sqlite3* connection_;
  std::vector<void*> strings_;
  std::string folder_;
  std::string fileName_;
  const PcdStatementList* schemaVersions_;
  bool checkSchema_;
  // Whether opening makes the folder ours and repairs what it safely can
  // (a connection that sets access rights), or only checks.
  bool takeOwnership_;
  // True from the implicit BEGIN of Prepare, or BeginStep's, until Commit or
  // Rollback ends that transaction.
  bool transactionOpen_;
  // The step's transaction was lost (see CheckTransaction).
  bool transactionLost_;
  // See flushPending.
  bool unflushed_;
  TeskFileProblem fileProblem_;
  std::string problemFile_;
  TeskOpenFolder openFolder_;  // the folder as the checks opened it
  PcdWorkClock clock_;
};

// Runs a statement to its end.
TeskResult PcdExec(PcdDatabase* database, const char* format, ...);

// Stores every column of every row in *list as one null-terminated list of
// arena strings (an SQL NULL is a null entry). TESK_NOT_FOUND without rows.
// On failure *list holds the shared empty list, but for TESK_NO_MEMORY when
// the list's own block could not be allocated: then it is null.
TeskResult PcdQueryList(PcdDatabase* database, const char* const** list,
                        const char* format, ...);

// Stores the first column of the first row in *value (null for SQL NULL).
// TESK_NOT_FOUND without rows, *value null.
TeskResult PcdQueryValue(PcdDatabase* database, const char** value,
                         const char* format, ...);

// Releases a statement when the helper that made it returns.
struct PcdStatement {
  sqlite3_stmt* handle = nullptr;
  PcdStatement() = default;
  PcdStatement(const PcdStatement&) = delete;
  PcdStatement& operator=(const PcdStatement&) = delete;
  ~PcdStatement();
  // Finalizes now and returns the translated result (0 for no error). The
  // legacy interface reports the specific code only at finalization.
  TeskResult Finalize();
  // The statement ran into a schema that another connection had changed
  // since this one read it.
  bool SchemaChanged() const;
  int finalCode = 0;  // SQLITE_OK
};

// What a helper does with the statement that PcdRunStatement prepares for it.
class PcdStatementRun {
 public:
  // Called before each attempt.
  virtual void Reset() = 0;
  // Steps statement (null for a text without SQL) and returns the result;
  // PcdRunStatement finalizes it.
  virtual TeskResult Step(sqlite3_stmt* statement) = 0;
  // Called when finalizing failed; that failure is the attempt's result.
  virtual void Failed() {}

 protected:
  ~PcdStatementRun() = default;
};

// Formats and prepares the statement (PcdDatabase::Prepare), has run step
// it, and finalizes it. A statement that met a schema that another
// connection changed is run again under the library's one retry policy,
// formatted anew from a fresh copy of arguments; an attempt that fails
// without meeting such a change is the last. Returns the last attempt's
// result.
TeskResult PcdRunStatement(PcdDatabase* database, PcdStatementRun& run,
                           const char* format, va_list arguments);

// Looks up the pcd_meta row key and stores its value, read as PcdReadInt
// reads it, in *value: TESK_NOT_FOUND without the row, else the query's
// result. *isNull, when given, tells a NULL value (which reads as 0).
TeskResult PcdReadMetaNumber(PcdDatabase* database, const char* key, int* value,
                             bool* isNull = nullptr);

// Reads a number the way atoi does (blanks, sign, digits up to the first
// other character), clamped to the range of int; null reads as 0.
int PcdReadInt(const char* text);

// TeskOpenSession, which also stores in *failure (when given) the reason of
// a failure.
TeskResult PcdOpenSession(TeskSession** session, bool readOnly,
                          PcdFailure* failure);

// The record behind a TeskSession handle.
struct TeskSession {
  PcdDatabase* database;
};
