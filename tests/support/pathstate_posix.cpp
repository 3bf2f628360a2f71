// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
#include "tests/support/pathstate_posix.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/testenv.h"

// Leaves out inode, times, size and folder entries, so a file replaced by another with the same
// contents, owner and rights still compares equal.
bool SameFileAndRights(const PathState& a, const PathState& b) {
  return a.exists == b.exists && a.type == b.type && a.mode == b.mode &&
         a.owner == b.owner && a.group == b.group && a.links == b.links &&
         a.bytes == b.bytes;
}

// Stricter than SameFileAndRights: rewriting a file with the same bytes shows in its times, and
// replacing it by a new file shows in its inode. The time of last access is not recorded, so
// merely reading a file makes no difference.
bool PathState::operator==(const PathState& o) const {
  return SameFileAndRights(*this, o) && size == o.size && inode == o.inode &&
         modifiedSeconds == o.modifiedSeconds &&
         modifiedNanoseconds == o.modifiedNanoseconds &&
         changedSeconds == o.changedSeconds &&
         changedNanoseconds == o.changedNanoseconds && entries == o.entries;
}

PathState StateOf(const std::string& path) {
  PathState state;
  struct stat info;
  // lstat does not follow a symbolic link, so the state is that of the link itself. After a
  // failure the state keeps its initial values.
  if (::lstat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  // Splits st_mode in two: 0100644 gives type 0100000, a regular file, and mode 0644. The mask
  // 07777 also keeps the set-user-ID, set-group-ID and sticky bits.
  state.type = info.st_mode & S_IFMT;
  state.mode = info.st_mode & 07777;
  state.owner = info.st_uid;
  state.group = info.st_gid;
  state.links = info.st_nlink;
  state.size = info.st_size;
  state.inode = info.st_ino;
  state.modifiedSeconds = static_cast<long>(info.st_mtim.tv_sec);
  state.modifiedNanoseconds = info.st_mtim.tv_nsec;
  state.changedSeconds = static_cast<long>(info.st_ctim.tv_sec);
  state.changedNanoseconds = info.st_ctim.tv_nsec;
  // Only regular files are read; opening a named pipe, for example, could block.
  if (S_ISREG(info.st_mode)) state.bytes = ReadFileBytes(path);
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") state.entries.push_back(name);
      }
      ::closedir(dir);
    }
    // readdir gives names in no defined order, so they are sorted to let two states of an
    // unchanged folder compare equal. Only names are kept, without looking into subfolders.
    std::sort(state.entries.begin(), state.entries.end());
  }
  return state;
}

// Type and mode are printed in octal. The byte count is that of the contents read, so a folder
// shows 0 bytes whatever its size field says.
std::string Describe(const PathState& state) {
  if (!state.exists) return "absent";
  char text[256];
  std::snprintf(text, sizeof(text),
                "type %o, mode %o, owner %lu:%lu, %lu links, %zu bytes, "
                "inode %lu, mtime %ld.%09ld, ctime %ld.%09ld, %zu entries",
                static_cast<unsigned>(state.type),
                static_cast<unsigned>(state.mode),
                static_cast<unsigned long>(state.owner),
                static_cast<unsigned long>(state.group),
                static_cast<unsigned long>(state.links), state.bytes.size(),
                static_cast<unsigned long>(state.inode), state.modifiedSeconds,
                state.modifiedNanoseconds, state.changedSeconds,
                state.changedNanoseconds, state.entries.size());
  std::string described = text;
  // Names are appended to the string, not to the fixed buffer, because their number and length
  // have no bound here.
  for (const std::string& entry : state.entries) described += " " + entry;
  return described;
}

std::ostream& operator<<(std::ostream& out, const PathState& state) {
  return out << Describe(state);
}
