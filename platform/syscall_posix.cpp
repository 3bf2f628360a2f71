// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The table of the POSIX platform layer's system calls (see syscall_posix.h).
// Each entry starts at a function that makes the call itself, so that the
// C library's definition (or one that a test or sanitizer puts in front of
// it) is the one reached.
#include "platform/syscall_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/syscall.h"

namespace {

typedef int (*OpenCall)(const char*, int, mode_t);
typedef int (*OpenAtCall)(int, const char*, int, mode_t);
typedef int (*DescriptorCall)(int);
typedef int (*PathStatCall)(const char*, struct stat*);
typedef int (*FstatCall)(int, struct stat*);
typedef int (*FstatAtCall)(int, const char*, struct stat*, int);
typedef int (*PathModeCall)(const char*, mode_t);
typedef int (*FchmodCall)(int, mode_t);
typedef int (*FchmodAtCall)(int, const char*, mode_t, int);
typedef int (*FchownCall)(int, uid_t, gid_t);
typedef int (*FchownAtCall)(int, const char*, uid_t, gid_t, int);

int SystemOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int SystemOpenAt(int folder, const char* name, int flags, mode_t mode) {
  return ::openat(folder, name, flags, mode);
}
int SystemClose(int fd) { return ::close(fd); }
int SystemFsync(int fd) { return ::fsync(fd); }
int SystemStat(const char* path, struct stat* info) {
  return ::stat(path, info);
}
int SystemLstat(const char* path, struct stat* info) {
  return ::lstat(path, info);
}
int SystemFstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int SystemFstatAt(int folder, const char* name, struct stat* info, int flags) {
  return ::fstatat(folder, name, info, flags);
}
int SystemMkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int SystemChmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
int SystemFchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SystemFchmodAt(int folder, const char* name, mode_t mode, int flags) {
  return ::fchmodat(folder, name, mode, flags);
}
int SystemFchown(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}
int SystemFchownAt(int folder, const char* name, uid_t owner, gid_t group,
                   int flags) {
  return ::fchownat(folder, name, owner, group, flags);
}

enum Index {
  kOpen,
  kOpenAt,
  kClose,
  kFsync,
  kStat,
  kLstat,
  kFstat,
  kFstatAt,
  kMkdir,
  kChmod,
  kFchmod,
  kFchmodAt,
  kFchown,
  kFchownAt,
  kCallCount
};

}  // namespace

// In the order of Index.
TeskSystemCallEntry teskSystemCalls[kCallCount] = {
    TeskSystemCallOf("open", &SystemOpen),
    TeskSystemCallOf("openat", &SystemOpenAt),
    TeskSystemCallOf("close", &SystemClose),
    TeskSystemCallOf("fsync", &SystemFsync),
    TeskSystemCallOf("stat", &SystemStat),
    TeskSystemCallOf("lstat", &SystemLstat),
    TeskSystemCallOf("fstat", &SystemFstat),
    TeskSystemCallOf("fstatat", &SystemFstatAt),
    TeskSystemCallOf("mkdir", &SystemMkdir),
    TeskSystemCallOf("chmod", &SystemChmod),
    TeskSystemCallOf("fchmod", &SystemFchmod),
    TeskSystemCallOf("fchmodat", &SystemFchmodAt),
    TeskSystemCallOf("fchown", &SystemFchown),
    TeskSystemCallOf("fchownat", &SystemFchownAt),
};
const size_t kTeskSystemCallCount = kCallCount;

int TeskOpen(const char* path, int flags, mode_t mode) {
  return TeskRetryOnSignal(
      [&] { return TeskCurrentCall<OpenCall>(kOpen)(path, flags, mode); });
}

int TeskOpenAt(int folder, const char* name, int flags, mode_t mode) {
  return TeskRetryOnSignal([&] {
    return TeskCurrentCall<OpenAtCall>(kOpenAt)(folder, name, flags, mode);
  });
}

int TeskClose(int fd) { return TeskCurrentCall<DescriptorCall>(kClose)(fd); }

int TeskFsync(int fd) {
  return TeskRetryOnSignal(
      [&] { return TeskCurrentCall<DescriptorCall>(kFsync)(fd); });
}

int TeskStat(const char* path, struct stat* info) {
  return TeskCurrentCall<PathStatCall>(kStat)(path, info);
}

int TeskLstat(const char* path, struct stat* info) {
  return TeskCurrentCall<PathStatCall>(kLstat)(path, info);
}

int TeskFstat(int fd, struct stat* info) {
  return TeskCurrentCall<FstatCall>(kFstat)(fd, info);
}

int TeskFstatAt(int folder, const char* name, struct stat* info, int flags) {
  return TeskCurrentCall<FstatAtCall>(kFstatAt)(folder, name, info, flags);
}

int TeskMkdir(const char* path, mode_t mode) {
  return TeskCurrentCall<PathModeCall>(kMkdir)(path, mode);
}

int TeskChmod(const char* path, mode_t mode) {
  return TeskCurrentCall<PathModeCall>(kChmod)(path, mode);
}

int TeskFchmod(int fd, mode_t mode) {
  return TeskCurrentCall<FchmodCall>(kFchmod)(fd, mode);
}

int TeskFchmodAt(int folder, const char* name, mode_t mode, int flags) {
  return TeskCurrentCall<FchmodAtCall>(kFchmodAt)(folder, name, mode, flags);
}

int TeskFchown(int fd, uid_t owner, gid_t group) {
  return TeskCurrentCall<FchownCall>(kFchown)(fd, owner, group);
}

int TeskFchownAt(int folder, const char* name, uid_t owner, gid_t group,
                 int flags) {
  return TeskCurrentCall<FchownAtCall>(kFchownAt)(folder, name, owner, group,
                                                  flags);
}
