// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The POSIX platform layer: the common folder from CommonProgramFiles, file
// modes as access rights, relative paths, root paths, and the finer cases of
// the text conversions.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/error_posix.h"
#include "platform/platform.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace {

// Sets or clears CommonProgramFiles for its lifetime.
class CommonProgramFilesVariable {
 public:
  explicit CommonProgramFilesVariable(const char* value) {
    const char* old = getenv(kName);
    hadOld = old != nullptr;
    if (hadOld) oldValue = old;
    if (value != nullptr) {
      setenv(kName, value, 1);
    } else {
      unsetenv(kName);
    }
  }
  ~CommonProgramFilesVariable() {
    if (hadOld) {
      setenv(kName, oldValue.c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "CommonProgramFiles";
  bool hadOld = false;
  std::string oldValue;
};

mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return static_cast<mode_t>(-1);
  return info.st_mode & 07777;
}

std::u16string Units(std::initializer_list<char16_t> units) {
  return std::u16string(units);
}

}  // namespace

TEST(PosixCommonFolder, ComesFromCommonProgramFiles) {
  struct Case {
    const char* value;  // null: the variable is not set
    const char* folder;
  };
  const Case cases[] = {
      {"/opt/common", "/opt/common/Tamrik"},
      {"/opt/common/", "/opt/common/Tamrik"},
      {"/opt/common//", "/opt/common//Tamrik"},
      {"/", "/Tamrik"},
      {"relative", "relative/Tamrik"},
      {"", "/var/lib/Tamrik"},
      {nullptr, "/var/lib/Tamrik"},
  };
  for (const Case& c : cases) {
    CommonProgramFilesVariable variable(c.value);
    std::string folder = "replaced";
    EXPECT_TRUE(GetCommonTamrikFolder(folder));
    EXPECT_EQ(c.folder, folder) << (c.value != nullptr ? c.value : "(unset)");
  }
}

TEST(PosixPaths, RootAndRepeatedSeparators) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  };
  const Case joins[] = {
      {"/", "b", "/b"},       {"/a", "//b", "/a/b"},   {"/a", "/", "/a"},
      {"/a//", "b", "/a//b"}, {"a\\b", "c", "a\\b/c"},
  };
  for (const Case& c : joins) {
    std::string joined;
    EXPECT_TRUE(JoinPath(c.folder, c.name, joined));
    EXPECT_EQ(c.joined, joined) << "'" << c.folder << "' + '" << c.name << "'";
  }
  struct Parent {
    const char* path;
    const char* parent;
  };
  const Parent parents[] = {
      {"/", "."}, {"//a", "/"}, {"/a//b", "/a/"}, {"a\\b", "."}, {".", "."},
  };
  for (const Parent& c : parents) {
    std::string parent;
    EXPECT_TRUE(GetParentFolder(c.path, parent));
    EXPECT_EQ(c.parent, parent) << "'" << c.path << "'";
  }
}

TEST(PosixFolders, CreatedWithMode0755) {
  TestScratchFolder scratch;
  const mode_t mask = ::umask(022);
  const std::string folder = scratch.Path() + "/a/b";
  EXPECT_TESK_OK(CreateFolderTree(folder));
  ::umask(mask);
  EXPECT_EQ(0755u, ModeOf(scratch.Path() + "/a"));
  EXPECT_EQ(0755u, ModeOf(folder));

  // A trailing separator names the same folder.
  EXPECT_TESK_OK(CreateFolderTree(scratch.Path() + "/t/"));
  EXPECT_TRUE(IsDirectory(scratch.Path() + "/t"));
}

// TeskSyncFolder opens only folders (a descriptor of tesk.db would cost SQLite
// its locks when closed), through a link too: the entries live where it
// leads.
TEST(PosixFolders, SyncFolderSyncsFoldersOnly) {
  TestScratchFolder scratch;
  const std::string folder = scratch.Path() + "/f";
  const std::string file = scratch.Path() + "/file";
  const std::string link = scratch.Path() + "/link";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  ASSERT_TRUE(WriteFileBytes(file, "x"));
  ASSERT_EQ(0, ::symlink(folder.c_str(), link.c_str()));
  EXPECT_TESK_OK(TeskSyncFolder(folder));
  EXPECT_TESK_OK(TeskSyncFolder(link));
  EXPECT_TESK_OK(TeskSyncFolder("."));
  EXPECT_EQ(TESK_IO_ERROR, TeskSyncFolder(file));
  EXPECT_EQ(TESK_IO_ERROR, TeskSyncFolder(scratch.Path() + "/missing"));
}

TEST(PosixFolders, RelativePathsStartAtCurrentFolder) {
  TestScratchFolder scratch;
  TestCurrentFolder current(scratch.Path());
  ASSERT_TRUE(current.entered);
  EXPECT_TESK_OK(CreateFolderTree("r/s"));
  EXPECT_TRUE(IsDirectory(scratch.Path() + "/r/s"));
  EXPECT_TESK_OK(CreateFolderTree("r/s"));
}

// When not even the current folder can be examined, the chain of parents
// ("p/q", "p", ".", ".", ...) must end with 4 instead of recursing for ever.
// The child process enters a folder and takes away its own right to search
// it; as root it first becomes an unprivileged owner, since root may search
// anything.
TEST(PosixFolders, RelativeChainStopsWhenCurrentFolderIsUnreachable) {
  TestCommonFolder common;
  TestScratchFolder scratch;
  const std::string locked = scratch.Path() + "/locked";
  ASSERT_EQ(0, ::mkdir(locked.c_str(), 0700));

  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    if (::chdir(locked.c_str()) != 0) ::_exit(10);
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      if (::chown(".", nobody, nobody) != 0 || ::setgid(nobody) != 0 ||
          ::setuid(nobody) != 0) {
        ::_exit(10);
      }
    }
    if (::chmod(".", 0) != 0) ::_exit(11);
    if (PathExists(".")) ::_exit(12);  // the precondition did not take
    const TeskResult r = CreateFolderTree("p/q");
    ::_exit(r == TESK_IO_ERROR ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status))
      << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status))
      << "10/11: setup failed, 12: '.' still examinable, 13: wrong result";
  ::chmod(locked.c_str(), 0700);
}

// The files that the library names when it sets access rights.
const std::vector<std::string> kLibraryFiles = {"tesk.db", "tesk.db-journal"};

// Only the library's own files, tesk.db and its journal, get modes; other
// files and subfolders keep theirs.
TEST(PosixFolderAccess, SetsModesOfFolderAndDatabaseFiles) {
  TestScratchFolder scratch;
  const std::string folder = scratch.Path() + "/db";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  ASSERT_EQ(0, ::mkdir((folder + "/sub").c_str(), 0700));
  for (const char* name : {"tesk.db", "tesk.db-journal", "other"}) {
    ASSERT_TRUE(WriteFileBytes(folder + "/" + name, name));
    ASSERT_EQ(0, ::chmod((folder + "/" + name).c_str(), 0600));
  }

  struct Case {
    bool writableByEveryone;
    mode_t folderMode;
    mode_t fileMode;
  };
  for (const Case& c : {Case{false, 0755, 0644}, Case{true, 0777, 0666},
                        Case{false, 0755, 0644}}) {
    EXPECT_TESK_OK(
        TestSetFolderAccess(folder + "/", c.writableByEveryone, kLibraryFiles));
    EXPECT_EQ(c.folderMode, ModeOf(folder));
    EXPECT_EQ(c.fileMode, ModeOf(folder + "/tesk.db"));
    EXPECT_EQ(c.fileMode, ModeOf(folder + "/tesk.db-journal"));
    EXPECT_EQ(0600u, ModeOf(folder + "/other"));
    EXPECT_EQ(0700u, ModeOf(folder + "/sub"));
  }

  // A file given as the folder keeps its mode.
  EXPECT_NE(TESK_OK, TestSetFolderAccess(folder + "/other", true, kLibraryFiles));
  EXPECT_EQ(0600u, ModeOf(folder + "/other"));
}

// Links and files with a second name keep their modes, and so do their
// targets; a FIFO does not block the call. The folder itself is real and
// gets its mode, except in the row where it is a link.
TEST(PosixFolderAccess, LeavesLinksAndForeignFilesAlone) {
  struct Case {
    const char* what;
    bool folderIsLink;
    // Makes what stands at path (the folder's tesk.db, or the folder) from
    // target, a private file or folder outside.
    int (*make)(const std::string& target, const std::string& path);
  };
  auto symbolic = [](const std::string& target, const std::string& path) {
    return ::symlink(target.c_str(), path.c_str());
  };
  const Case cases[] = {
      {"tesk.db links to a file", false, symbolic},
      {"tesk.db links nowhere", false,
       [](const std::string& target, const std::string& path) {
         return ::symlink((target + "-missing").c_str(), path.c_str());
       }},
      {"tesk.db is a second name", false,
       [](const std::string& target, const std::string& path) {
         return ::link(target.c_str(), path.c_str());
       }},
      {"tesk.db is a FIFO", false,
       [](const std::string&, const std::string& path) {
         return ::mkfifo(path.c_str(), 0600);
       }},
      {"the folder links to a folder", true,
       [](const std::string& target, const std::string& path) {
         std::string linked = target + "-folder";
         if (::mkdir(linked.c_str(), 0700) != 0) return -1;
         if (!WriteFileBytes(linked + "/tesk.db", "x")) return -1;
         if (::chmod((linked + "/tesk.db").c_str(), 0600) != 0) return -1;
         return ::symlink(linked.c_str(), path.c_str());
       }},
  };
  for (const Case& c : cases) {
    TestScratchFolder scratch;
    const std::string folder = scratch.Path() + "/db";
    const std::string target = scratch.Path() + "/private";
    ASSERT_TRUE(WriteFileBytes(target, "private"));
    ASSERT_EQ(0, ::chmod(target.c_str(), 0600));
    if (!c.folderIsLink) {
      ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    }
    const std::string planted = c.folderIsLink ? folder : folder + "/tesk.db";
    ASSERT_EQ(0, c.make(target, planted)) << c.what;
    const mode_t plantedMode = ModeOf(planted);

    // A trailing separator must not make open() follow a link.
    EXPECT_EQ(c.folderIsLink ? TESK_ACCESS_DENIED : TESK_OK,
              TestSetFolderAccess(folder + "/", true, kLibraryFiles))
        << c.what;
    EXPECT_EQ(plantedMode, ModeOf(planted)) << c.what;
    EXPECT_EQ(0600u, ModeOf(target)) << c.what;
    EXPECT_EQ("private", ReadFileBytes(target)) << c.what;
    EXPECT_FALSE(PathExists(target + "-missing")) << c.what;
    if (c.folderIsLink) {
      EXPECT_EQ(0700u, ModeOf(target + "-folder")) << c.what;
      EXPECT_EQ(0600u, ModeOf(target + "-folder/tesk.db")) << c.what;
    } else {
      EXPECT_EQ(0777u, ModeOf(folder)) << c.what;
    }
  }
}

// Relative folders, links in the common folder and names that read as URIs
// all come out as one full path with every folder link resolved.
TEST(PosixDatabaseOpenPath, IsFullAndResolved) {
  TestScratchFolder scratch;
  char buffer[PATH_MAX];
  ASSERT_NE(nullptr, ::realpath(scratch.Path().c_str(), buffer));
  const std::string real = buffer;
  ASSERT_EQ(0, ::mkdir((real + "/file:x").c_str(), 0755));
  ASSERT_EQ(0, ::symlink("file:x", (real + "/link").c_str()));
  TestCurrentFolder current(real);
  ASSERT_TRUE(current.entered);
  struct Case {
    const char* folder;
    std::string path;
  };
  const Case cases[] = {
      {"file:x", real + "/file:x/tesk.db"},
      {"./file:x/", real + "/file:x/tesk.db"},
      {"link", real + "/file:x/tesk.db"},
      {".", real + "/tesk.db"},
  };
  for (const Case& c : cases) {
    std::string path = "unchanged";
    EXPECT_TRUE(TeskGetDatabaseOpenPath(c.folder, "tesk.db", path)) << c.folder;
    EXPECT_EQ(c.path, path) << c.folder;
  }
  std::string path = "unchanged";
  EXPECT_FALSE(TeskGetDatabaseOpenPath("missing", "tesk.db", path));
  EXPECT_EQ("unchanged", path);
}

// A FIFO, a socket or a device is "special"; files, folders, links (even
// to a FIFO: the link itself is what the name holds) and missing names are
// not. Asking never opens the name, so a FIFO cannot block it.
TEST(PosixSpecialFiles, AreTheNodesThatAreNeitherFileNorFolder) {
  TestScratchFolder scratch;
  const std::string base = scratch.Path();
  ASSERT_EQ(0, ::mkfifo((base + "/fifo").c_str(), 0600));
  ASSERT_TRUE(WriteFileBytes(base + "/file", "x"));
  ASSERT_EQ(0, ::mkdir((base + "/folder").c_str(), 0755));
  ASSERT_EQ(0, ::symlink("fifo", (base + "/link-to-fifo").c_str()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address;
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  const std::string socketPath = base + "/socket";
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  const int bound =
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::close(fd);
  ASSERT_EQ(0, bound);
  const struct {
    const char* name;
    bool special;
  } cases[] = {{"fifo", true},    {"socket", true},        {"file", false},
               {"folder", false}, {"link-to-fifo", false}, {"missing", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.special, TeskIsSpecialFile(base + "/" + c.name)) << c.name;
  }
  EXPECT_TRUE(TeskIsSpecialFile("/dev/null"));
}

TEST(PosixFlushFile, LeavesExistingModeAndCreatesReadableFile) {
  TestScratchFolder scratch;
  const std::string file = scratch.Path() + "/f";
  ASSERT_TRUE(WriteFileBytes(file, "data"));
  ASSERT_EQ(0, ::chmod(file.c_str(), 0600));
  FlushFile(file);
  EXPECT_EQ(0600u, ModeOf(file));
  EXPECT_EQ("data", ReadFileBytes(file));
}

TEST(PosixTextConversion, Utf8DecodingFollowsMaximalSubparts) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  const char16_t r = 0xFFFD;
  const Case cases[] = {
      {"overlong NUL", "\xC0\x80", Units({r, r})},
      {"overlong three-byte", "\xE0\x9F\x80", Units({r, r, r})},
      {"truncated then ASCII",
       "\xE2\x82"
       "A",
       Units({r, u'A'})},
      {"truncated at end", "a\xF0\x9F\x98", Units({u'a', r})},
      {"encoded surrogate", "\xED\xA0\x80", Units({r, r, r})},
      {"above U+10FFFF", "\xF4\x90\x80\x80", Units({r, r, r, r})},
      {"lone continuation",
       "\x80"
       "a",
       Units({r, u'a'})},
      {"invalid lead", "\xF5\x80", Units({r, r})},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
      {"U+FFFF", "\xEF\xBF\xBF", Units({0xFFFF})},
      {"U+0800", "\xE0\xA0\x80", Units({0x0800})},
      {"U+07FF", "\xDF\xBF", Units({0x07FF})},
      {"U+0080", "\xC2\x80", Units({0x0080})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.utf16, ToUtf16(c.utf8)) << c.what;
  }
}

TEST(PosixTextConversion, Utf16EncodingReplacesUnpairedSurrogates) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"high at end", Units({u'a', 0xD800}), "a" + r},
      {"low at start", Units({0xDC00, u'a'}), r + "a"},
      {"reversed pair", Units({0xDC00, 0xD800}), r + r},
      {"high before pair", Units({0xD800, 0xD800, 0xDC00}),
       r + "\xF0\x90\x80\x80"},
      {"U+FFFF", Units({0xFFFF}), "\xEF\xBF\xBF"},
      {"U+0800", Units({0x0800}), "\xE0\xA0\x80"},
      {"U+07FF", Units({0x07FF}), "\xDF\xBF"},
      {"U+0080", Units({0x0080}), "\xC2\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.utf8, ToUtf8(c.utf16)) << c.what;
  }
}

namespace {

// What a check before the first open must leave as it was: type, mode,
// owner and links of a path itself.
struct Look {
  bool exists = false;
  mode_t mode = 0;
  uid_t owner = 0;
  nlink_t links = 0;
  bool operator==(const Look& o) const {
    return exists == o.exists && mode == o.mode && owner == o.owner &&
           links == o.links;
  }
};

Look LookAt(const std::string& path) {
  Look look;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return look;
  look.exists = true;
  look.mode = info.st_mode;
  look.owner = info.st_uid;
  look.links = info.st_nlink;
  return look;
}

}  // namespace

// The checks before the first open, one row per thing that can stand in the
// folder's or a file's place. A row that only checks (or is refused for the
// folder) changes nothing; a row that takes the folder leaves it 0755 and
// ours, and tesk.db ours and writable by its owner alone, refused or not.
// The uid that stands for another user needs no account.
TEST(PosixPrepareDatabaseFiles, RefusesOrRepairsWhatStandsInTheFolder) {
  constexpr uid_t kOther = 4242;
  typedef bool (*Setup)(const std::string& folder, const std::string& outside);
  struct Case {
    const char* what;
    bool needsRoot;
    bool take;
    Setup setup;
    TeskFileProblem problem;
    const char* problemFile;
    bool changes;                // whether the folder is taken
    const char* otherOwnsAfter;  // a file that must still be kOther's
  };
  const Case cases[] = {
      {"missing folder", false, true,
       [](const std::string& folder, const std::string&) {
         return RemoveTree(folder);
       },
       TeskFileProblem::kNone, "", false, nullptr},
      {"a file in the folder's place", false, false,
       [](const std::string& folder, const std::string&) {
         return RemoveTree(folder) && WriteFileBytes(folder, "x");
       },
       TeskFileProblem::kFolderNotDirectory, "", false, nullptr},
      {"folder writable by everyone, checked only", false, false,
       [](const std::string& folder, const std::string&) {
         return ::chmod(folder.c_str(), 0777) == 0;
       },
       TeskFileProblem::kFolderWritableByOthers, "", false, nullptr},
      {"folder and tesk.db writable by everyone, taken", false, true,
       [](const std::string& folder, const std::string&) {
         return ::chmod(folder.c_str(), 0777) == 0 &&
                ::chmod((folder + "/tesk.db").c_str(), 0666) == 0;
       },
       TeskFileProblem::kNone, "", true, nullptr},
      {"folder links to a folder writable by everyone", false, true,
       [](const std::string& folder, const std::string& outside) {
         std::string real = outside + "/open";
         return ::mkdir(real.c_str(), 0700) == 0 &&
                ::chmod(real.c_str(), 0777) == 0 && RemoveTree(folder) &&
                ::symlink(real.c_str(), folder.c_str()) == 0;
       },
       TeskFileProblem::kFolderWritableByOthers, "", false, nullptr},
      {"folder links nowhere", false, true,
       [](const std::string& folder, const std::string& outside) {
         return RemoveTree(folder) &&
                ::symlink((outside + "/nowhere").c_str(), folder.c_str()) == 0;
       },
       TeskFileProblem::kFolderLink, "", false, nullptr},
      {"journal links to a file, folder open", false, true,
       [](const std::string& folder, const std::string& outside) {
         return ::chmod(folder.c_str(), 0777) == 0 &&
                ::symlink((outside + "/victim").c_str(),
                          (folder + "/tesk.db-journal").c_str()) == 0;
       },
       TeskFileProblem::kFileLink, "tesk.db-journal", true, nullptr},
      {"wal is a second name", false, true,
       [](const std::string& folder, const std::string& outside) {
         return ::link((outside + "/victim").c_str(),
                       (folder + "/tesk.db-wal").c_str()) == 0;
       },
       TeskFileProblem::kFileHardLinked, "tesk.db-wal", true, nullptr},
      {"shm is a FIFO", false, true,
       [](const std::string& folder, const std::string&) {
         return ::mkfifo((folder + "/tesk.db-shm").c_str(), 0600) == 0;
       },
       TeskFileProblem::kFileNotRegular, "tesk.db-shm", true, nullptr},
      {"tesk.db of another user, taken", true, true,
       [](const std::string& folder, const std::string&) {
         return ::chown((folder + "/tesk.db").c_str(), kOther, kOther) == 0;
       },
       TeskFileProblem::kNone, "", true, nullptr},
      {"tesk.db of another user, checked only", true, false,
       [](const std::string& folder, const std::string&) {
         return ::chown((folder + "/tesk.db").c_str(), kOther, kOther) == 0;
       },
       TeskFileProblem::kFileOwner, "tesk.db", false, "tesk.db"},
      {"journal of another user beside root's tesk.db", true, true,
       [](const std::string& folder, const std::string&) {
         std::string journal = folder + "/tesk.db-journal";
         return WriteFileBytes(journal, "j") &&
                ::chown(journal.c_str(), kOther, kOther) == 0;
       },
       TeskFileProblem::kFileOwner, "tesk.db-journal", true, "tesk.db-journal"},
      {"journal of the same user as tesk.db", true, true,
       [](const std::string& folder, const std::string&) {
         std::string journal = folder + "/tesk.db-journal";
         return WriteFileBytes(journal, "j") &&
                ::chmod(journal.c_str(), 0666) == 0 &&
                ::chown(journal.c_str(), kOther, kOther) == 0 &&
                ::chown((folder + "/tesk.db").c_str(), kOther, kOther) == 0;
       },
       TeskFileProblem::kNone, "", true, nullptr},
      {"folder of another user, taken", true, true,
       [](const std::string& folder, const std::string&) {
         return ::chown(folder.c_str(), kOther, kOther) == 0;
       },
       TeskFileProblem::kNone, "", true, nullptr},
      {"folder of another user, checked only", true, false,
       [](const std::string& folder, const std::string&) {
         return ::chown(folder.c_str(), kOther, kOther) == 0;
       },
       TeskFileProblem::kFolderOwner, "", false, nullptr},
  };
  const std::vector<std::string> names = {"tesk.db", "tesk.db-journal",
                                          "tesk.db-wal", "tesk.db-shm"};
  const uid_t self = ::geteuid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && self != 0) continue;
    TestScratchFolder scratch;
    const std::string folder = scratch.Path() + "/tesk";
    const std::string outside = scratch.Path() + "/outside";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(outside.c_str(), 0700));
    ASSERT_TRUE(WriteFileBytes(folder + "/tesk.db", "db"));
    ASSERT_EQ(0, ::chmod((folder + "/tesk.db").c_str(), 0644));
    ASSERT_TRUE(WriteFileBytes(outside + "/victim", "victim"));
    ASSERT_EQ(0, ::chmod((outside + "/victim").c_str(), 0600));
    ASSERT_TRUE(c.setup(folder, outside));

    std::vector<std::string> paths = {folder, outside + "/victim",
                                      outside + "/open"};
    for (const std::string& name : names) paths.push_back(folder + "/" + name);
    std::vector<Look> before;
    for (const std::string& path : paths) before.push_back(LookAt(path));

    TeskFileProblem problem = TeskFileProblem::kFolderLink;
    std::string problemFile = "stale";
    TeskResult r =
        TeskPrepareDatabaseFiles(folder, names, c.take, &problem, &problemFile);
    EXPECT_EQ(
        c.problem == TeskFileProblem::kNone ? TESK_OK : TESK_ACCESS_DENIED, r);
    EXPECT_EQ(static_cast<int>(c.problem), static_cast<int>(problem));
    EXPECT_EQ(c.problemFile, problemFile);

    EXPECT_TRUE(before[1] == LookAt(outside + "/victim"));
    if (!c.changes) {
      for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(before[i] == LookAt(paths[i])) << paths[i];
      }
    } else {
      Look taken = LookAt(folder);
      EXPECT_EQ(self, taken.owner);
      EXPECT_EQ(static_cast<mode_t>(S_IFDIR | 0755), taken.mode);
      Look database = LookAt(folder + "/tesk.db");
      EXPECT_EQ(self, database.owner);
      EXPECT_EQ(0u, database.mode & 022);
    }
    if (c.otherOwnsAfter != nullptr) {
      EXPECT_EQ(kOther, LookAt(folder + "/" + c.otherOwnsAfter).owner);
    }
  }
}

// Each reason maps to the result that the Windows layer gives for the same
// reason (its table in platform_win32_test.cpp has the same rows).
TEST(TeskPosixError, MapsEachReasonAsTheWindowsLayerDoes) {
  struct Case {
    const char* reason;
    int error;
    TeskResult expected;
  };
  const Case cases[] = {
      {"no error", 0, TESK_OK},
      {"missing file", ENOENT, TESK_NOT_FOUND},
      {"missing folder on the way", ENOTDIR, TESK_NOT_FOUND},
      {"access denied", EACCES, TESK_ACCESS_DENIED},
      {"not permitted", EPERM, TESK_ACCESS_DENIED},
      {"read-only medium", EROFS, TESK_ACCESS_DENIED},
      {"out of memory", ENOMEM, TESK_NO_MEMORY},
      {"name too long", ENAMETOOLONG, TESK_INVALID_ARGUMENT},
      {"invalid argument", EINVAL, TESK_INVALID_ARGUMENT},
      {"busy", EBUSY, TESK_BUSY},
      {"in use", ETXTBSY, TESK_BUSY},
      {"locked", EAGAIN, TESK_BUSY},
      {"no space", ENOSPC, TESK_IO_ERROR},
      {"quota", EDQUOT, TESK_IO_ERROR},
      {"device error", EIO, TESK_IO_ERROR},
      {"link loop", ELOOP, TESK_IO_ERROR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, TeskPosixError(c.error)) << c.reason;
  }
}

// What real calls leave in errno maps as above: a missing name, a missing
// folder on the way, and a file where a folder should be.
TEST(TeskPosixError, MapsWhatFailingCallsReport) {
  TestScratchFolder scratch;
  const std::string file = scratch.Path() + "/file";
  ASSERT_EQ(0, ::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0644)));
  const std::string missing[] = {scratch.Path() + "/missing",
                                 scratch.Path() + "/missing/below",
                                 file + "/below"};
  for (const std::string& path : missing) {
    errno = 0;
    EXPECT_EQ(-1, ::open(path.c_str(), O_RDONLY));
    EXPECT_EQ(TESK_NOT_FOUND, TeskPosixError(errno)) << path;
  }
}
