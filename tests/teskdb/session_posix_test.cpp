// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// POSIX: opening a session leaves the database folder readable by every user,
// whatever the process's umask, once the file is open.
#include <sqlite3.h>
#include <sys/stat.h>

#include "tests/teskdb/testdb.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

}  // namespace

TEST(SessionPosix, OpenSetsFolderAccess) {
  TestCommonFolder common;
  const mode_t mask = ::umask(077);
  TeskSession* session = nullptr;
  const TeskResult r = TeskOpenSession(&session, false);
  ::umask(mask);
  ASSERT_TESK_OK(r);
  EXPECT_EQ(0755u, ModeOf(common.TeskFolder()));
  EXPECT_EQ(0644u, ModeOf(common.DatabasePath()));
  // Folders above the database folder keep the mode they were made with.
  EXPECT_EQ(0700u, ModeOf(common.TamrikFolder()));
  EXPECT_TESK_OK(TeskCloseSession(session));
}

TEST(SessionPosix, ConnectionCanSkipFolderAccess) {
  TestCommonFolder common;
  const mode_t mask = ::umask(077);
  PcdOpenOptions options;
  options.writableByEveryone = true;
  options.skipFolderAccess = true;
  PcdDatabase database(common.TeskFolder(), "tesk.db", options);
  ::umask(mask);
  ASSERT_TESK_OK(database.openStatus());
  EXPECT_EQ(0700u, ModeOf(common.TeskFolder()));
  EXPECT_EQ(0600u, ModeOf(common.DatabasePath()));
}

TEST(SessionPosix, WritableByEveryoneOpensTheFolder) {
  TestCommonFolder common;
  PcdOpenOptions options;
  options.writableByEveryone = true;
  PcdDatabase database(common.TeskFolder(), "tesk.db", options);
  ASSERT_TESK_OK(database.openStatus());
  EXPECT_EQ(0777u, ModeOf(common.TeskFolder()));
  EXPECT_EQ(0666u, ModeOf(common.DatabasePath()));
}
