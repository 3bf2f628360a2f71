// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Syncing on POSIX: fsync of folders and of a newly created database file.
#include <fcntl.h>

#include "platform/error_posix.h"
#include "platform/flush.h"
#include "platform/paths.h"
#include "platform/syscall_posix.h"

namespace {

// The result of an fsync of a folder: a file system that cannot sync
// folders (EINVAL) counts as done.
TeskResult FolderSyncResult(int r) {
  return r == 0 || errno == EINVAL ? TESK_OK : TESK_IO_ERROR;
}

}  // namespace

// An fsync of a descriptor opened as a folder (O_DIRECTORY: never a database
// file, whose descriptors SQLite's locks hang on); a link is followed, since
// the entries live where it leads.
TeskResult TeskSyncFolder(const std::string& path) {
  int fd = TeskOpen(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return TESK_IO_ERROR;
  TeskResult r = FolderSyncResult(TeskFsync(fd));
  TeskClose(fd);
  return r;
}

TeskResult FlushFile(const std::string& path, const TeskOpenFolder* opened) {
  // Closing any descriptor of a file drops every POSIX record lock that this
  // process holds on it, SQLite's among them: another session of this process
  // would lose its write lock, and another process could then write beside
  // it. So an existing file is never opened here. SQLite has synced its data
  // at COMMIT; what is left to flush is the folder entry that names it.
  std::string folder;
  if (!GetParentFolder(path, folder)) return TESK_INVALID_ARGUMENT;
  auto syncFolder = [&] {
    // The folder as the checks opened it (following a link, as the path
    // does) is the one that holds the file.
    if (opened != nullptr && opened->Descriptor() >= 0) {
      return FolderSyncResult(TeskFsync(opened->Descriptor()));
    }
    return TeskSyncFolder(folder);
  };
  if (IsExistingFile(path)) return syncFolder();
  // A new file has no locks yet; O_EXCL keeps it that way if one appears.
  int fd =
      TeskOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return TeskPosixError(errno);
  int r = TeskFsync(fd);
  TeskClose(fd);
  if (r != 0) return TESK_IO_ERROR;
  return syncFolder();
}
