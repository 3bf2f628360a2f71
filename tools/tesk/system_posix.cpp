// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk's look at the file and the terminal on POSIX.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tools/tesk/system.h"

namespace tesk_tool {

namespace {

PathKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::kRegularFile;
  if (S_ISLNK(mode)) return PathKind::kLink;
  if (S_ISDIR(mode)) return PathKind::kFolder;
  return PathKind::kSpecial;
}

// fchown as SQLite calls it, changing nothing.
int KeepOwner(int, uid_t, gid_t) { return 0; }

}  // namespace

bool KeepFileOwners() {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) {
    return false;
  }
  return vfs->xSetSystemCall(
             vfs, "fchown",
             reinterpret_cast<sqlite3_syscall_ptr>(&KeepOwner)) == SQLITE_OK;
}

PathLook LookAtPath(const std::string& path, bool followLink,
                    size_t startSize) {
  PathLook look;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    look.kind = errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing
                                                    : PathKind::kUnreadable;
    return look;
  }
  std::string file = path;
  if (S_ISLNK(info.st_mode)) {
    if (!followLink) {
      look.kind = PathKind::kLink;
      return look;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      // A dangling link names nothing.
      look.kind = PathKind::kMissing;
      return look;
    }
    look.target = resolved;
    std::free(resolved);
    file = look.target;
  }
  // O_NONBLOCK: what was a regular file a moment ago may be a FIFO now;
  // O_NOFOLLOW: or a link. The kind is read from the open descriptor.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      look.kind = KindOf(info.st_mode);
    } else {
      look.kind = PathKind::kUnreadable;
    }
    return look;
  }
  if (::fstat(fd, &info) != 0) {
    look.kind = PathKind::kUnreadable;
  } else {
    look.kind = KindOf(info.st_mode);
  }
  if (look.kind == PathKind::kRegularFile) {
    look.start.resize(startSize);
    size_t got = 0;
    while (got < startSize) {
      ssize_t n = ::read(fd, &look.start[got], startSize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    look.start.resize(got);
  }
  ::close(fd);
  return look;
}

size_t TerminalWidth() {
  if (!::isatty(STDOUT_FILENO)) return 0;
  struct winsize size;
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace tesk_tool
