// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Files that an ordinary user planted in the database folder while another
// installer or an administrator had left it open to them, and root's
// installers and tesk run afterwards. The test creates a real unprivileged
// user; each row brings the machine into a bad state as root, lets the user
// act (as that user, in a child process), then runs the write and the remove
// command through the plug-in and `tesk status` and `tesk verify` as root.
// Files outside the folder (root's, 0600, with known contents) must stay as
// they were, and the user must have no right to write left to the folder or
// anything in it.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/reliability/filestate_posix.h"
#include "tests/support/pathstate_posix.h"
#include "tests/reliability/reltest.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

// The unprivileged user of this test process: made by useradd, removed by
// userdel. Several test processes may add users at the same time, and
// useradd gives up when another one holds the user database; it is asked
// again then.
struct PlantUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  bool created = false;
  std::string whyNot;  // why there is no user, when created is false
};

PlantUser* gUser = nullptr;

void CreateUser(PlantUser& user) {
  if (::geteuid() != 0) {
    user.whyNot = "planting as another user needs root (to add the user)";
    return;
  }
  user.name = "tskplant" + std::to_string(::getpid());
  ProcessResult added;
  for (int attempt = 0; attempt < 50 && added.exitStatus != 0; ++attempt) {
    if (attempt > 0) ::usleep(100000);
    added = RunProcess({"useradd", "--system", "--no-create-home", "--shell",
                        "/usr/sbin/nologin", user.name},
                       {});
    // 1: the password file could not be updated (locked); 10: the group
    // file. Anything else is final.
    if (added.exitStatus != 1 && added.exitStatus != 10) break;
  }
  struct passwd* entry = ::getpwnam(user.name.c_str());
  if (added.exitStatus != 0 || entry == nullptr) {
    user.whyNot = "useradd failed (status " +
                  std::to_string(added.exitStatus) + "): " + added.errors;
    return;
  }
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  user.created = true;
}

void DeleteUser(PlantUser& user) {
  if (!user.created) return;
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) ::usleep(100000);
    ProcessResult removed = RunProcess({"userdel", user.name}, {});
    if (removed.exitStatus != 1 && removed.exitStatus != 10) break;
  }
}

// Runs steps as the user in a child process; true when they returned true.
// The child only makes system calls and SQLite calls, then leaves with
// _exit: nothing of the parent's state is cleaned up twice.
bool RunAsUser(const PlantUser& user, const std::function<bool()>& steps) {
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 &&
              ::setuid(user.uid) == 0 && steps();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The paths of the list that the user may write to, as access() tells it
// to the user: the child writes each such path, one a line, into a pipe.
std::vector<std::string> WritableByUser(const PlantUser& user,
                                        const std::vector<std::string>& paths) {
  int fds[2];
  if (::pipe(fds) != 0) return {"(no pipe)"};
  bool ran = RunAsUser(user, [&]() {
    ::close(fds[0]);
    for (const std::string& path : paths) {
      if (::access(path.c_str(), W_OK) == 0) {
        std::string line = path + "\n";
        if (::write(fds[1], line.data(), line.size()) < 0) return false;
      }
    }
    return true;
  });
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof(buffer))) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  std::vector<std::string> writable;
  if (!ran) writable.push_back("(the check as the user did not run)");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    writable.push_back(text.substr(start, end - start));
  }
  return writable;
}

// The folder and every entry in it.
std::vector<std::string> FolderAndEntries(const std::string& folder) {
  std::vector<std::string> paths = {folder};
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") paths.push_back(folder + "/" + name);
    }
    ::closedir(dir);
  }
  return paths;
}

const char kHardLinkSetting[] = "/proc/sys/fs/protected_hardlinks";

bool ReadSetting(std::string& value) {
  value = ReadFileBytes(kHardLinkSetting);
  return !value.empty();
}

bool WriteSetting(const std::string& value) {
  int fd = ::open(kHardLinkSetting, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, value.data(), value.size()) ==
            static_cast<ssize_t>(value.size());
  ::close(fd);
  return ok;
}

// Runs steps with fs.protected_hardlinks at 0, which an ordinary user needs
// to give a root-only file a second name, and sets it back afterwards. Test
// processes that run at the same time take turns through a lock file, so
// that none of them reads the 0 that another one set as the value to put
// back. Returns false with the reason in whyNot when the setting cannot be
// changed.
bool WithHardLinksUnprotected(const std::function<bool()>& steps, bool& ok,
                              std::string& whyNot) {
  int lock = ::open("/tmp/tesk-test-protected-hardlinks.lock",
                    O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) ::close(lock);
    whyNot = "cannot take the lock of the hard-link setting";
    return false;
  }
  std::string previous;
  bool changed = false;
  if (!ReadSetting(previous)) {
    whyNot = std::string("cannot read ") + kHardLinkSetting;
  } else if (previous[0] != '0' && !WriteSetting("0\n")) {
    whyNot = std::string("cannot set ") + kHardLinkSetting +
             " to 0 (is /proc/sys read-only?)";
  } else {
    changed = previous[0] != '0';
    ok = steps();
    if (changed && !WriteSetting(previous)) {
      ADD_FAILURE() << "could not set " << kHardLinkSetting << " back to "
                    << previous;
    }
    whyNot.clear();
  }
  ::close(lock);
  return whyNot.empty();
}

// What root left before the user acts. Each starts from a tesk.db that an
// earlier installer made (one payload, "EARLIER").
enum class Machine {
  kOpenToEveryone,  // folder 0777, tesk.db 0666, both root's
  kFolderOfUser,    // the folder belongs to the user (0755)
  kDatabaseOfUser,  // tesk.db belongs to the user (0644) in root's folder
  kOpenWithDatabaseOfUser,  // folder 0777, tesk.db the user's: SQLite run as
                            // root gives a journal to the user then
};

enum class Plant { kNothing, kHardLink, kSymbolicLink };

enum class Expect {
  kRepaired,  // the folder and files are given back to root; both commands
              // run, and tesk reads the file
  kRefused,   // DB007 for both commands; tesk refuses with the reason
};

struct PlantCase {
  const char* name;
  Machine machine;
  bool walFirst;         // the user switches tesk.db to WAL mode first
  Plant plant;           // what the user puts at plantAt
  const char* plantAt;   // a name in the folder, or empty
  Expect expect;
  const char* teskSays;  // part of tesk's refusal, for kRefused
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

const PlantCase kPlantCases[] = {
    {"HardLinkAtDatabase", Machine::kOpenToEveryone, false, Plant::kHardLink,
     "tesk.db", Expect::kRefused, "tesk.db has another name"},
    {"HardLinkAtJournal", Machine::kOpenToEveryone, false, Plant::kHardLink,
     "tesk.db-journal", Expect::kRefused, "tesk.db-journal has another name"},
    {"HardLinkAtWal", Machine::kOpenToEveryone, true, Plant::kHardLink,
     "tesk.db-wal", Expect::kRefused, "tesk.db-wal has another name"},
    {"HardLinkAtShm", Machine::kOpenToEveryone, true, Plant::kHardLink,
     "tesk.db-shm", Expect::kRefused, "tesk.db-shm has another name"},
    {"HardLinkAtJournalOfUsersDatabase", Machine::kOpenWithDatabaseOfUser,
     false, Plant::kHardLink, "tesk.db-journal", Expect::kRefused,
     "tesk.db-journal has another name"},
    {"SymbolicLinkAtDatabase", Machine::kOpenToEveryone, false,
     Plant::kSymbolicLink, "tesk.db", Expect::kRefused, "symbolic link"},
    {"SymbolicLinkAtJournal", Machine::kOpenToEveryone, false,
     Plant::kSymbolicLink, "tesk.db-journal", Expect::kRefused,
     "tesk.db-journal is a link"},
    {"SymbolicLinkAtWal", Machine::kOpenToEveryone, true, Plant::kSymbolicLink,
     "tesk.db-wal", Expect::kRefused, "tesk.db-wal is a link"},
    {"SymbolicLinkAtShm", Machine::kOpenToEveryone, true, Plant::kSymbolicLink,
     "tesk.db-shm", Expect::kRefused, "tesk.db-shm is a link"},
    {"DatabaseOfUser", Machine::kDatabaseOfUser, false, Plant::kNothing, "",
     Expect::kRepaired, nullptr},
    {"FolderWritableByEveryone", Machine::kOpenToEveryone, false,
     Plant::kNothing, "", Expect::kRepaired, nullptr},
    {"FolderOfUser", Machine::kFolderOfUser, false, Plant::kNothing, "",
     Expect::kRepaired, nullptr},
    // In WAL mode, set by the user: the library reads it (tesk does not,
    // for the -shm that reading would create).
    {"FolderWritableByEveryoneInWalMode", Machine::kOpenToEveryone, true,
     Plant::kNothing, "", Expect::kRepaired, nullptr},
};

class PlantedFilesTest : public ::testing::TestWithParam<PlantCase> {
 protected:
  static void SetUpTestSuite() {
    gUser = new PlantUser;
    CreateUser(*gUser);
  }
  static void TearDownTestSuite() {
    DeleteUser(*gUser);
    delete gUser;
    gUser = nullptr;
  }
};

// The victim that a row's plant points at: another program's database for
// tesk.db, else a private file whose first byte is zero (SQLite does not
// take it for a journal, and would write its own over it).
std::string MakeVictim(const std::string& folder, const PlantCase& c) {
  std::string path = folder + "/victim-of-" + c.plantAt;
  if (std::string(c.plantAt) == "tesk.db") {
    MakeForeignDatabase(path);
  } else {
    EXPECT_TRUE(WriteFileBytes(path, std::string("\0root's own data\n", 17)));
    EXPECT_EQ(0, ::chmod(path.c_str(), 0600));
  }
  return path;
}

bool SwitchToWal(const std::string& database) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE,
                            nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr,
                         nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

ProcessResult RunTesk(const std::string& subcommand) {
  return RunProcess({TESK_TOOL_EXE, subcommand}, {});
}

TEST_P(PlantedFilesTest, RootChangesNothingOutside) {
  const PlantCase& c = GetParam();
  if (!gUser->created) GTEST_SKIP() << gUser->whyNot;
  const PlantUser& user = *gUser;

  TestCommonFolder common;
  TestScratchFolder outside;
  const std::string folder = common.TeskFolder();
  const std::string database = common.DatabasePath();
  // The user must reach the folders to act in them (mkdtemp makes 0700).
  const std::string commonFolder =
      common.TamrikFolder().substr(0, common.TamrikFolder().rfind('/'));
  ASSERT_EQ(0, ::chmod(commonFolder.c_str(), 0755));
  ASSERT_EQ(0, ::chmod(outside.Path().c_str(), 0755));

  FormatLogger earlier;
  ASSERT_EQ(0, RunWrite(earlier, "EARLIER"));
  ASSERT_TRUE(FailureLines(earlier.lines).empty());
  ASSERT_EQ(0, ::chmod(common.TamrikFolder().c_str(), 0755));
  switch (c.machine) {
    case Machine::kOpenToEveryone:
      ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));
      ASSERT_EQ(0, ::chmod(database.c_str(), 0666));
      break;
    case Machine::kFolderOfUser:
      ASSERT_EQ(0, ::chown(folder.c_str(), user.uid, user.gid));
      break;
    case Machine::kDatabaseOfUser:
      ASSERT_EQ(0, ::chown(database.c_str(), user.uid, user.gid));
      break;
    case Machine::kOpenWithDatabaseOfUser:
      ASSERT_EQ(0, ::chmod(folder.c_str(), 0777));
      ASSERT_EQ(0, ::chown(database.c_str(), user.uid, user.gid));
      ASSERT_EQ(0, ::chmod(database.c_str(), 0666));
      break;
  }

  // The user acts.
  if (c.walFirst) {
    ASSERT_TRUE(RunAsUser(user, [&]() { return SwitchToWal(database); }));
  }
  std::string victim;
  if (c.plant != Plant::kNothing) {
    victim = MakeVictim(outside.Path(), c);
    const std::string at = folder + "/" + c.plantAt;
    auto plant = [&]() {
      if (::unlink(at.c_str()) != 0 && errno != ENOENT) return false;
      return c.plant == Plant::kHardLink
                 ? ::link(victim.c_str(), at.c_str()) == 0
                 : ::symlink(victim.c_str(), at.c_str()) == 0;
    };
    if (c.plant == Plant::kHardLink) {
      bool planted = false;
      std::string whyNot;
      if (!WithHardLinksUnprotected([&]() { return RunAsUser(user, plant); },
                                    planted, whyNot)) {
        GTEST_SKIP() << whyNot;
      }
      ASSERT_TRUE(planted) << "the user could not link " << at;
    } else {
      ASSERT_TRUE(RunAsUser(user, plant)) << "the user could not plant " << at;
    }
  }
  const PathState victimBefore = StateOf(victim);

  // Root's installers and tesk.
  FormatLogger writeLog;
  FormatLogger removeLog;
  // The test reads the file through SQLite only where the library opens it
  // too: a read of a refused one would follow the plant itself.
  const bool readable = c.expect == Expect::kRepaired;
  ASSERT_EQ(0, RunWrite(writeLog, "CODE1"));
  const PayloadState afterWrite =
      readable ? GetPayloadState(database, "CODE1") : PayloadState::kPartial;
  ASSERT_EQ(0, RunRemove(removeLog, "CODE1"));
  const PayloadState afterRemove =
      readable ? GetPayloadState(database, "CODE1") : PayloadState::kPartial;
  const ProcessResult status = RunTesk("status");
  const ProcessResult verify = RunTesk("verify");

  std::vector<LoggedLine> writeFailures = FailureLines(writeLog.lines);
  std::vector<LoggedLine> removeFailures = FailureLines(removeLog.lines);
  switch (c.expect) {
    case Expect::kRepaired:
      EXPECT_TRUE(writeFailures.empty()) << writeFailures[0].message;
      EXPECT_TRUE(removeFailures.empty()) << removeFailures[0].message;
      EXPECT_EQ(PayloadState::kInstalled, afterWrite);
      EXPECT_EQ(PayloadState::kAbsent, afterRemove);
      EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(database, "EARLIER"));
      {
        const PathState file = StateOf(database);
        EXPECT_EQ(0u, file.owner);
        EXPECT_EQ(0644u, file.mode);
      }
      // tesk leaves a WAL-mode file unread; every other row it reads.
      if (c.walFirst) {
        EXPECT_NE(std::string::npos, status.output.find("WAL mode"))
            << status.output;
      } else {
        EXPECT_EQ(0, status.exitStatus) << status.output << status.errors;
        EXPECT_EQ(0, verify.exitStatus) << verify.output << verify.errors;
      }
      break;
    case Expect::kRefused:
      // Not fatal: the victim and the folder below are checked whatever
      // the commands did.
      for (const std::vector<LoggedLine>* failures :
           {&writeFailures, &removeFailures}) {
        EXPECT_EQ(1u, failures->size());
        if (!failures->empty()) {
          EXPECT_EQ("DB007", (*failures)[0].code);
        }
      }
      for (const ProcessResult* run : {&status, &verify}) {
        EXPECT_NE(0, run->exitStatus);
        EXPECT_NE(std::string::npos,
                  (run->output + run->errors).find(c.teskSays))
            << run->output << run->errors;
      }
      break;
  }

  // Made root's before anything was opened, refused or not.
  const PathState folderState = StateOf(folder);
  EXPECT_EQ(0u, folderState.owner);
  EXPECT_EQ(0755u, folderState.mode);
  if (!victim.empty()) {
    const PathState victimAfter = StateOf(victim);
    EXPECT_TRUE(SameFileAndRights(victimBefore, victimAfter))
        << victim << ": was " << Describe(victimBefore) << ", now "
        << Describe(victimAfter);
    EXPECT_EQ(0u, victimAfter.owner);
    EXPECT_EQ(0600u, victimAfter.mode);
  }
  std::vector<std::string> writable =
      WritableByUser(user, FolderAndEntries(folder));
  EXPECT_TRUE(writable.empty()) << "the user may still write to "
                                << writable[0];
}

INSTANTIATE_TEST_SUITE_P(Reliability, PlantedFilesTest,
                         ::testing::ValuesIn(kPlantCases),
                         [](const ::testing::TestParamInfo<PlantCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
