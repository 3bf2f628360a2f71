// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The translation of SQLite's primary result codes into TeskResult values.
#include <sqlite3.h>

#include "teskdb/teskdb.h"

TeskResult TeskResultFromSqlite(int sqliteResult) {
  switch (sqliteResult) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return TESK_OK;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return TESK_ACCESS_DENIED;
    case SQLITE_BUSY:
      return TESK_BUSY;
    case SQLITE_NOMEM:
      return TESK_NO_MEMORY;
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_NOTADB:
      return TESK_IO_ERROR;
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
      return TESK_NOT_FOUND;
    case SQLITE_CONSTRAINT:
      return TESK_CONSTRAINT;
    // A statement stopped by the connection's work bound: a failure of its
    // own, which nothing retries as it would an SQL error.
    case SQLITE_INTERRUPT:
      return TESK_FAILED;
    default:
      return TESK_DB_ERROR;
  }
}
