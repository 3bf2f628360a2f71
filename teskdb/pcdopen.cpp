// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Opening and closing the connection to tesk.db: the checks of its folder
// and files before SQLite sees them, the SQLite connection itself, and the
// stages that follow it (the schema versions, then the access rights).
#include <sqlite3.h>

#include <cstdlib>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskquery.h"

static_assert(kPcdOpenReadWriteCreate ==
                  (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
              "the default open flags are SQLite's");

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
      unflushed_(false),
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
      static_cast<void>(SetFolderAccess(
          folder_, {fileName_, fileName_ + "-journal"}, &openFolder_));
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
      // The file that SQLite creates is a change of this connection's that
      // no flush has made durable yet.
      unflushed_ = true;
    }
  }
  // A journal beside the file may be one that opening rolls back: its
  // removal, too, is durable only after a flush.
  std::string journal;
  if (JoinPath(folder_, fileName_ + "-journal", journal) &&
      IsExistingFile(journal)) {
    unflushed_ = true;
  }

  // Before SQLite opens anything: the folder made ours (for a connection
  // that sets access rights) and every file that SQLite may open in it
  // checked. SQLite follows a link or second name at a side file, and as
  // root gives a journal to the owner of tesk.db: either would change a file
  // outside the folder.
  return Fail(
      PcdFailure::kFileCheck,
      TeskPrepareDatabaseFiles(folder_, TeskDatabaseFileNames(fileName_),
                               takeOwnership_, &fileProblem_, &problemFile_,
                               &openFolder_));
}

int PcdDatabase::NoteCommit(void* database) {
  // Called by SQLite as a write transaction of this connection commits;
  // returning 0 lets the commit go on.
  static_cast<PcdDatabase*>(database)->unflushed_ = true;
  return 0;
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
  // Every commit of this connection, the schema versions' included, leaves
  // the file to be flushed by the next Commit.
  sqlite3_commit_hook(connection_, NoteCommit, this);
  openStatus_ = TESK_OK;
  return TESK_OK;
}

TeskResult PcdDatabase::Fail(PcdFailure reason, TeskResult result) {
  if (result != TESK_OK) failure_ = reason;
  return result;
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

std::vector<std::string> TeskDatabaseFileNames(const std::string& fileName) {
  return {fileName, fileName + "-journal", fileName + "-wal",
          fileName + "-shm"};
}
