// SPDX-License-Identifier: MIT
#include "tests/reliability/filestate_posix.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>

#include "tests/support/testenv.h"

namespace reliability {

bool FileState::operator==(const FileState& other) const {
  return exists == other.exists && type == other.type && mode == other.mode &&
         owner == other.owner && group == other.group &&
         links == other.links && bytes == other.bytes;
}

FileState StateOf(const std::string& path) {
  FileState state;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  state.type = info.st_mode & S_IFMT;
  state.mode = info.st_mode & 07777;
  state.owner = info.st_uid;
  state.group = info.st_gid;
  state.links = info.st_nlink;
  if (S_ISREG(info.st_mode)) state.bytes = ReadFileBytes(path);
  return state;
}

std::string Describe(const FileState& state) {
  if (!state.exists) return "absent";
  char text[128];
  std::snprintf(text, sizeof(text),
                "type %o, mode %o, owner %lu:%lu, %lu links, %zu bytes",
                static_cast<unsigned>(state.type),
                static_cast<unsigned>(state.mode),
                static_cast<unsigned long>(state.owner),
                static_cast<unsigned long>(state.group),
                static_cast<unsigned long>(state.links), state.bytes.size());
  return text;
}

// Another program's SQLite file: one table, one row.
void MakeForeignDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(
      SQLITE_OK,
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
  EXPECT_EQ(SQLITE_OK,
            sqlite3_exec(db,
                         "CREATE TABLE settings(k, v);"
                         "INSERT INTO settings VALUES ('owner', 'other');",
                         nullptr, nullptr, nullptr));
  sqlite3_close(db);
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
}

void MakePrivateFile(const std::string& path) {
  ASSERT_TRUE(WriteFileBytes(path, "private data\n"));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0600));
}

}  // namespace reliability
