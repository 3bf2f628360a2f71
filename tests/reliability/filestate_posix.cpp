// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
#include "tests/reliability/filestate_posix.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/support/testenv.h"

namespace reliability {

// Another program's SQLite file: one table, one row.
void MakeForeignDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(
      SQLITE_OK,
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
  // EXPECT, not ASSERT: a failed statement is reported, but control still reaches the close below.
  EXPECT_EQ(SQLITE_OK,
            sqlite3_exec(db,
                         "CREATE TABLE settings(k, v);"
                         "INSERT INTO settings VALUES ('owner', 'other');",
                         nullptr, nullptr, nullptr));
  sqlite3_close(db);
  // Set explicitly because the mode at creation depends on SQLite's default and the umask; tests
  // compare it afterwards.
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
}

// The text does not begin with SQLite's file header, so a connection to this file fails at its
// first read.
void MakePrivateFile(const std::string& path) {
  ASSERT_TRUE(WriteFileBytes(path, "private data\n"));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
}

}  // namespace reliability
