// SPDX-License-Identifier: MIT
// What a path looks like to lstat and a read, for tests that plant files and
// check that a run of the library left them as they were.
#pragma once

#include <sys/stat.h>

#include <string>

namespace reliability {

struct FileState {
  bool exists = false;
  mode_t type = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  nlink_t links = 0;
  std::string bytes;  // a regular file's contents

  bool operator==(const FileState& other) const;
};

// The state of the path itself (a link is not followed).
FileState StateOf(const std::string& path);

// A line that tells two states apart in a failure message.
std::string Describe(const FileState& state);

// Another program's SQLite file at path, one table with one row, mode 0600
// (gtest assertions report a failed setup).
void MakeForeignDatabase(const std::string& path);

// A private file (mode 0600) with a line of text.
void MakePrivateFile(const std::string& path);

}  // namespace reliability
