// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The translation of SQLite result codes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "teskdb/teskdb.h"

TEST(TeskResultFromSqlite, TranslatesEveryPrimaryCode) {
  struct Case {
    int sqlite;
    TeskResult tesk;
  };
  const Case cases[] = {
      {SQLITE_OK, TESK_OK},           {SQLITE_ROW, TESK_OK},
      {SQLITE_DONE, TESK_OK},         {SQLITE_PERM, TESK_ACCESS_DENIED},
      {SQLITE_READONLY, TESK_ACCESS_DENIED},
      {SQLITE_CANTOPEN, TESK_ACCESS_DENIED},
      {SQLITE_AUTH, TESK_ACCESS_DENIED},
      {SQLITE_BUSY, TESK_BUSY},       {SQLITE_NOMEM, TESK_NO_MEMORY},
      {SQLITE_IOERR, TESK_IO_ERROR},  {SQLITE_CORRUPT, TESK_IO_ERROR},
      {SQLITE_FULL, TESK_IO_ERROR},   {SQLITE_NOTADB, TESK_IO_ERROR},
      {SQLITE_NOTFOUND, TESK_NOT_FOUND}, {SQLITE_EMPTY, TESK_NOT_FOUND},
      {SQLITE_CONSTRAINT, TESK_CONSTRAINT},
      {SQLITE_INTERRUPT, TESK_FAILED},  // a statement stopped by its bound
      {SQLITE_ERROR, TESK_DB_ERROR},  {SQLITE_MISUSE, TESK_DB_ERROR},
      {SQLITE_LOCKED, TESK_DB_ERROR}, {SQLITE_SCHEMA, TESK_DB_ERROR},
      {SQLITE_BUSY_RECOVERY, TESK_DB_ERROR},  // 261: extended codes are "other"
      {-1, TESK_DB_ERROR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.tesk, TeskResultFromSqlite(c.sqlite)) << "SQLite code " << c.sqlite;
  }
}
