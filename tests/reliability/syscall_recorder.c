// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
/* A shared library for LD_PRELOAD that records the calls through which a
 * process changes files and folders below one folder, so that a test can
 * rebuild every state a power cut could leave (first_write_power_posix_test).
 *
 *   TESK_RECORD_ROOT  the folder whose files and folders are watched (a full
 *                     path without links)
 *   TESK_RECORD_LOG   the log to write, outside that folder; the copies of
 *                     synced files go beside it
 *
 * One line per call that succeeded, fields separated by tabs:
 *   root     PATH INODE             at load: the watched folder, then its
 *   entry    NAME INODE d|f|o       entries as they are (already durable)
 *   mkdir    PATH INODE             a folder made
 *   create   PATH INODE             open with O_CREAT that made the file
 *   open     PATH INODE             open with O_CREAT of an existing file
 *   write    PATH OFFSET LENGTH     write, pwrite (OFFSET -1 for write)
 *   syncfile PATH INODE COPY        fsync or fdatasync of a file, COPY the
 *                                   name of its contents copied after it
 *   syncdir  PATH INODE             fsync or fdatasync of a folder, followed
 *   entry    NAME INODE d|f|o       by its entries just after the sync
 *   rename   FROM TO
 *   unlink   PATH                   unlink, unlinkat, rmdir
 *   out      TEXT                   a write to standard output (the
 *                                   worker's own lines), for the order of
 *                                   the steps
 * The process is expected to use one thread for these calls. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*OpenFn)(const char*, int, ...);
typedef int (*OpenAtFn)(int, const char*, int, ...);
typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef ssize_t (*PwriteFn)(int, const void*, size_t, off_t);
typedef int (*SyncFn)(int);
typedef int (*MkdirFn)(const char*, mode_t);
typedef int (*PathFn)(const char*);
typedef int (*UnlinkAtFn)(int, const char*, int);
typedef int (*RenameFn)(const char*, const char*);
typedef int (*RenameAtFn)(int, const char*, int, const char*);

static OpenFn realOpen;
static OpenFn realOpen64;
static OpenAtFn realOpenAt;
static OpenAtFn realOpenAt64;
static WriteFn realWrite;
static PwriteFn realPwrite;
static PwriteFn realPwrite64;
static SyncFn realFsync;
static SyncFn realFdatasync;
static MkdirFn realMkdir;
static PathFn realUnlink;
static PathFn realRmdir;
static UnlinkAtFn realUnlinkAt;
static RenameFn realRename;
static RenameAtFn realRenameAt;

static char root[PATH_MAX];
static size_t rootLength;
static char logPath[PATH_MAX];
static int logFd = -1;
static int copies;

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void Resolve(void) {
  if (realWrite != NULL) return;
  realOpen = (OpenFn)Next("open");
  realOpen64 = (OpenFn)Next("open64");
  realOpenAt = (OpenAtFn)Next("openat");
  realOpenAt64 = (OpenAtFn)Next("openat64");
  realPwrite = (PwriteFn)Next("pwrite");
  realPwrite64 = (PwriteFn)Next("pwrite64");
  realFsync = (SyncFn)Next("fsync");
  realFdatasync = (SyncFn)Next("fdatasync");
  realMkdir = (MkdirFn)Next("mkdir");
  realUnlink = (PathFn)Next("unlink");
  realRmdir = (PathFn)Next("rmdir");
  realUnlinkAt = (UnlinkAtFn)Next("unlinkat");
  realRename = (RenameFn)Next("rename");
  realRenameAt = (RenameAtFn)Next("renameat");
  realWrite = (WriteFn)Next("write");
}

static void Log(const char* format, ...) {
  char line[2 * PATH_MAX + 128];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof(line) - 1, format, arguments);
  va_end(arguments);
  if (logFd < 0 || length <= 0) return;
  if ((size_t)length > sizeof(line) - 2) length = (int)sizeof(line) - 2;
  line[length++] = '\n';
  const char* data = line;
  while (length > 0) {
    ssize_t n = realWrite(logFd, data, (size_t)length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= (int)n;
  }
}

static int Watched(const char* path) {
  return rootLength > 0 && strncmp(path, root, rootLength) == 0 &&
         (path[rootLength] == '/' || path[rootLength] == '\0');
}

/* The full path of a name as the call gave it: relative names are taken
 * from the folder descriptor or the current folder. Links are not resolved:
 * the watched folder has none. */
static int FullPath(int folderFd, const char* name, char* full) {
  if (name == NULL) return 0;
  if (name[0] == '/') {
    int n = snprintf(full, PATH_MAX, "%s", name);
    return n > 0 && n < PATH_MAX;
  }
  char base[PATH_MAX];
  if (folderFd == AT_FDCWD) {
    if (getcwd(base, sizeof(base)) == NULL) return 0;
  } else {
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", folderFd);
    ssize_t n = readlink(link, base, sizeof(base) - 1);
    if (n <= 0) return 0;
    base[n] = '\0';
  }
  int n = snprintf(full, PATH_MAX, "%s/%s", base, name);
  return n > 0 && n < PATH_MAX;
}

/* The path of an open descriptor, when it is in the watched folder. */
static int DescriptorPath(int fd, char* path) {
  char link[64];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, PATH_MAX - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return Watched(path);
}

static char KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return 'd';
  if (S_ISREG(mode)) return 'f';
  return 'o';
}

static void LogEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == NULL) return;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    struct stat info;
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    Log("entry\t%s\t%llu\t%c", entry->d_name, (unsigned long long)info.st_ino,
        KindOf(info.st_mode));
  }
  closedir(dir);
}

/* Copies what the descriptor's file holds now beside the log. */
static int CopyContents(int fd, char* copyName) {
  snprintf(copyName, 64, "copy-%d", copies++);
  char copyPath[PATH_MAX + 64];
  snprintf(copyPath, sizeof(copyPath), "%s.%s", logPath, copyName);
  int out = realOpen(copyPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return 0;
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof(buffer), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t done = 0;
    while (done < n) {
      ssize_t w = realWrite(out, buffer + done, (size_t)(n - done));
      if (w <= 0) break;
      done += w;
    }
    offset += n;
  }
  close(out);
  return 1;
}

__attribute__((constructor)) static void Start(void) {
  Resolve();
  const char* watched = getenv("TESK_RECORD_ROOT");
  const char* log = getenv("TESK_RECORD_LOG");
  if (watched == NULL || log == NULL || strlen(watched) >= sizeof(root) ||
      strlen(log) >= sizeof(logPath)) {
    return;
  }
  snprintf(root, sizeof(root), "%s", watched);
  rootLength = strlen(root);
  while (rootLength > 1 && root[rootLength - 1] == '/') root[--rootLength] = 0;
  snprintf(logPath, sizeof(logPath), "%s", log);
  logFd = realOpen(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  struct stat info;
  if (stat(root, &info) == 0) {
    Log("root\t%s\t%llu", root, (unsigned long long)info.st_ino);
    LogEntries(root);
  }
}

static void AfterSync(int fd) {
  char path[PATH_MAX];
  struct stat info;
  if (!DescriptorPath(fd, path) || fstat(fd, &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    Log("syncdir\t%s\t%llu", path, (unsigned long long)info.st_ino);
    LogEntries(path);
  } else if (S_ISREG(info.st_mode)) {
    char copyName[64];
    if (CopyContents(fd, copyName)) {
      Log("syncfile\t%s\t%llu\t%s", path, (unsigned long long)info.st_ino,
          copyName);
    }
  }
}

/* After an open: a file that O_CREAT made, or met. */
static void AfterOpen(int fd, int folderFd, const char* name, int flags,
                      int existed) {
  if (fd < 0 || (flags & O_CREAT) == 0) return;
  char full[PATH_MAX];
  struct stat info;
  if (!FullPath(folderFd, name, full) || !Watched(full) ||
      fstat(fd, &info) != 0) {
    return;
  }
  Log("%s\t%s\t%llu", existed ? "open" : "create", full,
      (unsigned long long)info.st_ino);
}

static int Exists(int folderFd, const char* name) {
  struct stat info;
  return fstatat(folderFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

static int OpenCommon(OpenFn real, const char* name, int flags, mode_t mode) {
  Resolve();
  int existed = (flags & O_CREAT) != 0 && Exists(AT_FDCWD, name);
  int fd = real(name, flags, mode);
  int error = errno;
  AfterOpen(fd, AT_FDCWD, name, flags, existed);
  errno = error;
  return fd;
}

static int OpenAtCommon(OpenAtFn real, int folderFd, const char* name,
                        int flags, mode_t mode) {
  Resolve();
  int existed = (flags & O_CREAT) != 0 && Exists(folderFd, name);
  int fd = real(folderFd, name, flags, mode);
  int error = errno;
  AfterOpen(fd, folderFd, name, flags, existed);
  errno = error;
  return fd;
}

static mode_t ModeArgument(int flags, va_list arguments) {
  int takesMode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return takesMode ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  Resolve();
  return OpenCommon(realOpen, name, flags, mode);
}

int open64(const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  Resolve();
  return OpenCommon(realOpen64, name, flags, mode);
}

int openat(int folderFd, const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  Resolve();
  return OpenAtCommon(realOpenAt, folderFd, name, flags, mode);
}

int openat64(int folderFd, const char* name, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  Resolve();
  return OpenAtCommon(realOpenAt64, folderFd, name, flags, mode);
}

static void AfterWrite(int fd, const void* data, ssize_t written,
                       long long offset) {
  if (written <= 0) return;
  int error = errno;
  char path[PATH_MAX];
  if (fd == STDOUT_FILENO) {
    int length = (int)written;
    while (length > 0 && ((const char*)data)[length - 1] == '\n') --length;
    Log("out\t%.*s", length, (const char*)data);
  } else if (DescriptorPath(fd, path)) {
    Log("write\t%s\t%lld\t%lld", path, offset, (long long)written);
  }
  errno = error;
}

ssize_t write(int fd, const void* data, size_t size) {
  Resolve();
  ssize_t n = realWrite(fd, data, size);
  AfterWrite(fd, data, n, -1);
  return n;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  Resolve();
  ssize_t n = realPwrite(fd, data, size, offset);
  AfterWrite(fd, data, n, (long long)offset);
  return n;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  Resolve();
  ssize_t n = realPwrite64(fd, data, size, offset);
  AfterWrite(fd, data, n, (long long)offset);
  return n;
}

static int SyncCommon(SyncFn real, int fd) {
  Resolve();
  int r = real(fd);
  if (r == 0) {
    int error = errno;
    AfterSync(fd);
    errno = error;
  }
  return r;
}

int fsync(int fd) { return SyncCommon(realFsync, fd); }

int fdatasync(int fd) { return SyncCommon(realFdatasync, fd); }

int mkdir(const char* name, mode_t mode) {
  Resolve();
  int r = realMkdir(name, mode);
  if (r == 0) {
    int error = errno;
    char full[PATH_MAX];
    struct stat info;
    if (FullPath(AT_FDCWD, name, full) && Watched(full) &&
        stat(full, &info) == 0) {
      Log("mkdir\t%s\t%llu", full, (unsigned long long)info.st_ino);
    }
    errno = error;
  }
  return r;
}

static void LogPath(const char* kind, int folderFd, const char* name) {
  int error = errno;
  char full[PATH_MAX];
  if (FullPath(folderFd, name, full) && Watched(full)) {
    Log("%s\t%s", kind, full);
  }
  errno = error;
}

int unlink(const char* name) {
  Resolve();
  int r = realUnlink(name);
  if (r == 0) LogPath("unlink", AT_FDCWD, name);
  return r;
}

int rmdir(const char* name) {
  Resolve();
  int r = realRmdir(name);
  if (r == 0) LogPath("unlink", AT_FDCWD, name);
  return r;
}

int unlinkat(int folderFd, const char* name, int flags) {
  Resolve();
  int r = realUnlinkAt(folderFd, name, flags);
  if (r == 0) LogPath("unlink", folderFd, name);
  return r;
}

static void LogRename(int fromFd, const char* from, int toFd, const char* to) {
  int error = errno;
  char fullFrom[PATH_MAX];
  char fullTo[PATH_MAX];
  if (FullPath(fromFd, from, fullFrom) && FullPath(toFd, to, fullTo) &&
      (Watched(fullFrom) || Watched(fullTo))) {
    Log("rename\t%s\t%s", fullFrom, fullTo);
  }
  errno = error;
}

int rename(const char* from, const char* to) {
  Resolve();
  int r = realRename(from, to);
  if (r == 0) LogRename(AT_FDCWD, from, AT_FDCWD, to);
  return r;
}

int renameat(int fromFd, const char* from, int toFd, const char* to) {
  Resolve();
  int r = realRenameAt(fromFd, from, toFd, to);
  if (r == 0) LogRename(fromFd, from, toFd, to);
  return r;
}
