// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// POSIX: opening a session leaves the database folder readable by every user,
// whatever the process's umask, once the file is open; and the refusals of
// opening that only POSIX can stage.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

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

// Refusals before SQLite opens anything, each with its own reason: no
// session is made and nothing is created in the database's place.
TEST(SessionPosix, RefusalsBeforeSqliteNameTheirReason) {
  struct Case {
    const char* name;
    void (*prepare)(const TestCommonFolder& common);
    TeskResult expected;
    PcdFailure reason;
  };
  const Case cases[] = {
      {"a FIFO in the file's place",
       [](const TestCommonFolder& common) {
         ASSERT_TESK_OK(CreateFolderTree(common.TeskFolder()));
         ASSERT_EQ(0, ::mkfifo(common.DatabasePath().c_str(), 0600));
       },
       TESK_FAILED, PcdFailure::kSpecialFile},
      // The folder's path would pass the path limit.
      {"a common folder too long for the database folder",
       [](const TestCommonFolder& common) {
         const std::string longer =
             common.TamrikFolder() + "/" + std::string(250, 'c');
         ASSERT_EQ(0, ::setenv("CommonProgramFiles", longer.c_str(), 1));
       },
       TESK_FAILED, PcdFailure::kNoDatabaseFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCommonFolder common;
    c.prepare(common);
    TeskSession* session = nullptr;
    PcdFailure reason = PcdFailure::kNone;
    EXPECT_EQ(c.expected, PcdOpenSession(&session, false, &reason));
    EXPECT_EQ(nullptr, session);
    EXPECT_EQ(static_cast<int>(c.reason), static_cast<int>(reason));
    EXPECT_FALSE(IsExistingFile(common.DatabasePath()) &&
                 !TeskIsSpecialFile(common.DatabasePath()))
        << "a file was made in the database's place";
  }
}

// A connection that creates nothing, on a folder that is not there: the
// checks pass (nothing is in it), but no full path can be formed for SQLite.
TEST(SessionPosix, ReaderOfAMissingFolderHasNoPathToOpen) {
  TestCommonFolder common;
  PcdDatabase database(common.TeskFolder(), "tesk.db",
                       TestOpenOptions(SQLITE_OPEN_READONLY,
                                       TestSchema::kUnchecked));
  EXPECT_EQ(TESK_ACCESS_DENIED, database.openStatus());
  EXPECT_EQ(static_cast<int>(PcdFailure::kOpenPath),
            static_cast<int>(database.failure()));
  EXPECT_FALSE(PathExists(common.TeskFolder()));
}

// A tesk.db that another program renames a copy over while a session holds
// it open: the next step fails before it changes anything, with a reason of
// its own.
TEST(SessionPosix, StepOnAFileThatLostItsNameNamesTheReason) {
  TestCommonFolder common;
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  const std::string copy = common.DatabasePath() + ".copy";
  ASSERT_TRUE(WriteFileBytes(copy, ReadFileBytes(common.DatabasePath())));
  ASSERT_EQ(0, std::rename(copy.c_str(), common.DatabasePath().c_str()));
  EXPECT_EQ(TESK_IO_ERROR, TeskBeginStep(session));
  EXPECT_EQ(static_cast<int>(PcdFailure::kFileMoved),
            static_cast<int>(session->database->failure()));
  EXPECT_TESK_OK(TeskCloseSession(session));
}
