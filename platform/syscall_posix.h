// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Internal to the POSIX platform layer and its tests: every system call of
// the layer goes through one table, so that a test can replace any of them
// by name (TeskSetSystemCall in platform_testing.h), and the calls that a
// signal can interrupt are asked again in one place (TeskRetryOnSignal).
//
// The names and the types that a replacement must have:
//   "open"      int (const char* path, int flags, mode_t mode)
//   "openat"    int (int folder, const char* name, int flags, mode_t mode)
//   "close"     int (int fd)
//   "fsync"     int (int fd)
//   "stat"      int (const char* path, struct stat* info)
//   "lstat"     int (const char* path, struct stat* info)
//   "fstat"     int (int fd, struct stat* info)
//   "fstatat"   int (int folder, const char* name, struct stat* info,
//                    int flags)
//   "mkdir"     int (const char* path, mode_t mode)
//   "chmod"     int (const char* path, mode_t mode)
//   "fchmod"    int (int fd, mode_t mode)
//   "fchmodat"  int (int folder, const char* name, mode_t mode, int flags)
//   "fchown"    int (int fd, uid_t owner, gid_t group)
//   "fchownat"  int (int folder, const char* name, uid_t owner, gid_t group,
//                    int flags)
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

// Calls call() again for as long as it fails with EINTR, and returns its
// last result. For calls that may be asked again after a signal: open,
// openat and fsync (never close, which Linux has ended even when it reports
// EINTR).
template <typename Call>
auto TeskRetryOnSignal(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

// The calls through the table, each as the system call of the same name.
// TeskOpen, TeskOpenAt and TeskFsync are asked again after a signal.
int TeskOpen(const char* path, int flags, mode_t mode = 0);
int TeskOpenAt(int folder, const char* name, int flags, mode_t mode = 0);
int TeskClose(int fd);
int TeskFsync(int fd);
int TeskStat(const char* path, struct stat* info);
int TeskLstat(const char* path, struct stat* info);
int TeskFstat(int fd, struct stat* info);
int TeskFstatAt(int folder, const char* name, struct stat* info, int flags);
int TeskMkdir(const char* path, mode_t mode);
int TeskChmod(const char* path, mode_t mode);
int TeskFchmod(int fd, mode_t mode);
int TeskFchmodAt(int folder, const char* name, mode_t mode, int flags);
int TeskFchown(int fd, uid_t owner, gid_t group);
int TeskFchownAt(int folder, const char* name, uid_t owner, gid_t group,
                 int flags);
