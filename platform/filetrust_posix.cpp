// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The file trust checks on POSIX: owners, modes and link counts, read and
// changed through one descriptor of the folder that never follows a link in
// a file's place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/error_posix.h"
#include "platform/filetrust.h"
#include "platform/seams.h"
#include "platform/syscall_posix.h"

namespace {

// Sets *problem and *problemFile and gives the refusal.
TeskResult Refuse(TeskFileProblem found, const std::string& file,
                  TeskFileProblem* problem, std::string* problemFile) {
  if (problem != nullptr) *problem = found;
  if (problemFile != nullptr) *problemFile = file;
  return TESK_ACCESS_DENIED;
}

// Opens the database folder as a folder. A link in its place is followed only
// when followLink is given, for checking: it may lead anywhere on the
// machine, so nothing is ever changed through it. -1 when the folder is
// missing or cannot be opened; *isLink tells a link that was refused.
// *lookOnly tells a descriptor for fstatat alone (O_PATH), which can be
// neither synced nor given a mode.
int OpenFolder(const std::string& name, bool followLink, bool* isLink,
               bool* lookOnly) {
  int flags =
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  int fd = TeskOpen(name.c_str(), flags);
  *lookOnly = false;
  // Without the right to list it, a descriptor for fstatat alone.
  if (fd < 0 && TeskPosixError(errno) == TESK_ACCESS_DENIED) {
    fd = TeskOpen(name.c_str(), flags | O_PATH);
    *lookOnly = fd >= 0;
  }
  if (fd < 0 && !followLink) {
    int openError = errno;
    struct stat info;
    *isLink = TeskLstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    errno = openError;
  }
  return fd;
}

// As root, gives the folder (seen as info through fd) to root with 0755, so
// that nobody else can create, rename or remove a name in it from now on.
// As its owner, takes the others' right to write away. Anyone else cannot
// change it. info is read again afterwards.
void TakeFolder(int fd, struct stat& info) {
  uid_t self = ::geteuid();
  bool othersWrite = (info.st_mode & 022) != 0;
  if (self == 0 && (info.st_uid != 0 || info.st_gid != 0 || othersWrite)) {
    if (TeskFchown(fd, 0, 0) == 0) TeskFchmod(fd, 0755);
  } else if (info.st_uid == self && othersWrite) {
    TeskFchmod(fd, info.st_mode & 07755);
  }
  TeskFstat(fd, &info);
}

// What one file of the folder is: kNone for a regular file with this one
// name (its owner not yet looked at); a missing file, or one whose last
// name is being removed, is kNone too, with *exists false.
TeskFileProblem LookAtFile(int folderFd, const std::string& name,
                           struct stat& info, bool* exists) {
  *exists = false;
  if (TeskFstatAt(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return TeskPosixError(errno) == TESK_NOT_FOUND
               ? TeskFileProblem::kNone
               : TeskFileProblem::kFileNotRegular;
  }
  uint32_t links = static_cast<uint32_t>(info.st_nlink);
  TeskStageLinkCount(name, &links);
  // No link left: another process removed the name after the look found it
  // (SQLite deletes its journal at every commit). Nothing by that name is
  // there to open; SQLite's own locking decides about what comes next.
  if (links == 0) return TeskFileProblem::kNone;
  *exists = true;
  if (S_ISLNK(info.st_mode)) return TeskFileProblem::kFileLink;
  if (!S_ISREG(info.st_mode)) return TeskFileProblem::kFileNotRegular;
  if (links > 1) return TeskFileProblem::kFileHardLinked;
  return TeskFileProblem::kNone;
}

// Checks the folder and the files in it through folderFd; see
// TeskPrepareDatabaseFiles. With takeOwnership and a folder that is ours (only
// we can change a name in it), a file with this one name is made ours as far
// as that is safe, whatever another file shows: that changes nothing outside
// the folder. mayGive: the process is root and may give files to root.
TeskResult CheckDatabaseFiles(int folderFd, const struct stat& folderInfo,
                              const std::vector<std::string>& fileNames,
                              bool takeOwnership, TeskFileProblem* problem,
                              std::string* problemFile) {
  uid_t self = ::geteuid();
  if (folderInfo.st_uid != 0 && folderInfo.st_uid != self) {
    return Refuse(TeskFileProblem::kFolderOwner, "", problem, problemFile);
  }
  // A shared folder whose sticky bit keeps others from renaming or removing
  // what is not theirs (as /tmp) serves a caller other than root that only
  // checks, when every file is its own: such a caller can change no file of
  // another, and SQLite gives no journal another owner.
  const bool openToOthers = (folderInfo.st_mode & 022) != 0;
  const bool sharedSticky = openToOthers && !takeOwnership && self != 0 &&
                            (folderInfo.st_mode & S_ISVTX) != 0;
  if (openToOthers && !sharedSticky) {
    return Refuse(TeskFileProblem::kFolderWritableByOthers, "", problem,
                  problemFile);
  }
  const uid_t fileOwner = sharedSticky ? self : folderInfo.st_uid;
  TeskFileProblem found = TeskFileProblem::kNone;
  std::string foundFile;
  // The owner of the first file (tesk.db) before any repair: a side file of
  // the same owner was written by the same party and is repaired with it.
  bool hasFirstOwner = false;
  uid_t firstOwner = 0;
  for (const std::string& name : fileNames) {
    struct stat info;
    bool exists = false;
    TeskFileProblem look = LookAtFile(folderFd, name, info, &exists);
    bool first = &name == &fileNames.front();
    if (first && look == TeskFileProblem::kNone && exists) {
      hasFirstOwner = true;
      firstOwner = info.st_uid;
    }
    if (look == TeskFileProblem::kNone && exists && info.st_uid != fileOwner) {
      // Someone else's file with this one name in a folder that only we can
      // change: giving it to root changes nothing outside the folder. A
      // side file of another owner than tesk.db's was planted beside it,
      // not written through it (SQLite gives its journals the owner of
      // tesk.db), and its contents would be rolled into tesk.db: refused.
      bool sameParty = first || (hasFirstOwner && info.st_uid == firstOwner);
      if (takeOwnership && self == 0 && sameParty &&
          TeskFchownAt(folderFd, name.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) ==
              0) {
        info.st_uid = 0;
      } else {
        look = TeskFileProblem::kFileOwner;
      }
    }
    if (look != TeskFileProblem::kNone) {
      if (found == TeskFileProblem::kNone) {
        found = look;
        foundFile = name;
      }
      continue;
    }
    // Nobody but the owner may write to a file of ours. The name cannot
    // change under us: the folder is writable by its owner alone.
    if (exists && takeOwnership && info.st_uid == self &&
        (info.st_mode & 07022) != 0) {
      // A failure leaves the mode as it was, as it always has.
      static_cast<void>(
          TeskFchmodAt(folderFd, name.c_str(), info.st_mode & 0755, 0));
    }
  }
  if (found != TeskFileProblem::kNone) {
    return Refuse(found, foundFile, problem, problemFile);
  }
  return TESK_OK;
}

}  // namespace

TeskOpenFolder::~TeskOpenFolder() { Reset(); }

void TeskOpenFolder::Reset(int descriptor, bool throughLink) {
  if (descriptor_ >= 0) TeskClose(descriptor_);
  descriptor_ = descriptor;
  throughLink_ = throughLink;
}

// Changes go through one descriptor of the folder, opened without following
// a link. With takeOwnership, root takes the folder; its owner takes the
// others' right to write. Each existing file must be a regular file with one
// link (none left: a journal being deleted, counted as missing), owned by
// the folder's owner; as root, such a file that is tesk.db or has tesk.db's
// owner is given to root, and every file that passes loses the others' right
// to write. The folder must end up root's or this process's and writable by
// its owner alone; without takeOwnership, a process other than root also
// accepts a sticky folder (as /tmp) when every existing file is its own.
TeskResult TeskPrepareDatabaseFiles(const std::string& folder,
                                    const std::vector<std::string>& fileNames,
                                    bool takeOwnership,
                                    TeskFileProblem* problem,
                                    std::string* problemFile,
                                    TeskOpenFolder* opened) {
  if (problem != nullptr) *problem = TeskFileProblem::kNone;
  if (problemFile != nullptr) problemFile->clear();
  if (opened != nullptr) opened->Reset();
  // A trailing separator would make open() follow a link in the last place.
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  bool isLink = false;
  bool lookOnly = false;
  int folderFd = OpenFolder(name, false, &isLink, &lookOnly);
  bool linked = false;
  if (folderFd < 0 && isLink) {
    // A link in the folder's place is used, never changed: what it leads to
    // must already be a folder that nobody else can write to.
    linked = true;
    folderFd = OpenFolder(name, true, &isLink, &lookOnly);
    if (folderFd < 0) {
      return Refuse(TeskFileProblem::kFolderLink, "", problem, problemFile);
    }
  }
  if (folderFd < 0) {
    // A file in its place (or on the way to it) that SQLite fails on is named
    // as such; nothing in it yet is nothing to check. Every other failure
    // refuses the folder, as the contract gives: TESK_ACCESS_DENIED.
    int error = errno;
    if (error == ENOTDIR) {
      return Refuse(TeskFileProblem::kFolderNotDirectory, "", problem,
                    problemFile);
    }
    if (TeskPosixError(error) == TESK_NOT_FOUND) return TESK_OK;
    return TESK_ACCESS_DENIED;
  }
  TeskOpenFolder held;
  held.Reset(folderFd, linked);
  struct stat info;
  if (TeskFstat(folderFd, &info) != 0) return TESK_ACCESS_DENIED;
  bool owned = takeOwnership && !linked;
  if (owned) TakeFolder(folderFd, info);
  TeskResult r = CheckDatabaseFiles(folderFd, info, fileNames, owned, problem,
                                    problemFile);
  // The caller keeps a descriptor that can be synced and given a mode; one
  // for looking alone is closed with held.
  if (r == TESK_OK && opened != nullptr && !lookOnly) {
    opened->Reset(held.Release(), linked);
  }
  return r;
}

bool TeskGetDatabaseOpenPath(const std::string& folder,
                             const std::string& fileName, std::string& path) {
  // The folder with every link in it resolved: SQLite refuses a symbolic
  // link anywhere in the path (SQLITE_OPEN_NOFOLLOW), and a common folder
  // that an administrator moved behind a link must keep working. The result
  // starts with "/", so it is never a URI.
  // Owned until the copy below, which can run out of memory.
  std::unique_ptr<char, void (*)(void*)> resolved(
      ::realpath(folder.c_str(), nullptr), std::free);
  if (resolved == nullptr) return false;
  std::string full = resolved.get();
  if (full.back() != '/') full += '/';
  path = full + fileName;
  return true;
}
