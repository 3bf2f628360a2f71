// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Test isolation on POSIX: temporary folders and the CommonProgramFiles
// variable that the platform layer reads.
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/platform.h"
#include "tests/support/testenv.h"

namespace {

// mkdtemp fills in the X's in place, so the string returned is the folder's real name. An empty
// TMPDIR counts as unset and gives /tmp/tesk-test- plus six characters. A failure aborts, so
// callers need no check.
std::string MakeTemporaryFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
      "/tesk-test-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return pattern;
}

// A nonzero result stops the nftw walk and becomes its result: after the first entry that cannot
// be removed, the rest stays.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path) == 0 ? 0 : -1;
}

}  // namespace

bool RemoveTree(const std::string& path) {
  if (!PathExists(path)) return true;
  // FTW_DEPTH visits a folder after its contents, since remove() fails on a folder that still has
  // entries. FTW_PHYS reports links without following them, so a link goes and its target stays.
  return nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

TestCommonFolder::TestCommonFolder() {
  const char* value = getenv("CommonProgramFiles");
  hadPrevious = value != nullptr;
  // Copied before setenv below, which may invalidate the pointer from getenv.
  if (hadPrevious) previous = value;
  temporary = MakeTemporaryFolder();
  setenv("CommonProgramFiles", temporary.c_str(), 1);
  tamrikFolder = temporary + "/Tamrik";
}

TestCommonFolder::~TestCommonFolder() {
  RemoveTree(temporary);
  if (hadPrevious) {
    setenv("CommonProgramFiles", previous.c_str(), 1);
  } else {
    unsetenv("CommonProgramFiles");
  }
}

TestScratchFolder::TestScratchFolder() : path(MakeTemporaryFolder()) {}

TestCurrentFolder::TestCurrentFolder(const std::string& folder) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof(buffer)) != nullptr) previous = buffer;
  // Without a known former folder there is no chdir, as the destructor could not undo it.
  entered = !previous.empty() && ::chdir(folder.c_str()) == 0;
}

TestCurrentFolder::~TestCurrentFolder() {
  if (entered && ::chdir(previous.c_str()) != 0) std::abort();
}

TestScratchFolder::~TestScratchFolder() { RemoveTree(path); }

bool MakeSymbolicLink(const std::string& target, const std::string& link,
                      bool) {
  // lstat looks at the link itself, so a missing target does not matter.
  struct stat info;
  return ::symlink(target.c_str(), link.c_str()) == 0 &&
         ::lstat(link.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}
