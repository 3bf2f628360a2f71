// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Paths on POSIX. The common folder comes from the CommonProgramFiles
// environment variable (default /var/lib); "/" is the only separator.
#include <sys/stat.h>

#include <cstdlib>

#include "platform/paths.h"
#include "platform/syscall_posix.h"
#include "platform/utf16.h"

namespace {

// The length of text in UTF-16 code units.
size_t Utf16Length(const std::string& text) { return ToUtf16(text).size(); }

bool StatPath(const std::string& path, struct stat& info) {
  return TeskStat(path.c_str(), &info) == 0;
}

}  // namespace

bool GetCommonTamrikFolder(std::string& folder) {
  const char* common = std::getenv("CommonProgramFiles");
  std::string path = common != nullptr && *common != '\0' ? common : "/var/lib";
  if (!path.empty() && path.back() == '/') path.pop_back();
  folder = path + "/Tamrik";
  return true;
}

bool JoinPath(const std::string& folder, const std::string& name,
              std::string& joined) {
  size_t folderLength = Utf16Length(folder);
  size_t nameLength = Utf16Length(name);
  if (folderLength + nameLength > kTeskMaxPath) return false;
  if (name.empty()) {
    joined = folder;
    return true;
  }
  std::string result = folder;
  size_t skip = name.find_first_not_of('/');
  std::string rest = skip == std::string::npos ? "" : name.substr(skip);
  // An empty folder is the current one: the name stands alone, as a relative
  // path, rather than below the root.
  if (!result.empty() && result.back() != '/') result += '/';
  result += rest;
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  // The joined path and its terminating NUL must fit the path limit.
  if (Utf16Length(result) + 1 > kTeskMaxPath) return false;
  joined = result;
  return true;
}

bool PathExists(const std::string& path) {
  struct stat info;
  return StatPath(path, info);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return StatPath(path, info) && S_ISDIR(info.st_mode);
}

bool TeskIsSpecialFile(const std::string& path) {
  struct stat info;
  if (TeskLstat(path.c_str(), &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
         S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode);
}

const char kTeskPathSeparators[] = "/";

bool GetParentFolder(const std::string& path, std::string& parent) {
  if (Utf16Length(path) + 1 > kTeskMaxPath) return false;
  // The last component is what follows the last separator that has text
  // behind it, so a trailing separator stays with the component.
  size_t componentStart = 0;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == '/') componentStart = i + 1;
  }
  if (componentStart == 0) {
    parent = ".";
    return true;
  }
  std::string prefix = path.substr(0, componentStart);
  if (prefix.size() >= 2 && prefix.back() == '/') prefix.pop_back();
  parent = prefix;
  return true;
}

TeskResult CreateFolder(const std::string& path) {
  if (PathExists(path)) return TESK_IO_ERROR;
  // Every failure is TESK_IO_ERROR by contract: the folder's callers (and
  // through them the database library) promise no more than that.
  return TeskMkdir(path.c_str(), 0755) == 0 ? TESK_OK : TESK_IO_ERROR;
}
