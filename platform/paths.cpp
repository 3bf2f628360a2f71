// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The path services whose logic is the same on every platform: they are
// built from the per-platform predicates and primitives.
#include "platform/paths.h"

#include "platform/flush.h"

bool IsExistingFile(const std::string& path) {
  return PathExists(path) && !IsDirectory(path);
}

bool TeskSplitDatabasePath(const std::string& path, std::string& folder,
                           std::string& fileName) {
  size_t separator = path.find_last_of(kTeskPathSeparators);
  std::string name =
      separator == std::string::npos ? path : path.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::string parent;
  if (!GetParentFolder(path, parent)) return false;
  folder = parent;
  fileName = name;
  return true;
}

TeskResult CreateFolderTree(const std::string& path) {
  if (PathExists(path)) return IsDirectory(path) ? TESK_OK : TESK_IO_ERROR;
  std::string parent;
  if (!GetParentFolder(path, parent)) return TESK_IO_ERROR;
  // The chain of parents ends at "." (or a root) that is its own parent: when
  // even that does not exist, there is nothing to build on.
  if (parent == path) return TESK_IO_ERROR;
  TeskResult r = CreateFolderTree(parent);
  if (r == TESK_OK) r = CreateFolder(path);
  // Another process (an installer opening tesk.db beside this one) may have
  // created the folder since the test above: the folder exists, which is all
  // that the caller needs.
  if (r != TESK_OK && IsDirectory(path)) r = TESK_OK;
  // A new folder's name is durable only once its parent is synced; until
  // then a power cut can take it, and tesk.db inside with it, after the step
  // that wrote tesk.db reported success.
  if (r == TESK_OK) r = TeskSyncFolder(path);
  if (r == TESK_OK) r = TeskSyncFolder(parent);
  return r;
}
