// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Access rights on POSIX: file modes, set through descriptors that never
// follow a link.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/error_posix.h"
#include "platform/folderaccess.h"
#include "platform/seams.h"
#include "platform/syscall_posix.h"

namespace {

// Sets the mode of one database file in the folder when it is a regular file
// with this one name: a link is not followed (O_NOFOLLOW), a second name may
// be someone else's file, and a FIFO, socket or device is not ours. The
// descriptor is O_PATH: it opens nothing, so a FIFO cannot block it, and
// closing it keeps this process's record locks, which closing an ordinary
// descriptor of tesk.db would drop. fchmod needs an ordinary descriptor, so
// the mode is set through its /proc name (without /proc it stays as it was).
void SetDatabaseFileMode(int folderFd, const char* name, mode_t mode) {
  int fd = TeskOpenAt(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (TeskFstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_nlink == 1) {
    // A buffer on the stack: nothing here can throw while fd is open.
    char alias[32];
    std::snprintf(alias, sizeof(alias), "/proc/self/fd/%d", fd);
    TeskChmod(alias, mode);
  }
  TeskClose(fd);
}

// Gives the folder behind folderFd its mode and then each file its own.
// Returns the folder's result; the files' are not reported.
TeskResult SetModes(int folderFd, const std::vector<std::string>& fileNames,
                    mode_t folderMode, mode_t fileMode) {
  if (TeskFchmod(folderFd, folderMode) != 0) return TeskPosixError(errno);
  for (const std::string& file : fileNames) {
    SetDatabaseFileMode(folderFd, file.c_str(), fileMode);
  }
  return TESK_OK;
}

}  // namespace

// The files of fileNames get modes of their own, never through a link and
// never when they have a second name (a hard link).
TeskResult SetFolderAccess(const std::string& folder,
                           const std::vector<std::string>& fileNames,
                           const TeskOpenFolder* opened) {
  const bool writable = TeskFolderAccessWritableByEveryone();
  const mode_t folderMode = writable ? 0777 : 0755;
  const mode_t fileMode = writable ? 0666 : 0644;
  // The library creates the database folder as a real folder. A link in its
  // place was made by someone else and may point anywhere on the machine
  // (the root of another program's data), so it gets no access rights at
  // all: O_NOFOLLOW refuses it. The database through it is still used.
  if (opened != nullptr && opened->Descriptor() >= 0) {
    if (opened->ThroughLink()) return TESK_ACCESS_DENIED;
    return SetModes(opened->Descriptor(), fileNames, folderMode, fileMode);
  }
  // A trailing separator would make open() follow a link in the last place.
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  int folderFd =
      TeskOpen(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) {
    // O_NOFOLLOW refuses a link in the last place (ELOOP, or ENOTDIR with
    // O_DIRECTORY): a link is left alone by contract.
    int error = errno;
    struct stat info;
    if (TeskLstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return TESK_ACCESS_DENIED;
    }
    return TeskPosixError(error);
  }
  TeskResult r = SetModes(folderFd, fileNames, folderMode, fileMode);
  TeskClose(folderFd);
  return r;
}
