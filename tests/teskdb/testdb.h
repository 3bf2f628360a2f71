// Helpers of the installer database tests: result assertions, a session on an
// isolated database, and direct SQLite access to the file for setting up rows
// and reading back what the library stored.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/support/testenv.h"

#define ASSERT_TESK_OK(expr) ASSERT_EQ(TESK_OK, (expr)) << #expr
#define EXPECT_TESK_OK(expr) EXPECT_EQ(TESK_OK, (expr)) << #expr

// Runs the statements on the file through a connection of its own (no file is
// created) and returns the SQLite result code.
int RawExec(const std::string& path, const std::string& sql);

// Like RawExec, but returns SQLite's error message ("" on success).
std::string RawError(const std::string& path, const std::string& sql);

// Every row of the query on the file, columns joined by '|', NULL as "NULL".
// A failed query gives one row "ERROR: <message>".
std::vector<std::string> RawQuery(const std::string& path,
                                  const std::string& sql);

// Every row of the seven data tables, each as "<table>: <row>", in a fixed
// order: two equal digests mean equal contents.
std::vector<std::string> DatabaseDigest(const std::string& path);

// The entries of a null-terminated list, up to its first null.
std::vector<std::string> Entries(const char* const* list);

// The same strings in sorted order, for lists without a defined order.
std::vector<std::string> Sorted(std::vector<std::string> values);

// A test that works through one read-write session on an empty database
// location of its own. Rows are checked through a second connection, so a
// test commits before it reads what the session wrote.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path() const { return common.DatabasePath(); }
  std::vector<std::string> Query(const std::string& sql) const {
    return RawQuery(Path(), sql);
  }
  // The session's own transaction is open.
  bool InTransaction() const;

  TestCommonFolder common;
  TeskSession* session = nullptr;
};
