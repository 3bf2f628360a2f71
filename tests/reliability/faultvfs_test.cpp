// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The fault layer itself, on a plain SQLite file: a failed call reaches the
// statement with its error, and a power cut loses exactly the writes that no
// sync made durable.
#include "tests/support/faultvfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "tests/reliability/reltest.h"
#include "tests/support/testenv.h"

namespace reliability {

namespace {

using faultvfs::Method;

// A file with one committed row, x = 1, in a scratch folder of the test's own.
class FaultVfsFile {
 public:
  FaultVfsFile() : path(scratch.Path() + "/plain.db") {
    sqlite3* db = nullptr;
    created =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) == SQLITE_OK &&
        sqlite3_exec(
            db,
            "CREATE TABLE t (x INTEGER PRIMARY KEY); INSERT INTO t VALUES (1);",
            nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
  }

  // Runs the statements on a connection of their own under the plan, then
  // once more on a second connection in the same run (a connection may keep
  // an I/O error of its own); stores the two extended result codes in codes.
  bool Run(const faultvfs::RunPlan& plan, const std::string& sql,
           int codes[2]) {
    faultvfs::StartRun(plan);
    for (int i = 0; i < 2; ++i) {
      sqlite3* db = nullptr;
      codes[i] =
          sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
      if (codes[i] == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        codes[i] = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
      }
      sqlite3_close(db);
    }
    return faultvfs::EndRun(nullptr);
  }

  std::vector<std::string> Values() const {
    std::vector<Row> rows;
    std::vector<std::string> values;
    if (!RawRows(path, "SELECT x FROM t ORDER BY x", rows)) return {"error"};
    for (const Row& row : rows) values.push_back(row[0]);
    return values;
  }

  TestScratchFolder scratch;
  std::string path;
  bool created = false;
};

struct FailedCallCase {
  Method method;
  int error;
};

class FaultVfsFailedCall : public ::testing::TestWithParam<FailedCallCase> {};

TEST_P(FaultVfsFailedCall, ReachesTheStatementOnceAndChangesNothing) {
  ASSERT_TRUE(faultvfs::Install());
  FaultVfsFile file;
  ASSERT_TRUE(file.created);
  faultvfs::RunPlan plan;
  plan.failMethod = GetParam().method;
  plan.failAt = 1;
  plan.failCode = GetParam().error;
  int codes[2] = {SQLITE_OK, SQLITE_OK};
  ASSERT_TRUE(file.Run(plan, "INSERT INTO t VALUES (2);", codes));
  EXPECT_TRUE(faultvfs::Fired());
  // SQLite may report a failed read while it loads the schema by its
  // primary code alone.
  EXPECT_EQ(GetParam().error & 0xff, codes[0] & 0xff)
      << faultvfs::ErrorName(GetParam().error) << " gave " << codes[0];
  // Once only: the same statement then succeeds, and only its row is added.
  EXPECT_EQ(SQLITE_OK, codes[1]);
  EXPECT_EQ("ok", IntegrityCheck(file.path));
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), file.Values());

  // A fault past the calls that the statements make never fires.
  plan.failAt = 1000;
  ASSERT_TRUE(file.Run(plan, "DELETE FROM t WHERE x = 2;", codes));
  EXPECT_FALSE(faultvfs::Fired());
  EXPECT_EQ(SQLITE_OK, codes[0]);
  EXPECT_EQ(std::vector<std::string>{"1"}, file.Values());
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, FaultVfsFailedCall,
    ::testing::Values(FailedCallCase{Method::kRead, SQLITE_IOERR_READ},
                      FailedCallCase{Method::kWrite, SQLITE_IOERR_WRITE},
                      FailedCallCase{Method::kWrite, SQLITE_FULL},
                      FailedCallCase{Method::kSync, SQLITE_IOERR_FSYNC},
                      FailedCallCase{Method::kLock, SQLITE_IOERR_LOCK}));

struct PowerCutCase {
  const char* synchronous;  // the connection's PRAGMA synchronous
  bool rowKept;             // whether the committed row survives the cut
};

class FaultVfsPowerCut : public ::testing::TestWithParam<PowerCutCase> {};

// Without syncs the commit reaches the disk's cache only, and the cut takes
// it; with them it is durable.
TEST_P(FaultVfsPowerCut, LosesWhatNoSyncMadeDurable) {
  ASSERT_TRUE(faultvfs::Install());
  FaultVfsFile file;
  ASSERT_TRUE(file.created);
  faultvfs::RunPlan plan;
  plan.powerCutAtEnd = true;
  int codes[2] = {SQLITE_ERROR, SQLITE_ERROR};
  ASSERT_TRUE(file.Run(plan,
                       std::string("PRAGMA synchronous = ") +
                           GetParam().synchronous +
                           "; INSERT OR IGNORE INTO t VALUES (2);",
                       codes));
  EXPECT_EQ(SQLITE_OK, codes[0]);
  EXPECT_EQ("ok", IntegrityCheck(file.path));
  const std::vector<std::string> expected =
      GetParam().rowKept ? std::vector<std::string>{"1", "2"}
                         : std::vector<std::string>{"1"};
  EXPECT_EQ(expected, file.Values());
}

INSTANTIATE_TEST_SUITE_P(Reliability, FaultVfsPowerCut,
                         ::testing::Values(PowerCutCase{"OFF", false},
                                           PowerCutCase{"FULL", true}));

// A cut at the commit's first sync: the commit fails, and the file holds the
// row that was committed before.
TEST(ReliabilityFaultVfs, PowerCutAtTheCommitsSyncKeepsTheStateBefore) {
  ASSERT_TRUE(faultvfs::Install());
  FaultVfsFile file;
  ASSERT_TRUE(file.created);
  faultvfs::RunPlan plan;
  plan.powerCutAt = 1;
  int codes[2] = {SQLITE_OK, SQLITE_OK};
  ASSERT_TRUE(file.Run(plan, "INSERT INTO t VALUES (2);", codes));
  EXPECT_TRUE(faultvfs::Fired());
  EXPECT_EQ(SQLITE_IOERR_FSYNC, codes[0]);
  RawExec(file.path, "SELECT count(*) FROM t;");  // rolls back a hot journal
  EXPECT_EQ("ok", IntegrityCheck(file.path));
  EXPECT_EQ(std::vector<std::string>{"1"}, file.Values());
}

// What the library relies on after a failed COMMIT: when releasing the
// lock fails once the journal is deleted, SQLite reports the lock's error,
// the transaction has ended, and its row is durable.
TEST(ReliabilityFaultVfs, UnlockFailingAfterTheCommitLeavesItDurable) {
  ASSERT_TRUE(faultvfs::Install());
  for (int error : faultvfs::MethodErrors(Method::kUnlock)) {
    SCOPED_TRACE(faultvfs::ErrorName(error));
    FaultVfsFile file;
    ASSERT_TRUE(file.created);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(file.path.c_str(), &db,
                                         SQLITE_OPEN_READWRITE, nullptr));
    sqlite3_extended_result_codes(db, 1);
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN; INSERT INTO t VALUES (2);",
                                      nullptr, nullptr, nullptr));
    faultvfs::RunPlan plan;
    plan.failMethod = Method::kUnlock;
    plan.failAt = 1;
    plan.failCode = error;
    faultvfs::StartRun(plan);
    EXPECT_EQ(error, sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr));
    EXPECT_NE(0, sqlite3_get_autocommit(db));
    sqlite3_close(db);
    EXPECT_TRUE(faultvfs::EndRun(nullptr));
    EXPECT_TRUE(faultvfs::Fired());
    EXPECT_TRUE(ReadFileBytes(file.path + "-journal").empty());
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), file.Values());
  }
}

}  // namespace

}  // namespace reliability
