// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// POSIX: opening a session leaves the database folder readable by every user,
// whatever the process's umask, once the file is open; a step opens the
// folder once; and the refusals of opening that only POSIX can stage.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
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
  TestFolderAccessWritableByEveryone writable;
  PcdOpenOptions options;
  options.skipFolderAccess = true;
  PcdDatabase database(common.TeskFolder(), "tesk.db", options);
  ::umask(mask);
  ASSERT_TESK_OK(database.openStatus());
  EXPECT_EQ(0700u, ModeOf(common.TeskFolder()));
  EXPECT_EQ(0600u, ModeOf(common.DatabasePath()));
}

TEST(SessionPosix, WritableByEveryoneOpensTheFolder) {
  TestCommonFolder common;
  TestFolderAccessWritableByEveryone writable;
  PcdDatabase database(common.TeskFolder(), "tesk.db", PcdOpenOptions());
  ASSERT_TESK_OK(database.openStatus());
  EXPECT_EQ(0777u, ModeOf(common.TeskFolder()));
  EXPECT_EQ(0666u, ModeOf(common.DatabasePath()));
}

namespace {

typedef int (*OpenCall)(const char*, int, mode_t);
typedef int (*FsyncCall)(int);

// The database folder, the descriptors under which the platform layer opened
// it, and the descriptors that it synced.
std::string watchedFolder;
std::vector<int> folderOpens;
std::vector<int> syncs;

int WatchedOpen(const char* path, int flags, mode_t mode) {
  int fd = reinterpret_cast<OpenCall>(TeskGetOriginalSystemCall("open"))(
      path, flags, mode);
  if (watchedFolder == path) folderOpens.push_back(fd);
  return fd;
}

int WatchedFsync(int fd) {
  syncs.push_back(fd);
  return reinterpret_cast<FsyncCall>(TeskGetOriginalSystemCall("fsync"))(fd);
}

}  // namespace

// A step on an existing tesk.db opens the database folder once: the checks
// before SQLite's open, the access rights and every flush share that open,
// and every sync of the platform layer goes to it.
TEST(SessionPosix, StepOpensTheFolderOnce) {
  TestCommonFolder common;
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(TeskCloseSession(session));

  watchedFolder = common.TeskFolder();
  folderOpens.clear();
  syncs.clear();
  TeskSetSystemCall("open", reinterpret_cast<TeskSystemCall>(&WatchedOpen));
  TeskSetSystemCall("fsync", reinterpret_cast<TeskSystemCall>(&WatchedFsync));
  session = nullptr;
  TeskResult opened = TeskOpenSession(&session, false);
  TeskResult added = TeskAddCollection(session, "d", "dp");
  TeskResult committed = TeskCommit(session);
  TeskResult closed = TeskCloseSession(session);
  TeskSetSystemCall("open", nullptr);
  TeskSetSystemCall("fsync", nullptr);

  EXPECT_TESK_OK(opened);
  EXPECT_TESK_OK(added);
  EXPECT_TESK_OK(committed);
  EXPECT_TESK_OK(closed);
  ASSERT_EQ(1u, folderOpens.size());
  EXPECT_GE(folderOpens[0], 0);
  // At least the flush after the commit.
  ASSERT_FALSE(syncs.empty());
  for (int fd : syncs) EXPECT_EQ(folderOpens[0], fd);
  EXPECT_EQ(0755u, ModeOf(common.TeskFolder()));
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
