// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The connection to tesk.db: finding or creating its folder, opening it,
// bringing its schema to the target version, running statements with the
// implicit transaction, and the string arena.
#include "teskdb/pcddatabase.h"

#include <sqlite3.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "teskdb/teskquery.h"

namespace {

// How often PcdQueryList steps a statement again after SQLITE_ERROR.
constexpr int kQueryRetries = 3;

// How often an attempt runs again after meeting a schema that another
// connection changed. The schema changes only when a file is created or
// upgraded, at most once per version.
constexpr int kSchemaRetries = 4;

// The one retry policy for a schema that another connection changed while
// this one worked (another installer creating or upgrading the file): the
// attempt runs again, up to kSchemaRetries more times, while changed(result)
// says that it met such a change. SQLite reads the schema again for the next
// attempt.
template <typename Attempt, typename Changed>
TeskResult RetryAfterSchemaChange(Attempt attempt, Changed changed) {
  TeskResult r = attempt();
  for (int retry = 0; retry < kSchemaRetries && changed(r); ++retry) {
    r = attempt();
  }
  return r;
}

static_assert(kPcdOpenReadWriteCreate ==
                  (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
              "the default open flags are SQLite's");

const char* const kEmptyList[] = {nullptr};
const char kEmptyString[] = "";

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

const char kPcdSchemaVersionKey[] = "schema_version";
const char kPcdCompatibilityVersionKey[] = "schema_compatibility_version";

bool PcdCompatibilityTooNew(int compatibilityVersion,
                            const PcdStatementList* schemaVersions) {
  return compatibilityVersion > PcdTargetSchemaVersion(schemaVersions);
}

TeskResult PcdReadMetaNumber(PcdDatabase* database, const char* key, int* value,
                             bool* isNull) {
  if (value == nullptr || key == nullptr) return TESK_INVALID_ARGUMENT;
  const char* text = nullptr;
  TeskResult r = PcdQueryValue(
      database, &text, "SELECT value FROM pcd_meta WHERE key = '%q'", key);
  if (r != TESK_OK) return r;
  if (isNull != nullptr) *isNull = text == nullptr;
  *value = PcdReadInt(text);
  return TESK_OK;
}

int PcdTargetSchemaVersion(const PcdStatementList* schemaVersions) {
  int versions = 0;
  while (schemaVersions != nullptr && schemaVersions[versions] != nullptr) {
    ++versions;
  }
  return versions;
}

int PcdReadInt(const char* text) {
  if (text == nullptr) return 0;
  // Leading blanks, an optional sign, then decimal digits up to the first
  // other character, as atoi reads them; a value beyond the range of int is
  // clamped to its end instead of overflowing.
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value >= limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

PcdDatabase::PcdDatabase(const std::string& folder,
                         const std::string& fileName,
                         const PcdOpenOptions& options)
    : openStatus_(TESK_FAILED),
      failure_(PcdFailure::kNone),
      connection_(nullptr),
      folder_(folder),
      fileName_(fileName),
      schemaVersions_(options.schemaVersions),
      checkSchema_(options.checkSchema),
      takeOwnership_(!options.skipFolderAccess),
      transactionOpen_(false),
      transactionLost_(false),
      fileProblem_(TeskFileProblem::kNone) {
  // Nothing may leave the constructor once the file is open: an allocation
  // that fails (forming a path, converting it for the system) closes the
  // connection and leaves TESK_NO_MEMORY as the outcome.
  clock_.Start(options.bounds);
  try {
    openStatus_ = Open(options.openFlags);
    // Access rights are set only once the file is open and its schema
    // current.
    if (openStatus_ == TESK_OK && !options.skipFolderAccess) {
      // The database and its rollback journal are the library's own files.
      // The checks before the open have judged the folder already; a failure
      // here leaves it as they passed it.
      static_cast<void>(SetFolderAccess(folder_, options.writableByEveryone,
                                        {fileName_, fileName_ + "-journal"}));
    }
  } catch (...) {
    if (connection_ != nullptr) sqlite3_close(connection_);
    connection_ = nullptr;
    openStatus_ = Fail(PcdFailure::kNoMemory, TESK_NO_MEMORY);
  }
}

PcdDatabase::~PcdDatabase() {
  Close();
  for (void* block : strings_) std::free(block);
}

TeskResult PcdDatabase::Open(int openFlags) {
  TeskResult r = OpenConnection(openFlags);
  if (r != TESK_OK || !checkSchema_) return r;
  int current = 0;
  int compatible = 0;
  r = ReadVersions(current, compatible);
  if (r == TESK_OK && PcdCompatibilityTooNew(compatible, schemaVersions_)) {
    r = Fail(PcdFailure::kSchemaTooNew, TESK_SCHEMA_TOO_NEW);
  }
  if (r == TESK_OK) r = Upgrade(current);
  // A connection that failed past its open is closed again.
  if (r != TESK_OK) Close();
  return r;
}

TeskResult PcdDatabase::PrepareFiles(bool create) {
  std::string path;
  if (!JoinPath(folder_, fileName_, path)) return TESK_INVALID_ARGUMENT;

  // A FIFO, a socket or a device in the file's place is refused before SQLite
  // opens it: a read-only open of a FIFO waits for a writer for ever, and a
  // device is no place for the machine's records.
  if (TeskIsSpecialFile(path))
    return Fail(PcdFailure::kSpecialFile, TESK_FAILED);
  if (!IsExistingFile(path)) {
    // Something that is not a file has the name. Asked as "is it a folder"
    // rather than "does it exist": a file that another installer creates
    // between the two questions is simply opened below.
    if (IsDirectory(path)) {
      return Fail(PcdFailure::kFolderInFilePlace, TESK_FAILED);
    }
    // Without create SQLite fails on the missing file, and nothing is made.
    if (create) {
      TeskResult r = CreateFolderTree(folder_);
      if (r != TESK_OK) return Fail(PcdFailure::kFolderCreation, r);
    }
  }

  // Before SQLite opens anything: the folder made ours (for a connection
  // that sets access rights) and every file that SQLite may open in it
  // checked. SQLite follows a link or second name at a side file, and as
  // root gives a journal to the owner of tesk.db: either would change a file
  // outside the folder.
  return Fail(
      PcdFailure::kFileCheck,
      TeskPrepareDatabaseFiles(folder_, TeskDatabaseFileNames(fileName_),
                               takeOwnership_, &fileProblem_, &problemFile_));
}

TeskResult PcdDatabase::OpenConnection(int openFlags) {
  // A reader (read-only, setting no access rights) creates nothing.
  TeskResult prepared =
      PrepareFiles(takeOwnership_ || (openFlags & SQLITE_OPEN_CREATE) != 0);
  if (prepared != TESK_OK) return prepared;

  // SQLite gets a full path, which it never reads as a URI (a relative
  // folder "file:x" would otherwise name another file than the one checked
  // above), and SQLITE_OPEN_URI is never passed on. SQLITE_OPEN_NOFOLLOW
  // refuses a tesk.db that is a symbolic link: it may point at another
  // program's file, or nowhere, where SQLite would create one.
  std::string openPath;
  if (!TeskGetDatabaseOpenPath(folder_, fileName_, openPath)) {
    return Fail(PcdFailure::kOpenPath, TeskResultFromSqlite(SQLITE_CANTOPEN));
  }
  int flags = (openFlags & ~SQLITE_OPEN_URI) | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(openPath.c_str(), &connection_, flags, nullptr);
  // The file may be hostile: its triggers and views run under the defences
  // and the work bounds from the first statement on, the schema's own reads
  // included.
  TeskResult defended =
      rc == SQLITE_OK ? PcdApplyDefences(connection_, &clock_) : TESK_OK;
  if (rc != SQLITE_OK || defended != TESK_OK) {
    sqlite3_close(connection_);
    connection_ = nullptr;
    return Fail(PcdFailure::kSqliteOpen,
                rc != SQLITE_OK ? TeskResultFromSqlite(rc) : defended);
  }
  openStatus_ = TESK_OK;
  return TESK_OK;
}

TeskResult PcdDatabase::ReadVersions(int& current, int& compatible) {
  int version = 0;
  // Only a file without pcd_meta is a new one (version 0); its read fails
  // with TESK_DB_ERROR ("no such table"). A table that is there when looked
  // up was just made by another opener giving the new file its schema: a
  // schema change, asked again as any other. Any other failed read (a lock
  // held past the timeout, an I/O error, a damaged file) would skip the
  // compatibility check, so the open fails with it.
  bool newFile = false;
  TeskResult r = RetryAfterSchemaChange(
      [&] { return PcdReadMetaNumber(this, kPcdSchemaVersionKey, &version); },
      [&](TeskResult result) {
        if (result != TESK_DB_ERROR) return false;
        TeskResult table = FindMetaTable();
        newFile = table == TESK_NOT_FOUND;
        return table == TESK_OK;
      });
  if (r != TESK_OK && r != TESK_NOT_FOUND && !newFile) {
    return Fail(PcdFailure::kSchemaVersionRead, r);
  }
  // A new file, or one without the row: version 0.
  if (r != TESK_OK) return TESK_OK;
  current = version;
  // Busy, an I/O error, a damaged file: the compatibility is unknown. A file
  // without the row (TESK_NOT_FOUND) is refused at every version, before
  // anything is applied to it: upgraded, it would still lack the row, and
  // every later open would refuse the record just made.
  r = PcdReadMetaNumber(this, kPcdCompatibilityVersionKey, &compatible);
  if (r != TESK_OK) return Fail(PcdFailure::kCompatibilityRead, r);
  return TESK_OK;
}

TeskResult PcdDatabase::Upgrade(int current) {
  const int target = PcdTargetSchemaVersion(schemaVersions_);
  // A version above the target is treated as current (nothing to apply).
  if (current >= target) return TESK_OK;
  const int first = current + 1;
  for (int v = first; v <= target; ++v) {
    bool commitFailed = false;
    TeskResult r = ApplySchemaVersion(v, &commitFailed);
    // Another installer opening the new file at the same time may have
    // applied this version between ours: then the file is where it should
    // be, and the version failed only because it was there already.
    if (r == TESK_OK || SchemaVersionApplied(v)) continue;
    // A version whose BEGIN or statement fails is not applied. The first
    // pending one leaves the file at the version it had, and the connection
    // usable at that version. A COMMIT that failed (a lock held past the
    // timeout) fails the open.
    if (v == first && !commitFailed) break;
    return Fail(PcdFailure::kSchemaUpgrade, r);
  }
  return EndOpeningTransaction();
}

TeskResult PcdDatabase::EndOpeningTransaction() {
  // No session starts inside a transaction left over from opening.
  if (sqlite3_get_autocommit(connection_) != 0) return TESK_OK;
  PcdExec(this, "ROLLBACK");
  return sqlite3_get_autocommit(connection_) != 0
             ? TESK_OK
             : Fail(PcdFailure::kOpeningTransaction, TESK_FAILED);
}

TeskResult PcdDatabase::Fail(PcdFailure reason, TeskResult result) {
  if (result != TESK_OK) failure_ = reason;
  return result;
}

TeskResult PcdDatabase::FindMetaTable() {
  const char* value = nullptr;
  return PcdQueryValue(this, &value,
                       "SELECT name FROM sqlite_master WHERE type = 'table' "
                       "AND name = 'pcd_meta'");
}

bool PcdDatabase::SchemaVersionApplied(int version) {
  // Only committed state counts: inside a transaction the read would see
  // this connection's own uncommitted rows.
  if (connection_ == nullptr || sqlite3_get_autocommit(connection_) == 0) {
    return false;
  }
  int applied = 0;
  return PcdReadMetaNumber(this, kPcdSchemaVersionKey, &applied) == TESK_OK &&
         applied >= version;
}

TeskResult PcdDatabase::ApplySchemaVersion(int version, bool* commitFailed) {
  if (commitFailed != nullptr) *commitFailed = false;
  if (connection_ == nullptr) return Fail(PcdFailure::kNotOpen, TESK_FAILED);
  if (version < 1) return TESK_INVALID_ARGUMENT;
  for (int i = 0; i < version; ++i) {
    if (schemaVersions_[i] == nullptr) return TESK_NO_SCHEMA_VERSION;
  }
  PcdStatementList statements = schemaVersions_[version - 1];

  // Without its BEGIN each statement would commit by itself, and a failure
  // midway would leave a part of the version in the file.
  TeskResult r = PcdExec(this, "BEGIN");
  if (r != TESK_OK) return r;
  for (int i = 0; statements[i] != nullptr; ++i) {
    r = PcdExec(this, statements[i]);
    if (r != TESK_OK) {
      PcdExec(this, "ROLLBACK");
      return r;
    }
  }
  r = RunCommit();
  if (r != TESK_OK) {
    // SQLite keeps the transaction open after a failed COMMIT; the version
    // is undone so that no later statement runs inside it.
    if (commitFailed != nullptr) *commitFailed = true;
    PcdExec(this, "ROLLBACK");
  }
  return r;
}

TeskResult PcdDatabase::Prepare(sqlite3_stmt** statement, const char* format,
                                va_list arguments) {
  char* text = sqlite3_vmprintf(format, arguments);
  if (text == nullptr) return TESK_NO_MEMORY;

  if (openStatus_ != TESK_OK) {
    bool isSelect = StartsWith(text, "SELECT");
    sqlite3_free(text);
    return isSelect ? TESK_NOT_FOUND : Fail(PcdFailure::kNotOpen, openStatus_);
  }

  TeskResult standing = CheckTransaction();
  if (standing != TESK_OK) {
    sqlite3_free(text);
    return standing;
  }

  clock_.StartStatement();
  int rc =
      sqlite3_prepare(connection_, text, static_cast<int>(std::strlen(text)),
                      statement, nullptr);
  sqlite3_free(text);
  if (rc != SQLITE_OK) {
    *statement = nullptr;
    return TeskResultFromSqlite(rc);
  }

  // Outside a transaction, a statement that can change the file (as SQLite
  // itself judges it, whatever its spelling) opens the implicit one. BEGIN,
  // COMMIT and ROLLBACK count as read-only, so this never recurses; "BEGIN
  // IMMEDIATE" does not, and BeginStep runs it without Prepare.
  if (*statement != nullptr && sqlite3_get_autocommit(connection_) != 0 &&
      !sqlite3_stmt_readonly(*statement)) {
    TeskResult r = PcdExec(this, "BEGIN");
    if (r == TESK_OK) {
      transactionOpen_ = true;
      if (FileMoved()) {
        Rollback();
        r = Fail(PcdFailure::kFileMoved, TESK_IO_ERROR);
      }
    }
    if (r != TESK_OK) {
      sqlite3_finalize(*statement);
      *statement = nullptr;
      return r;
    }
  }
  return TESK_OK;
}

TeskResult PcdDatabase::BeginStep() {
  if (openStatus_ != TESK_OK) return openStatus_;
  TeskResult standing = CheckTransaction();
  if (standing != TESK_OK) return standing;
  // A step that goes on (a second Execute before its commit) stays in the
  // transaction that it began.
  if (sqlite3_get_autocommit(connection_) == 0) return TESK_OK;
  clock_.StartStatement();
  int rc = sqlite3_exec(connection_, "BEGIN IMMEDIATE", nullptr, nullptr,
                        nullptr);
  if (rc != SQLITE_OK) return TeskResultFromSqlite(rc);
  transactionOpen_ = true;
  // Asked once the write lock is held, before the step reads anything: a
  // file that lost its name before the step began is never changed. A
  // rename from here on shows at the commit, which asks again.
  if (FileMoved()) {
    Rollback();
    return Fail(PcdFailure::kFileMoved, TESK_IO_ERROR);
  }
  return TESK_OK;
}

bool PcdDatabase::FileMoved() {
  // SQLite compares the file that its handle holds with the one at the name
  // it opened (a stat of the name). Another program may replace tesk.db by
  // renaming a copy over it, or delete it, while a step waits for its
  // commit: the commit then lands in the file that lost its name.
  int moved = 0;
  int rc = sqlite3_file_control(connection_, "main", SQLITE_FCNTL_HAS_MOVED,
                                &moved);
  return rc == SQLITE_OK && moved != 0;
}

TeskResult PcdDatabase::RunCommit() {
  TeskResult r = PcdExec(this, "COMMIT");
  if (r == TESK_OK) return TESK_OK;
  // A lock call that fails after the journal was deleted (SQLite downgrades
  // or releases its lock only once the transaction is durable) makes COMMIT
  // fail with SQLITE_IOERR_RDLOCK or SQLITE_IOERR_UNLOCK, with the
  // transaction ended and committed. Any other failure that ends the
  // transaction has rolled it back; one that leaves it open committed
  // nothing yet.
  const int code = sqlite3_extended_errcode(connection_);
  const bool ended = sqlite3_get_autocommit(connection_) != 0;
  if (ended && (code == SQLITE_IOERR_RDLOCK || code == SQLITE_IOERR_UNLOCK)) {
    return TESK_OK;
  }
  return r;
}

TeskResult PcdDatabase::Commit() {
  if (openStatus_ != TESK_OK) return TESK_OK;
  // The path is formed before committing: without memory for it the commit
  // fails as a whole and the transaction stays open for the caller.
  std::string path;
  bool havePath = false;
  try {
    havePath = JoinPath(folder_, fileName_, path);
  } catch (...) {
    return TESK_NO_MEMORY;
  }
  // A step whose transaction SQLite ended on its own is not committed in
  // part: whatever it did before is gone, and what it did after failed.
  TeskResult standing = CheckTransaction();
  if (standing != TESK_OK) return standing;
  bool committed = false;
  if (sqlite3_get_autocommit(connection_) == 0) {
    TeskResult r = RunCommit();
    if (r != TESK_OK) return r;
    committed = true;
  }
  transactionOpen_ = false;
  // A file that has lost the database's name (renamed over or deleted)
  // holds what was committed where nobody opens it: that commit failed.
  // Nothing is flushed then: a flush by name would reach the other file, or
  // create an empty tesk.db where it was deleted.
  if (FileMoved()) {
    return committed ? Fail(PcdFailure::kFileMoved, TESK_IO_ERROR) : TESK_OK;
  }
  // Once committed, a failed flush (or one that cannot even be asked for:
  // no memory for the system's form of the path) does not turn the commit
  // into a failure: SQLite has synced the file at "COMMIT".
  try {
    if (havePath) static_cast<void>(FlushFile(path));
  } catch (...) {
  }
  return TESK_OK;
}

TeskResult PcdDatabase::Rollback() {
  if (openStatus_ != TESK_OK) return TESK_OK;
  // The step is over, whether SQLite ended its transaction already or the
  // ROLLBACK below ends it.
  transactionOpen_ = false;
  transactionLost_ = false;
  if (sqlite3_get_autocommit(connection_) != 0) return TESK_OK;
  TeskResult r = PcdExec(this, "ROLLBACK");
  // A transaction that a failed ROLLBACK left open is never committed:
  // statements and Commit fail until a Rollback succeeds, and closing the
  // connection rolls it back.
  if (r != TESK_OK && sqlite3_get_autocommit(connection_) == 0) {
    transactionLost_ = true;
  }
  return r;
}

TeskResult PcdDatabase::CheckTransaction() {
  if (transactionOpen_ && connection_ != nullptr &&
      sqlite3_get_autocommit(connection_) != 0) {
    transactionOpen_ = false;
    transactionLost_ = true;
  }
  return transactionLost_ ? Fail(PcdFailure::kTransactionLost, TESK_FAILED)
                          : TESK_OK;
}

TeskResult PcdDatabase::Close() {
  if (openStatus_ != TESK_OK || connection_ == nullptr) return TESK_OK;
  int rc = sqlite3_close(connection_);
  connection_ = nullptr;
  openStatus_ = TESK_FAILED;
  transactionOpen_ = false;
  transactionLost_ = false;
  return TeskResultFromSqlite(rc);
}

void* PcdDatabase::AllocString(size_t size) {
  if (!clock_.Charge(static_cast<int64_t>(size))) return nullptr;
  void* block = PcdArenaAlloc(size);
  if (block == nullptr) return nullptr;
  try {
    strings_.push_back(block);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  return block;
}

char* PcdDatabase::CopyString(const char* text) {
  size_t size = std::strlen(text) + 1;
  char* block = static_cast<char*>(AllocString(size));
  if (block != nullptr) std::memcpy(block, text, size);
  return block;
}

std::vector<std::string> TeskDatabaseFileNames(const std::string& fileName) {
  return {fileName, fileName + "-journal", fileName + "-wal",
          fileName + "-shm"};
}

namespace {

// One attempt of PcdRunStatement.
TeskResult RunOnce(PcdDatabase* database, PcdStatementRun& run,
                   bool& schemaChanged, const char* format,
                   va_list arguments) {
  run.Reset();
  PcdStatement statement;
  TeskResult r = database->Prepare(&statement.handle, format, arguments);
  if (r != TESK_OK) return r;
  r = run.Step(statement.handle);
  TeskResult finalized = statement.Finalize();
  if (finalized != TESK_OK) {
    r = finalized;
    run.Failed();
  }
  schemaChanged = statement.SchemaChanged();
  return r;
}

// Steps a statement to its end.
class ExecRun : public PcdStatementRun {
 public:
  void Reset() override {}
  TeskResult Step(sqlite3_stmt* statement) override {
    int rc;
    do {
      rc = sqlite3_step(statement);
    } while (rc == SQLITE_ROW);
    return rc == SQLITE_DONE ? TESK_OK : TeskResultFromSqlite(rc);
  }
};

// Collects every column of every row as arena strings into one list.
class ListRun : public PcdStatementRun {
 public:
  ListRun(PcdDatabase* database, const char* const** list)
      : database_(database), list_(list) {}
  void Reset() override { *list_ = kEmptyList; }
  void Failed() override { *list_ = kEmptyList; }
  TeskResult Step(sqlite3_stmt* statement) override {
    try {
      std::vector<const char*> entries;
      TeskResult r = Collect(statement, entries);
      return r == TESK_OK ? Store(entries) : r;
    } catch (const std::bad_alloc&) {
      return TESK_NO_MEMORY;
    }
  }

 private:
  // Steps through the rows into entries; TESK_NOT_FOUND without rows.
  TeskResult Collect(sqlite3_stmt* statement,
                     std::vector<const char*>& entries) {
    int retries = 0;
    for (;;) {
      int rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        if (!CopyRow(statement, entries)) return TESK_NO_MEMORY;
      } else if (rc == SQLITE_ERROR && retries < kQueryRetries) {
        // Stepping again restarts the statement: the rows come once more, so
        // what was collected before is dropped.
        ++retries;
        entries.clear();
      } else if (rc == SQLITE_DONE) {
        return entries.empty() ? TESK_NOT_FOUND : TESK_OK;
      } else {
        return TeskResultFromSqlite(rc);
      }
    }
  }

  // Appends the row's columns; false when the arena has no memory left.
  bool CopyRow(sqlite3_stmt* statement, std::vector<const char*>& entries) {
    int columns = sqlite3_column_count(statement);
    for (int i = 0; i < columns; ++i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      if (text == nullptr) {
        // A NULL costs its entry: a view of NULLs without end stops too.
        if (!database_->workClock().Charge(sizeof(const char*))) return false;
        entries.push_back(nullptr);
        continue;
      }
      char* block = database_->CopyString(reinterpret_cast<const char*>(text));
      if (block == nullptr) return false;
      entries.push_back(block);
    }
    return true;
  }

  // Stores the entries as one null-terminated arena list in *list_.
  TeskResult Store(const std::vector<const char*>& entries) {
    size_t count = entries.size();
    auto block = static_cast<const char**>(
        database_->AllocString((count + 1) * sizeof(const char*)));
    if (block == nullptr) {
      *list_ = nullptr;
      return TESK_NO_MEMORY;
    }
    std::memcpy(block, entries.data(), count * sizeof(const char*));
    block[count] = nullptr;
    *list_ = block;
    return TESK_OK;
  }

  PcdDatabase* database_;
  const char* const** list_;
};

// Copies the first column of the first row into the arena.
class ValueRun : public PcdStatementRun {
 public:
  ValueRun(PcdDatabase* database, const char** value)
      : database_(database), value_(value) {}
  void Reset() override { *value_ = kEmptyString; }
  TeskResult Step(sqlite3_stmt* statement) override {
    *value_ = nullptr;
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) return TESK_NOT_FOUND;
    if (rc != SQLITE_ROW) return TeskResultFromSqlite(rc);
    const unsigned char* text = sqlite3_column_text(statement, 0);
    if (text == nullptr) return TESK_OK;
    *value_ = database_->CopyString(reinterpret_cast<const char*>(text));
    return *value_ != nullptr ? TESK_OK : TESK_NO_MEMORY;
  }

 private:
  PcdDatabase* database_;
  const char** value_;
};

}  // namespace

PcdStatement::~PcdStatement() { sqlite3_finalize(handle); }

TeskResult PcdStatement::Finalize() {
  finalCode = sqlite3_finalize(handle);
  handle = nullptr;
  return TeskResultFromSqlite(finalCode);
}

bool PcdStatement::SchemaChanged() const { return finalCode == SQLITE_SCHEMA; }

TeskResult PcdRunStatement(PcdDatabase* database, PcdStatementRun& run,
                           const char* format, va_list arguments) {
  bool schemaChanged = false;
  return RetryAfterSchemaChange(
      [&] {
        // Each attempt formats the statement anew from its own copy of the
        // arguments: a va_list is used up by one pass.
        va_list copy;
        va_copy(copy, arguments);
        TeskResult r = RunOnce(database, run, schemaChanged, format, copy);
        va_end(copy);
        return r;
      },
      [&](TeskResult) { return schemaChanged; });
}

TeskResult PcdExec(PcdDatabase* database, const char* format, ...) {
  if (database == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  ExecRun run;
  va_list arguments;
  va_start(arguments, format);
  TeskResult r = PcdRunStatement(database, run, format, arguments);
  va_end(arguments);
  return r;
}

TeskResult PcdQueryList(PcdDatabase* database, const char* const** list,
                        const char* format, ...) {
  if (list == nullptr) return TESK_INVALID_ARGUMENT;
  *list = kEmptyList;
  if (database == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  ListRun run(database, list);
  va_list arguments;
  va_start(arguments, format);
  TeskResult r = PcdRunStatement(database, run, format, arguments);
  va_end(arguments);
  return r;
}

TeskResult PcdQueryValue(PcdDatabase* database, const char** value,
                         const char* format, ...) {
  if (value == nullptr) return TESK_INVALID_ARGUMENT;
  *value = kEmptyString;
  if (database == nullptr || format == nullptr) return TESK_INVALID_ARGUMENT;
  ValueRun run(database, value);
  va_list arguments;
  va_start(arguments, format);
  TeskResult r = PcdRunStatement(database, run, format, arguments);
  va_end(arguments);
  return r;
}
