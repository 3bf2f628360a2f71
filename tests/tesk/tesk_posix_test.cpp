// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// POSIX only: reading tesk.db leaves the modes, owners, times and entries of
// the file and its folders exactly as they were, and a missing database
// leaves the common folder empty.
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "tests/support/dbfixture.h"
#include "tests/support/pathstate_posix.h"
#include "tests/support/process.h"
#include "tests/support/teskassert.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

namespace {

// Runs the tool as uid (and its gid) in a child process of this one, so
// that nothing of the build tree needs to be readable by that user. The
// child sends standard error back through a pipe and leaves with _exit.
ToolRun RunToolAs(uid_t uid, const std::vector<std::string>& arguments) {
  ToolRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    int status = 100;
    if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 &&
        ::setuid(uid) == 0) {
      ToolRun inner = RunTool(arguments);
      status = inner.status;
      if (::write(fds[1], inner.err.data(), inner.err.size()) < 0) status = 101;
    }
    ::_exit(status);
  }
  ::close(fds[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof(buffer))) > 0) {
    run.err.append(buffer, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

// True when every folder from path up may be passed through by others.
bool OthersMayReach(const std::string& path) {
  std::string place = path;
  std::string parent;
  while (GetParentFolder(place, parent) && parent != place) {
    struct stat info;
    if (::stat(parent.c_str(), &info) != 0 || (info.st_mode & 001) == 0) {
      return false;
    }
    place = parent;
  }
  return true;
}

}  // namespace

// Modes unlike the ones that opening a session sets (0755 and 0644), so that
// a reader that set the folder's access rights would show.
TEST_F(TeskSampleTest, ModesAndTimesStayAfterEverySubcommand) {
  std::string folder = common.TeskFolder();
  ASSERT_EQ(0, ::chmod(common.TamrikFolder().c_str(), 0711));
  ASSERT_EQ(0, ::chmod(folder.c_str(), 0750));
  ASSERT_EQ(0, ::chmod(Path().c_str(), 0600));
  const std::string paths[] = {common.TamrikFolder(), folder, Path()};
  std::vector<PathState> before;
  for (const std::string& path : paths) before.push_back(StateOf(path));
  ASSERT_EQ(std::vector<std::string>{"tesk.db"}, before[1].entries);

  for (const auto& arguments : EverySubcommand()) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << Join(arguments) << run.err;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(before[i], StateOf(paths[i]))
          << paths[i] << " after " << Join(arguments);
    }
  }
}

TEST(TeskToolPosix, MissingDatabaseLeavesTheCommonFolderEmpty) {
  TestCommonFolder common;
  std::string root;
  ASSERT_TRUE(GetParentFolder(common.TamrikFolder(), root));
  PathState before = StateOf(root);
  ASSERT_TRUE(before.exists);
  ASSERT_TRUE(before.entries.empty());
  for (const auto& arguments : EverySubcommand()) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << Join(arguments);
    EXPECT_EQ(before, StateOf(root)) << Join(arguments);
  }
  // Only the Tamrik folder exists: the tesk folder is not created either.
  ASSERT_EQ(0, ::mkdir(common.TamrikFolder().c_str(), 0700));
  PathState tamrik = StateOf(common.TamrikFolder());
  for (const auto& arguments : EverySubcommand()) {
    RunTool(arguments);
    EXPECT_EQ(tamrik, StateOf(common.TamrikFolder())) << Join(arguments);
  }
}

// Anything but a regular file at the machine's path is refused at once,
// before SQLite opens it: a FIFO would block every reader forever, and a
// link is not followed there. What stands there is left as it was.
TEST(TeskToolPosix, NonRegularFilesAreRefusedWithoutBlocking) {
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"fifo", "not a regular file"},
      {"socket", "not a regular file"},
      {"link to the sample", "symbolic link"},
      {"dangling link", "symbolic link"},
      {"folder", "not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestScratchFolder elsewhere;
    std::string target = elsewhere.Path() + "/target.db";
    TestCommonFolder common;
    std::string path = common.DatabasePath();
    std::string name = c.name;
    if (name == "link to the sample") {
      ASSERT_TRUE(BuildSampleDatabase());
      ASSERT_EQ(0, ::rename(path.c_str(), target.c_str()));
    } else {
      ASSERT_TESK_OK(CreateFolderTree(common.TeskFolder()));
    }
    int listener = -1;
    if (name == "fifo") {
      ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    } else if (name == "socket") {
      listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_LE(0, listener);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof(address.sun_path));
      std::copy(path.begin(), path.end(), address.sun_path);
      ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address),
                          sizeof(address)));
    } else if (name == "folder") {
      ASSERT_EQ(0, ::mkdir(path.c_str(), 0700));
    } else {
      ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    }
    PathState before = StateOf(path);
    PathState targetBefore = StateOf(target);
    PathState folderBefore = StateOf(common.TeskFolder());
    for (const auto& arguments : EverySubcommand()) {
      ToolRun run = RunTool(arguments);
      EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << Join(arguments);
      EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
      EXPECT_EQ(before, StateOf(path));
      EXPECT_EQ(targetBefore, StateOf(target));
      EXPECT_EQ(folderBefore, StateOf(common.TeskFolder()));
    }
    if (listener >= 0) ::close(listener);
  }
}

// A link named with --db is the user's choice and is followed; a device
// named there is refused, a dangling link reads as no database.
TEST_F(TeskSampleTest, DbOptionFollowsALinkAndRefusesADevice) {
  TestScratchFolder scratch;
  std::string link = scratch.Path() + "/link.db";
  ASSERT_EQ(0, ::symlink(Path().c_str(), link.c_str()));
  JsonValue document = Json({"--db", link, "payloads"});
  EXPECT_EQ(link, document["database"].get<std::string>());
  EXPECT_EQ(5u, document["payloads"].size());

  ToolRun run = RunTool({"--db", "/dev/null", "payloads"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  EXPECT_NE(std::string::npos, run.err.find("not a regular file")) << run.err;

  std::string dangling = scratch.Path() + "/dangling.db";
  std::string nowhere = scratch.Path() + "/nowhere.db";
  ASSERT_EQ(0, ::symlink(nowhere.c_str(), dangling.c_str()));
  run = RunTool({"--db", dangling, "status"});
  EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status);
  EXPECT_NE(std::string::npos, run.err.find("no database here")) << run.err;
  EXPECT_FALSE(PathExists(nowhere));
}

// A file that another program switched to WAL mode is refused: reading it
// would create tesk.db-shm (and tesk.db-wal). Nothing appears beside it.
TEST_F(TeskSampleTest, WalModeFileIsRefusedAndNothingIsCreated) {
  ASSERT_EQ(SQLITE_OK, RawExec(Path(), "PRAGMA journal_mode = WAL;"));
  ASSERT_FALSE(PathExists(Path() + "-shm"));
  std::string bytes = ReadFileBytes(Path());
  ASSERT_EQ(2, bytes[18]);
  PathState folder = StateOf(common.TeskFolder());
  for (const auto& arguments : EverySubcommand()) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << Join(arguments);
    EXPECT_NE(std::string::npos, run.err.find("WAL mode")) << run.err;
    EXPECT_EQ(folder, StateOf(common.TeskFolder())) << Join(arguments);
  }
  EXPECT_EQ(bytes, ReadFileBytes(Path()));
}

// A -wal beside a file whose header says rollback mode is read all the same:
// SQLite would take the file as one in WAL mode and create tesk.db-shm, or,
// beside an empty file, delete the -wal. tesk leaves both unread and
// unchanged.
TEST(TeskToolPosix, WalBesideARollbackModeFileIsLeftAlone) {
  const struct {
    const char* name;
    bool emptyFile;
  } cases[] = {{"installer database", false}, {"empty file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestCommonFolder common;
    ASSERT_TRUE(BuildSampleDatabase());
    const std::string path = common.DatabasePath();
    if (c.emptyFile) {
      ASSERT_TRUE(WriteFileBytes(path, ""));
    }
    ASSERT_TRUE(WriteFileBytes(path + "-wal", std::string("\0wal\n", 5)));
    const PathState folder = StateOf(common.TeskFolder());
    const std::string bytes = ReadFileBytes(path);
    for (const auto& arguments : EverySubcommand()) {
      ToolRun run = RunTool(arguments);
      EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << Join(arguments);
      EXPECT_NE(std::string::npos, run.err.find("tesk.db-wal stands beside"))
          << run.err;
      EXPECT_EQ(folder, StateOf(common.TeskFolder())) << Join(arguments);
    }
    EXPECT_EQ(bytes, ReadFileBytes(path));
    EXPECT_EQ(std::string("\0wal\n", 5), ReadFileBytes(path + "-wal"));
    EXPECT_FALSE(PathExists(path + "-shm"));
  }
}

// A folder that others can write to, and side files that are links or
// belong to someone else, are refused before SQLite opens anything: as root,
// SQLite would follow them and give an existing journal to the owner of
// tesk.db. Nothing in the folder or outside it changes, not even its change
// time. The uid that "someone else" stands for needs no account.
TEST(TeskToolPosix, OpenFoldersAndPlantedSideFilesAreRefusedAndLeftAlone) {
  constexpr uid_t kSomeoneElse = 4242;
  struct Case {
    const char* name;
    bool needsRoot;
    const char* reason;
  };
  const Case cases[] = {
      {"folder writable by everyone", false, "can be written by others"},
      {"folder of someone else", true, "its folder belongs to another user"},
      {"database of someone else", true, "tesk.db belongs to another user"},
      {"hard link at journal", true, "tesk.db-journal has another name"},
      {"hard link at shm", true, "tesk.db-shm has another name"},
      {"symbolic link at journal", false, "tesk.db-journal is a link"},
      {"symbolic link at wal", false, "tesk.db-wal is a link"},
      {"journal of someone else", true,
       "tesk.db-journal belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    TestScratchFolder elsewhere;
    TestCommonFolder common;
    ASSERT_TRUE(BuildSampleDatabase());
    const std::string folder = common.TeskFolder();
    const std::string path = common.DatabasePath();
    // Someone else's private file, which a journal would be written into.
    const std::string victim = elsewhere.Path() + "/victim";
    ASSERT_TRUE(WriteFileBytes(victim, std::string("\0private\n", 9)));
    ASSERT_EQ(0, ::chmod(victim.c_str(), 0600));
    if (::geteuid() == 0) {
      ASSERT_EQ(0, ::chown(victim.c_str(), kSomeoneElse, kSomeoneElse));
    }
    const std::string name = c.name;
    if (name == "folder writable by everyone") {
      ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));
    } else if (name == "folder of someone else") {
      ASSERT_EQ(0, ::chown(folder.c_str(), kSomeoneElse, kSomeoneElse));
    } else if (name == "database of someone else") {
      ASSERT_EQ(0, ::chown(path.c_str(), kSomeoneElse, kSomeoneElse));
    } else if (name == "hard link at journal") {
      ASSERT_EQ(0, ::link(victim.c_str(), (path + "-journal").c_str()));
    } else if (name == "hard link at shm") {
      ASSERT_EQ(0, ::link(victim.c_str(), (path + "-shm").c_str()));
    } else if (name == "symbolic link at journal") {
      ASSERT_EQ(0, ::symlink(victim.c_str(), (path + "-journal").c_str()));
    } else if (name == "symbolic link at wal") {
      ASSERT_EQ(0, ::symlink(victim.c_str(), (path + "-wal").c_str()));
    } else {
      const std::string journal = path + "-journal";
      ASSERT_TRUE(WriteFileBytes(journal, std::string("\0journal\n", 9)));
      ASSERT_EQ(0, ::chown(journal.c_str(), kSomeoneElse, kSomeoneElse));
    }
    std::vector<std::string> watched = {folder, victim};
    const PathState folderBefore = StateOf(folder);
    for (const std::string& entry : folderBefore.entries) {
      watched.push_back(folder + "/" + entry);
    }
    std::vector<PathState> before;
    for (const std::string& p : watched) before.push_back(StateOf(p));
    const std::string victimBytes = ReadFileBytes(victim);
    for (const auto& arguments : EverySubcommand()) {
      ToolRun run = RunTool(arguments);
      EXPECT_EQ(tesk_tool::kTeskToolFailed, run.status) << Join(arguments);
      EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
      for (size_t i = 0; i < watched.size(); ++i) {
        EXPECT_EQ(before[i], StateOf(watched[i]))
            << watched[i] << " after " << Join(arguments);
      }
    }
    EXPECT_EQ(victimBytes, ReadFileBytes(victim));
  }
}

// Run as root, SQLite gives every journal that it opens the owner of
// tesk.db, the read-only look that finds a journal hot included. The tesk
// executable refuses the interrupted write and changes nothing: every path's
// lstat, its change time included, is as it was. The journal's group differs
// from tesk.db's, so that a change of owner would show there too.
TEST_F(TeskSampleTest, HotJournalIsLeftAsItWasEvenByRoot) {
  TestScratchFolder scratch;
  const std::string copy = scratch.Path() + "/tesk.db";
  const std::string journal = copy + "-journal";
  {
    PcdDatabase writer(
        common.TeskFolder(), "tesk.db",
        TestOpenOptions(SQLITE_OPEN_READWRITE, TestSchema::kUnchecked));
    ASSERT_TESK_OK(writer.openStatus());
    // A small cache makes the write spill pages into the file before commit.
    ASSERT_TESK_OK(PcdExec(&writer, "PRAGMA cache_size = 1"));
    for (int i = 0; i < 500; ++i) {
      ASSERT_TESK_OK(PcdExec(&writer,
                             "INSERT INTO payload_data VALUES ('%q', 'd', "
                             "'%d', '%0200d')",
                             kWriter, i, i));
    }
    ASSERT_TRUE(WriteFileBytes(copy, ReadFileBytes(Path())));
    ASSERT_TRUE(WriteFileBytes(journal, ReadFileBytes(Path() + "-journal")));
    ASSERT_TESK_OK(writer.Rollback());
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::chown(journal.c_str(), 0, 4242));
  }
  const std::string paths[] = {scratch.Path(), copy, journal};
  std::vector<PathState> before;
  for (const std::string& path : paths) before.push_back(StateOf(path));
  const std::vector<std::string> commands[] = {
      {"status"}, {"--json", "payloads"}, {"verify"}};
  for (const auto& arguments : commands) {
    std::vector<std::string> command = {TESK_TOOL_EXE, "--db", copy};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessResult run = RunProcess(command, {});
    EXPECT_EQ(tesk_tool::kTeskToolFailed, run.exitStatus) << Join(arguments);
    EXPECT_NE(std::string::npos,
              run.errors.find("an interrupted write left tesk.db-journal"))
        << run.errors;
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i], StateOf(paths[i]))
          << paths[i] << " after " << Join(arguments);
    }
  }
}

// An ordinary user may read a copy of its own in a shared folder whose
// sticky bit keeps others from renaming or removing it (as /tmp): nothing
// there can make reading it change another's file. A file of someone else
// in it, a shared folder without the sticky bit, and root are refused, and
// nothing changes. As root the test reads as a uid without an account, in a
// child process.
TEST(TeskToolPosix, OwnCopyInAStickySharedFolderIsReadByAnOrdinaryUser) {
  constexpr uid_t kOrdinary = 4243;
  constexpr uid_t kSomeoneElse = 4242;
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? kOrdinary : ::geteuid();
  std::string bytes;
  {
    TestCommonFolder common;
    ASSERT_TRUE(BuildSampleDatabase());
    bytes = ReadFileBytes(common.DatabasePath());
  }
  ASSERT_FALSE(bytes.empty());
  struct Case {
    const char* name;
    mode_t folderMode;
    bool byRoot;  // read by root instead of the ordinary user
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"own copy", 01777, false, tesk_tool::kTeskToolOk, ""},
      {"own copy, folder not sticky", 0777, false, tesk_tool::kTeskToolFailed,
       "can be written by others"},
      {"copy of someone else", 01777, false, tesk_tool::kTeskToolFailed,
       "tesk.db belongs to another user"},
      {"journal of someone else", 01777, false, tesk_tool::kTeskToolFailed,
       "tesk.db-journal belongs to another user"},
      {"read by root", 01777, true, tesk_tool::kTeskToolFailed,
       "can be written by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // Files of someone else, and root, need root.
    if (!root && name != "own copy" && name != "own copy, folder not sticky") {
      continue;
    }
    TestScratchFolder scratch;
    if (root && !c.byRoot) {
      ASSERT_EQ(0, ::chmod(scratch.Path().c_str(), 0711));
      if (!OthersMayReach(scratch.Path())) {
        GTEST_SKIP() << scratch.Path() << " cannot be reached by others";
      }
    }
    const std::string shared = scratch.Path() + "/shared";
    const std::string copy = shared + "/tesk.db";
    const std::string journal = copy + "-journal";
    ASSERT_EQ(0, ::mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, ::chmod(shared.c_str(), c.folderMode));
    ASSERT_TRUE(WriteFileBytes(copy, bytes));
    if (root) {
      uid_t owner = name == "copy of someone else" ? kSomeoneElse : user;
      if (c.byRoot) owner = 0;
      ASSERT_EQ(0, ::chown(copy.c_str(), owner, owner));
    }
    if (name == "journal of someone else") {
      ASSERT_TRUE(WriteFileBytes(journal, std::string("\0journal\n", 9)));
      ASSERT_EQ(0, ::chown(journal.c_str(), kSomeoneElse, kSomeoneElse));
    }
    const std::string paths[] = {shared, copy, journal};
    std::vector<PathState> before;
    for (const std::string& path : paths) before.push_back(StateOf(path));
    for (const char* command : {"payloads", "status"}) {
      std::vector<std::string> arguments = {"--db", copy, command};
      ToolRun run =
          root && !c.byRoot ? RunToolAs(user, arguments) : RunTool(arguments);
      EXPECT_EQ(c.status, run.status) << command << ": " << run.err;
      EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
      if (c.status == tesk_tool::kTeskToolOk) {
        EXPECT_EQ("", run.err);
      }
      for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i], StateOf(paths[i])) << paths[i] << " " << command;
      }
    }
  }
}
