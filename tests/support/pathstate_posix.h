// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What a path looks like to lstat and a read, for tests that check that a run
// of the library or of tesk left files and folders as they were.
#pragma once

#include <sys/stat.h>

#include <ostream>
#include <string>
#include <vector>

struct PathState {
  bool exists = false;
  mode_t type = 0;  // S_IFMT bits
  mode_t mode = 0;  // permission bits
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;
  off_t size = 0;
  ino_t inode = 0;
  long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  // The change time moves with any chmod, chown or write, even one that
  // restores what was there.
  long changedSeconds = 0;
  long changedNanoseconds = 0;
  std::string bytes;                 // a regular file's contents
  std::vector<std::string> entries;  // a folder's names, sorted

  // Everything above is the same, the times included: nothing touched it.
  bool operator==(const PathState& other) const;
  bool operator!=(const PathState& other) const { return !(*this == other); }
};

// The same kind of file, rights, owner, links and contents; the times and a
// folder's entries may differ.
bool SameFileAndRights(const PathState& a, const PathState& b);

// The state of the path itself (a link is not followed).
PathState StateOf(const std::string& path);

// A line that tells two states apart in a failure message.
std::string Describe(const PathState& state);
std::ostream& operator<<(std::ostream& out, const PathState& state);
