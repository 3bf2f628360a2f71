// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// POSIX implementation of the platform services. The common folder comes from
// the CommonProgramFiles environment variable (default /var/lib), access
// rights are file modes, and the text conversions follow the Windows UTF-8
// code page with flags 0: ill-formed input becomes U+FFFD.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "base/utf8.h"
#include "platform/error_posix.h"
#include "platform/platform.h"

namespace {

// open(2) and openat(2), asked again when a signal interrupted them (a
// network file system may be slow enough for one to arrive).
int OpenAgainOnSignal(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtAgainOnSignal(int folderFd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(folderFd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr char32_t kReplacement = 0xFFFD;

TeskLinkCountHook linkCountHook = nullptr;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// The length of text in UTF-16 code units.
size_t Utf16Length(const std::string& text) { return ToUtf16(text).size(); }

bool StatPath(const std::string& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0;
}

// Sets the mode of one database file in the folder when it is a regular file
// with this one name: a link is not followed (O_NOFOLLOW), a second name may
// be someone else's file, and a FIFO, socket or device is not ours. The
// descriptor is O_PATH: it opens nothing, so a FIFO cannot block it, and
// closing it keeps this process's record locks, which closing an ordinary
// descriptor of tesk.db would drop. fchmod needs an ordinary descriptor, so
// the mode is set through its /proc name (without /proc it stays as it was).
void SetDatabaseFileMode(int folderFd, const char* name, mode_t mode) {
  int fd = OpenAtAgainOnSignal(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
    // A buffer on the stack: nothing here can throw while fd is open.
    char alias[32];
    std::snprintf(alias, sizeof(alias), "/proc/self/fd/%d", fd);
    ::chmod(alias, mode);
  }
  ::close(fd);
}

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
int OpenFolder(const std::string& name, bool followLink, bool* isLink) {
  int flags =
      O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  int fd = OpenAgainOnSignal(name.c_str(), flags);
  // Without the right to list it, a descriptor for fstatat alone.
  if (fd < 0 && TeskPosixError(errno) == TESK_ACCESS_DENIED) {
    fd = OpenAgainOnSignal(name.c_str(), flags | O_PATH);
  }
  if (fd < 0 && !followLink) {
    int openError = errno;
    struct stat info;
    *isLink = ::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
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
    if (::fchown(fd, 0, 0) == 0) ::fchmod(fd, 0755);
  } else if (info.st_uid == self && othersWrite) {
    ::fchmod(fd, info.st_mode & 07755);
  }
  ::fstat(fd, &info);
}

// What one file of the folder is: kNone for a regular file with this one
// name (its owner not yet looked at); a missing file, or one whose last
// name is being removed, is kNone too, with *exists false.
TeskFileProblem LookAtFile(int folderFd, const std::string& name,
                           struct stat& info, bool* exists) {
  *exists = false;
  if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return TeskPosixError(errno) == TESK_NOT_FOUND
               ? TeskFileProblem::kNone
               : TeskFileProblem::kFileNotRegular;
  }
  uint32_t links = static_cast<uint32_t>(info.st_nlink);
  if (linkCountHook != nullptr) linkCountHook(name, &links);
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
          ::fchownat(folderFd, name.c_str(), 0, 0, AT_SYMLINK_NOFOLLOW) == 0) {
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
      const int changed = ::fchmodat(folderFd, name.c_str(), info.st_mode & 0755, 0);
      (void)changed;
    }
  }
  if (found != TeskFileProblem::kNone) {
    return Refuse(found, foundFile, problem, problemFile);
  }
  return TESK_OK;
}

}  // namespace

TeskResult TeskPosixError(int error) {
  switch (error) {
    case 0:
      return TESK_OK;
    case ENOENT:
    case ENOTDIR:
      return TESK_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return TESK_ACCESS_DENIED;
    case ENOMEM:
      return TESK_NO_MEMORY;
    case ENAMETOOLONG:
    case EINVAL:
      return TESK_INVALID_ARGUMENT;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return TESK_BUSY;
    default:
      return TESK_IO_ERROR;
  }
}

std::string ToUtf8(const TeskUtf16String& text) {
  std::string out;
  if (text.empty()) return out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

TeskUtf16String ToUtf16(const std::string& text) {
  std::u16string out;
  if (text.empty()) return out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    TeskUtf8Sequence sequence = TeskDecodeUtf8(text, i);
    AppendUtf16(out, sequence.codePoint);
    i += sequence.length;
  }
  return out;
}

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
  if (::lstat(path.c_str(), &info) != 0) return false;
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
  return ::mkdir(path.c_str(), 0755) == 0 ? TESK_OK : TESK_IO_ERROR;
}

// An fsync of a descriptor opened as a folder (O_DIRECTORY: never a database
// file, whose descriptors SQLite's locks hang on); a link is followed, since
// the entries live where it leads. A file system that cannot sync folders
// (EINVAL) counts as done.
TeskResult TeskSyncFolder(const std::string& path) {
  int fd = OpenAgainOnSignal(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return TESK_IO_ERROR;
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  int error = errno;
  ::close(fd);
  return r == 0 || error == EINVAL ? TESK_OK : TESK_IO_ERROR;
}

// The files of fileNames get modes of their own, never through a link and
// never when they have a second name (a hard link).
TeskResult SetFolderAccess(const std::string& folder, bool writableByEveryone,
                           const std::vector<std::string>& fileNames) {
  mode_t folderMode = writableByEveryone ? 0777 : 0755;
  mode_t fileMode = writableByEveryone ? 0666 : 0644;
  // A trailing separator would make open() follow a link in the last place.
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // The library creates the database folder as a real folder. A link in its
  // place was made by someone else and may point anywhere on the machine
  // (the root of another program's data), so it gets no access rights at
  // all: O_NOFOLLOW refuses it. The database through it is still used.
  int folderFd = OpenAgainOnSignal(
      name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) {
    // O_NOFOLLOW refuses a link in the last place (ELOOP, or ENOTDIR with
    // O_DIRECTORY): a link is left alone by contract.
    int error = errno;
    struct stat info;
    if (::lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      return TESK_ACCESS_DENIED;
    }
    return TeskPosixError(error);
  }
  TeskResult r = TESK_OK;
  if (::fchmod(folderFd, folderMode) == 0) {
    for (const std::string& file : fileNames) {
      SetDatabaseFileMode(folderFd, file.c_str(), fileMode);
    }
  } else {
    r = TeskPosixError(errno);
  }
  ::close(folderFd);
  return r;
}

void TeskSetLinkCountHook(TeskLinkCountHook hook) { linkCountHook = hook; }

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
                                    std::string* problemFile) {
  if (problem != nullptr) *problem = TeskFileProblem::kNone;
  if (problemFile != nullptr) problemFile->clear();
  // A trailing separator would make open() follow a link in the last place.
  std::string name = folder;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  bool isLink = false;
  int folderFd = OpenFolder(name, false, &isLink);
  bool linked = false;
  if (folderFd < 0 && isLink) {
    // A link in the folder's place is used, never changed: what it leads to
    // must already be a folder that nobody else can write to.
    linked = true;
    folderFd = OpenFolder(name, true, &isLink);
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
  struct stat info;
  TeskResult r = TESK_ACCESS_DENIED;
  if (::fstat(folderFd, &info) == 0) {
    bool owned = takeOwnership && !linked;
    if (owned) TakeFolder(folderFd, info);
    r = CheckDatabaseFiles(folderFd, info, fileNames, owned, problem,
                           problemFile);
  }
  ::close(folderFd);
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

TeskResult FlushFile(const std::string& path) {
  // Closing any descriptor of a file drops every POSIX record lock that this
  // process holds on it, SQLite's among them: another session of this process
  // would lose its write lock, and another process could then write beside
  // it. So an existing file is never opened here. SQLite has synced its data
  // at COMMIT; what is left to flush is the folder entry that names it.
  std::string folder;
  if (!GetParentFolder(path, folder)) return TESK_INVALID_ARGUMENT;
  if (IsExistingFile(path)) return TeskSyncFolder(folder);
  // A new file has no locks yet; O_EXCL keeps it that way if one appears.
  int fd = OpenAgainOnSignal(path.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return TeskPosixError(errno);
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  ::close(fd);
  if (r != 0) return TESK_IO_ERROR;
  return TeskSyncFolder(folder);
}

int64_t TeskSystemTime() { return static_cast<int64_t>(std::time(nullptr)); }
