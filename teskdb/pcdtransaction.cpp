// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The step's transaction: beginning it with the write lock, committing it
// with the flush that follows, rolling it back, and noticing when SQLite
// ended it on its own or the file lost the database's name under it.
#include <sqlite3.h>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"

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
  // The flush follows every change of this connection once: a commit with
  // nothing to commit, after a flush that nothing has changed since, syncs
  // nothing again. Once committed, a failed flush (or one that cannot even
  // be asked for: no memory for the system's form of the path) does not
  // turn the commit into a failure, since SQLite has synced the file at
  // "COMMIT"; it leaves the flush pending for the next Commit.
  if (!unflushed_ || !havePath) return TESK_OK;
  try {
    if (FlushFile(path, &openFolder_) == TESK_OK) unflushed_ = false;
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
