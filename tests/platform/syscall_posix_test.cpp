// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The POSIX layer's table of system calls: replacing a call by name, the one
// retry after a signal, and the mapping of a failed folder sync.
#include "platform/syscall_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace {

typedef int (*FsyncCall)(int);
typedef int (*OpenCall)(const char*, int, mode_t);

// The errors that the replaced calls report, one per call, before they pass
// the calls on; and how many calls were made.
std::vector<int> fsyncErrors;
std::vector<int> openErrors;
int fsyncCalls = 0;
int openCalls = 0;

// Fails with the next scripted error, or passes the call on.
int ScriptedFailure(std::vector<int>& errors) {
  if (errors.empty()) return 0;
  int error = errors.front();
  errors.erase(errors.begin());
  errno = error;
  return error;
}

int ScriptedFsync(int fd) {
  ++fsyncCalls;
  if (ScriptedFailure(fsyncErrors) != 0) return -1;
  return reinterpret_cast<FsyncCall>(TeskGetOriginalSystemCall("fsync"))(fd);
}

int ScriptedOpen(const char* path, int flags, mode_t mode) {
  ++openCalls;
  if (ScriptedFailure(openErrors) != 0) return -1;
  return reinterpret_cast<OpenCall>(TeskGetOriginalSystemCall("open"))(
      path, flags, mode);
}

// Puts the scripted open and fsync in the table for its lifetime.
class ScriptedCalls {
 public:
  ScriptedCalls(std::vector<int> openFailures, std::vector<int> fsyncFailures) {
    openErrors = openFailures;
    fsyncErrors = fsyncFailures;
    openCalls = 0;
    fsyncCalls = 0;
    TeskSetSystemCall("open", reinterpret_cast<TeskSystemCall>(&ScriptedOpen));
    TeskSetSystemCall("fsync",
                      reinterpret_cast<TeskSystemCall>(&ScriptedFsync));
  }
  ~ScriptedCalls() {
    TeskSetSystemCall("open", nullptr);
    TeskSetSystemCall("fsync", nullptr);
  }
  ScriptedCalls(const ScriptedCalls&) = delete;
  ScriptedCalls& operator=(const ScriptedCalls&) = delete;
};

}  // namespace

TEST(PosixSystemCalls, ReplacedByNameAndPutBack) {
  EXPECT_FALSE(TeskSetSystemCall("no such call", nullptr));
  EXPECT_FALSE(TeskSetSystemCall(nullptr, nullptr));
  EXPECT_EQ(nullptr, TeskGetOriginalSystemCall("no such call"));
  for (const char* name :
       {"open", "openat", "close", "fsync", "stat", "lstat", "fstat", "fstatat",
        "mkdir", "chmod", "fchmod", "fchmodat", "fchown", "fchownat"}) {
    EXPECT_NE(nullptr, TeskGetOriginalSystemCall(name)) << name;
  }

  TestScratchFolder scratch;
  {
    ScriptedCalls calls({}, {EIO});
    EXPECT_EQ(TESK_IO_ERROR, TeskSyncFolder(scratch.Path()));
    EXPECT_EQ(1, fsyncCalls);
  }
  // The original again: the scripted fsync is not reached.
  fsyncErrors = {EIO};
  EXPECT_TESK_OK(TeskSyncFolder(scratch.Path()));
  EXPECT_EQ(1, fsyncCalls);
}

// A call that a signal interrupted is asked again, as often as it takes; any
// other failure ends it. A file system that cannot sync a folder (EINVAL)
// counts as synced.
TEST(PosixSystemCalls, InterruptedCallsAreAskedAgain) {
  struct Case {
    const char* what;
    std::vector<int> openFailures;
    std::vector<int> fsyncFailures;
    TeskResult expected;
    int opens;
    int fsyncs;
  };
  const Case cases[] = {
      {"no failure", {}, {}, TESK_OK, 1, 1},
      {"fsync interrupted twice", {}, {EINTR, EINTR}, TESK_OK, 1, 3},
      {"open interrupted", {EINTR}, {}, TESK_OK, 2, 1},
      {"fsync fails", {}, {EIO}, TESK_IO_ERROR, 1, 1},
      {"fsync interrupted, then fails", {}, {EINTR, EIO}, TESK_IO_ERROR, 1, 2},
      {"folder cannot be synced", {}, {EINVAL}, TESK_OK, 1, 1},
      {"open fails", {EACCES}, {}, TESK_IO_ERROR, 1, 0},
  };
  TestScratchFolder scratch;
  for (const Case& c : cases) {
    ScriptedCalls calls(c.openFailures, c.fsyncFailures);
    EXPECT_EQ(c.expected, TeskSyncFolder(scratch.Path())) << c.what;
    EXPECT_EQ(c.opens, openCalls) << c.what;
    EXPECT_EQ(c.fsyncs, fsyncCalls) << c.what;
  }
}

// The flush of a connection uses the folder's open from the checks: one
// fsync, no open. Without it, the flush opens the folder itself.
TEST(PosixSystemCalls, FlushUsesTheFolderThatTheChecksOpened) {
  TestScratchFolder scratch;
  const std::string folder = scratch.Path() + "/db";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  const std::string file = folder + "/tesk.db";
  ASSERT_TRUE(WriteFileBytes(file, "x"));

  TeskOpenFolder opened;
  ASSERT_TESK_OK(TeskPrepareDatabaseFiles(folder, {"tesk.db"}, false, nullptr,
                                          nullptr, &opened));
  ASSERT_GE(opened.Descriptor(), 0);
  {
    ScriptedCalls calls({}, {});
    EXPECT_TESK_OK(FlushFile(file, &opened));
    EXPECT_EQ(0, openCalls);
    EXPECT_EQ(1, fsyncCalls);
  }
  {
    ScriptedCalls calls({}, {});
    EXPECT_TESK_OK(FlushFile(file));
    EXPECT_EQ(1, openCalls);
    EXPECT_EQ(1, fsyncCalls);
  }
  // A failed check leaves nothing open.
  ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));
  EXPECT_EQ(TESK_ACCESS_DENIED,
            TeskPrepareDatabaseFiles(folder, {"tesk.db"}, false, nullptr,
                                     nullptr, &opened));
  EXPECT_EQ(-1, opened.Descriptor());
}
