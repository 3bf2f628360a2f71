// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What an installer running as root does to paths that someone else put in
// the database folder. Each row plants a link, a second name or a special
// file where the library expects its folder or tesk.db, runs the write
// command, and checks the outcome and what the planted target looks like
// afterwards: the same type, the same mode and the same bytes. Rows with a
// link in the common folder or the Tamrik folder, which an administrator may
// have made, show that those still record normally.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/filestate_posix.h"
#include "tests/support/pathstate_posix.h"
#include "tests/reliability/reltest.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Where a row runs: the test's common folder and a folder outside it for
// the targets. A row sets up its plant and names what to watch.
struct Scene {
  std::string tamrik;                // the Tamrik folder that sessions use
  std::string tesk;                  // its tesk folder
  std::string outside;               // a folder that is not the database's
  std::vector<std::string> watched;  // targets that must not change
  std::string database;    // the file that records, for rows that record
  bool accessSet = false;  // the tesk folder and tesk.db get their modes
  std::unique_ptr<TestCurrentFolder> current;
};

enum class Outcome {
  kRecorded,   // success lines, the payload in scene.database
  kNoSession,  // DB007: the database was refused
};

struct TrustCase {
  const char* name;
  std::function<void(Scene&)> setup;
  Outcome outcome;
  bool needsRoot;
  // Whether a read-only session is refused too, and with which result: a
  // link is refused by SQLite (11); a FIFO, a socket or a device by the
  // library before SQLite opens it (1; a read-only open of a FIFO would wait
  // for a writer for ever).
  bool readOnlyToo = true;
  TeskResult readOnlyResult = TESK_ACCESS_DENIED;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

void MakeTeskFolder(const Scene& scene) {
  ASSERT_EQ(0, ::mkdir(scene.tamrik.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(scene.tesk.c_str(), 0755));
}

const TrustCase kTrustCases[] = {
    // The folder is used, but neither it nor what is in it gets modes.
    {"TeskFolderLinksToPrivateFolder",
     [](Scene& s) {
       const std::string target = s.outside + "/private";
       ASSERT_EQ(0, ::mkdir(target.c_str(), 0700));
       MakePrivateFile(target + "/notes");
       ASSERT_EQ(0, ::mkdir(s.tamrik.c_str(), 0755));
       ASSERT_EQ(0, ::symlink(target.c_str(), s.tesk.c_str()));
       s.watched = {target, target + "/notes"};
       s.database = target + "/tesk.db";
     },
     Outcome::kRecorded, false},
    {"DatabaseLinksToForeignDatabase",
     [](Scene& s) {
       MakeTeskFolder(s);
       const std::string target = s.outside + "/other.db";
       MakeForeignDatabase(target);
       ASSERT_EQ(0, ::symlink(target.c_str(), (s.tesk + "/tesk.db").c_str()));
       s.watched = {target, s.tesk + "/tesk.db"};
     },
     Outcome::kNoSession, false},
    {"DatabaseLinksNowhere",
     [](Scene& s) {
       MakeTeskFolder(s);
       const std::string target = s.outside + "/created-by-root.db";
       ASSERT_EQ(0, ::symlink(target.c_str(), (s.tesk + "/tesk.db").c_str()));
       s.watched = {target, s.tesk + "/tesk.db"};
     },
     Outcome::kNoSession, false},
    // A second name of a private file: SQLite opens it, its pcd_meta cannot
    // be read, and it must not become world-readable.
    {"DatabaseIsHardLinkToPrivateFile",
     [](Scene& s) {
       MakeTeskFolder(s);
       const std::string target = s.outside + "/secret";
       MakePrivateFile(target);
       ASSERT_EQ(0, ::link(target.c_str(), (s.tesk + "/tesk.db").c_str()));
       s.watched = {target};
     },
     Outcome::kNoSession, false, false},
    {"DatabaseIsFifo",
     [](Scene& s) {
       MakeTeskFolder(s);
       const std::string fifo = s.tesk + "/tesk.db";
       ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
       s.watched = {fifo};
     },
     Outcome::kNoSession, false, true, TESK_FAILED},
    {"DatabaseIsSocket",
     [](Scene& s) {
       MakeTeskFolder(s);
       const std::string socketPath = s.tesk + "/tesk.db";
       sockaddr_un address;
       std::memset(&address, 0, sizeof(address));
       address.sun_family = AF_UNIX;
       ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
       std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
       int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       ASSERT_GE(fd, 0);
       int bound =
           ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
       ::close(fd);
       ASSERT_EQ(0, bound);
       ASSERT_EQ(0, ::chmod(socketPath.c_str(), 0600));
       s.watched = {socketPath};
     },
     Outcome::kNoSession, false, true, TESK_FAILED},
    // The null device's numbers: refused before SQLite opens it, and no
    // journal appears beside it.
    {"DatabaseIsCharacterDevice",
     [](Scene& s) {
       MakeTeskFolder(s);
       const std::string node = s.tesk + "/tesk.db";
       ASSERT_EQ(0, ::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)));
       s.watched = {node, s.tesk + "/tesk.db-journal"};
     },
     Outcome::kNoSession, true, true, TESK_FAILED},
    // Read as a URI, "file:x/Tamrik/tesk/tesk.db" would be x/Tamrik/tesk/
    // tesk.db: the decoy there must stay as it is, and the record go to the
    // folder named "file:x".
    {"RelativeCommonFolderNamedLikeUri",
     [](Scene& s) {
       const std::string decoy = s.outside + "/x/Tamrik/tesk";
       ASSERT_TESK_OK(CreateFolderTree(decoy));
       MakeForeignDatabase(decoy + "/tesk.db");
       s.current.reset(new TestCurrentFolder(s.outside));
       ASSERT_TRUE(s.current->entered);
       ASSERT_EQ(0, ::setenv("CommonProgramFiles", "file:x", 1));
       s.watched = {decoy + "/tesk.db", decoy + "/tesk.db-journal"};
       s.database = s.outside + "/file:x/Tamrik/tesk/tesk.db";
       s.accessSet = true;
     },
     Outcome::kRecorded, false},
    {"CommonFolderIsLink",
     [](Scene& s) {
       const std::string real = s.outside + "/disk2";
       const std::string link = s.outside + "/common";
       ASSERT_EQ(0, ::mkdir(real.c_str(), 0755));
       ASSERT_EQ(0, ::symlink(real.c_str(), link.c_str()));
       ASSERT_EQ(0, ::setenv("CommonProgramFiles", link.c_str(), 1));
       s.database = real + "/Tamrik/tesk/tesk.db";
       s.accessSet = true;
     },
     Outcome::kRecorded, false},
    {"TamrikFolderIsLink",
     [](Scene& s) {
       const std::string real = s.outside + "/moved-Tamrik";
       ASSERT_EQ(0, ::mkdir(real.c_str(), 0755));
       ASSERT_EQ(0, ::symlink(real.c_str(), s.tamrik.c_str()));
       s.database = real + "/tesk/tesk.db";
       s.accessSet = true;
     },
     Outcome::kRecorded, false},
};

class FileSystemTrustTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(FileSystemTrustTest, PlantedTargetsStayAsTheyWere) {
  const TrustCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) {
    GTEST_SKIP() << "making a device node needs root";
  }
  TestCommonFolder common;
  TestScratchFolder outside;
  Scene scene;
  scene.tamrik = common.TamrikFolder();
  scene.tesk = common.TeskFolder();
  scene.outside = outside.Path();
  c.setup(scene);
  if (HasFatalFailure()) return;
  std::vector<PathState> before;
  for (const std::string& path : scene.watched) before.push_back(StateOf(path));

  // A private umask, so that modes that the library sets show.
  mode_t previousMask = ::umask(077);
  FormatLogger log;
  const int factory = RunWrite(log, "CODE1");
  TeskSession* readOnly = nullptr;
  TeskResult readOnlyResult = TESK_OK;
  if (c.readOnlyToo) {
    readOnlyResult = TeskOpenSession(&readOnly, true);
    if (readOnly != nullptr) TeskCloseSession(readOnly);
  }
  ::umask(previousMask);
  ASSERT_EQ(0, factory);

  std::vector<LoggedLine> failures = FailureLines(log.lines);
  switch (c.outcome) {
    case Outcome::kRecorded:
      EXPECT_TRUE(failures.empty()) << failures[0].message;
      EXPECT_EQ(PayloadState::kInstalled,
                GetPayloadState(scene.database, "CODE1"));
      EXPECT_TESK_OK(readOnlyResult);
      break;
    case Outcome::kNoSession:
      // Not fatal: the targets below are checked whatever the outcome.
      EXPECT_EQ(1u, failures.size());
      if (!failures.empty()) {
        EXPECT_EQ("DB007", failures[0].code);
      }
      // The read-only session refuses it the same way.
      if (c.readOnlyToo) {
        EXPECT_EQ(c.readOnlyResult, readOnlyResult);
      }
      EXPECT_EQ(nullptr, readOnly);
      break;
  }
  if (scene.accessSet) {
    std::string folder = scene.database.substr(0, scene.database.rfind('/'));
    EXPECT_EQ(0755u, ModeOf(folder));
    EXPECT_EQ(0644u, ModeOf(scene.database));
  }
  for (size_t i = 0; i < scene.watched.size(); ++i) {
    PathState after = StateOf(scene.watched[i]);
    EXPECT_TRUE(SameFileAndRights(before[i], after))
        << scene.watched[i] << ": was " << Describe(before[i]) << ", now "
        << Describe(after);
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, FileSystemTrustTest,
                         ::testing::ValuesIn(kTrustCases),
                         [](const ::testing::TestParamInfo<TrustCase>& info) {
                           return std::string(info.param.name);
                         });

// A relative common folder that, read as a URI, would name an in-memory
// database: the record lands on disk in the folder of that name, and no
// folder "x" appears.
TEST(ReliabilityFileSystemTrust, UriLikeFolderCreatesNothingElse) {
  TestCommonFolder common;
  TestScratchFolder outside;
  TestCurrentFolder current(outside.Path());
  ASSERT_TRUE(current.entered);
  ASSERT_EQ(0, ::setenv("CommonProgramFiles", "file:x?mode=memory", 1));
  FormatLogger log;
  ASSERT_EQ(0, RunWrite(log, "CODE1"));
  EXPECT_TRUE(FailureLines(log.lines).empty());
  // A URI would have been an in-memory database with nothing on disk.
  EXPECT_EQ(
      PayloadState::kInstalled,
      GetPayloadState(
          outside.Path() + "/file:x?mode=memory/Tamrik/tesk/tesk.db", "CODE1"));
  EXPECT_FALSE(PathExists(outside.Path() + "/x"));
}

}  // namespace
}  // namespace reliability
