// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk.db replaced while a session holds it, on Windows: SQLite opens the
// file without FILE_SHARE_DELETE, so while its handle is open nobody can
// rename another file over it or delete it (both need delete access to the
// name). A step's commit therefore always lands in the file at the
// database's name, and the check that POSIX needs after each commit never
// finds the file moved. Once the session is closed the file can be replaced
// again, which shows that its open handle was what refused.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

// Tries both replacements; each must be refused while the file is open.
void ExpectReplacementsRefused(const std::string& path,
                               const std::string& copy,
                               const std::string& when) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(MoveFileExW(ToUtf16(copy).c_str(), ToUtf16(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING))
      << when << ": a copy was renamed over tesk.db";
  DWORD renameError = GetLastError();
  EXPECT_TRUE(renameError == ERROR_ACCESS_DENIED ||
              renameError == ERROR_SHARING_VIOLATION)
      << when << ": " << renameError;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(DeleteFileW(ToUtf16(path).c_str()))
      << when << ": tesk.db was deleted";
  DWORD deleteError = GetLastError();
  EXPECT_TRUE(deleteError == ERROR_ACCESS_DENIED ||
              deleteError == ERROR_SHARING_VIOLATION)
      << when << ": " << deleteError;
  EXPECT_TRUE(IsExistingFile(copy)) << when;
}

TEST(ReliabilityReplacedDatabaseWin32, OpenFileCannotBeRenamedOverOrDeleted) {
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  const std::string copy = common.TeskFolder() + "\\replacement.db";
  FormatLogger setup;
  ASSERT_EQ(0, RunWrite(setup, "CODE0"));
  ASSERT_TRUE(FailureLines(setup.lines).empty());
  ASSERT_TRUE(WriteFileBytes(copy, ReadFileBytes(path)));

  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ExpectReplacementsRefused(path, copy, "session open");
  ASSERT_TESK_OK(TeskBeginStep(session));
  ASSERT_TESK_OK(TeskAddCollection(session, "late", "{LATE}"));
  ExpectReplacementsRefused(path, copy, "step with a change");
  EXPECT_TESK_OK(TeskCommit(session));
  EXPECT_TESK_OK(TeskCloseSession(session));

  std::vector<Row> late;
  ASSERT_TRUE(RawRows(path,
                      "SELECT collectionID FROM vorn_collection WHERE "
                      "collectionID = 'late'",
                      late));
  EXPECT_EQ(1u, late.size());
  EXPECT_EQ("ok", IntegrityCheck(path));

  // Closed, the file can be replaced.
  EXPECT_TRUE(MoveFileExW(ToUtf16(copy).c_str(), ToUtf16(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
  EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "CODE0"));
}

}  // namespace
}  // namespace reliability
