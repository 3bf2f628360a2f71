// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Sessions: the handle through which callers use one connection to the
// machine's tesk.db.
#include <sqlite3.h>

#include <new>

#include "teskdb/pcddatabase.h"
#include "teskdb/teskquery.h"

TeskResult TeskOpenSession(TeskSession** session, bool readOnly) {
  return PcdOpenSession(session, readOnly, nullptr);
}

TeskResult PcdOpenSession(TeskSession** session, bool readOnly,
                          PcdFailure* failure) {
  PcdFailure ignored = PcdFailure::kNone;
  PcdFailure& reason = failure != nullptr ? *failure : ignored;
  reason = PcdFailure::kNone;
  if (session == nullptr) return TESK_INVALID_ARGUMENT;

  TeskSession* record = new (std::nothrow) TeskSession{nullptr};
  *session = record;
  if (record == nullptr) {
    reason = PcdFailure::kNoSessionRecord;
    return TESK_FAILED;
  }

  // Without memory no session is made. The record above and the connection
  // object come from the nothrow new, and either one missing gives
  // TESK_FAILED (kNoSessionRecord, kNoMemory); forming the folder's path and
  // copying it into the connection throw, which gives TESK_NO_MEMORY. The
  // connection itself closes what it opened before any later failure (its
  // constructor throws only before opening anything).
  int openFlags = readOnly ? SQLITE_OPEN_READONLY
                           : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  PcdDatabase* database = nullptr;
  TeskResult result = TESK_FAILED;
  reason = PcdFailure::kNoDatabaseFolder;
  try {
    std::string folder;
    if (TeskGetDatabaseFolder(folder)) {
      reason = PcdFailure::kNoMemory;
      PcdOpenOptions options;
      options.openFlags = openFlags;
      database = new (std::nothrow)
          PcdDatabase(folder, kTeskDatabaseFileName, options);
    }
  } catch (...) {
    database = nullptr;
    reason = PcdFailure::kNoMemory;
    result = TESK_NO_MEMORY;
  }
  if (database == nullptr) {
    delete record;
    *session = nullptr;
    return result;
  }

  record->database = database;
  TeskResult status = database->openStatus();
  reason = database->failure();
  if (status != TESK_OK) {
    delete database;
    delete record;
    *session = nullptr;
    return status;
  }
  return TESK_OK;
}

TeskResult TeskBeginStep(TeskSession* session) {
  if (session == nullptr) return TESK_INVALID_ARGUMENT;
  if (session->database == nullptr) return TESK_NO_CONNECTION;
  return session->database->BeginStep();
}

TeskResult TeskCommit(TeskSession* session) {
  if (session == nullptr) return TESK_INVALID_ARGUMENT;
  if (session->database == nullptr) return TESK_OK;
  return session->database->Commit();
}

TeskResult TeskRollback(TeskSession* session) {
  if (session == nullptr) return TESK_INVALID_ARGUMENT;
  if (session->database == nullptr) return TESK_OK;
  return session->database->Rollback();
}

TeskResult TeskCloseSession(TeskSession* session) {
  if (session == nullptr) return TESK_INVALID_ARGUMENT;
  TeskResult r = TeskCommit(session);
  if (session->database != nullptr) {
    r = session->database->Close();
    delete session->database;
    session->database = nullptr;
  }
  delete session;
  return r;
}
