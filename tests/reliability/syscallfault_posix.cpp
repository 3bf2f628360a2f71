// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// System-call faults for the fault worker (tesk_rel_faultworker): linked into
// the executable, these definitions of the file calls come before the C
// library's for every module of the process, SQLite and the plug-in
// included, and pass each call on to the next definition (the C library's,
// or a sanitizer's).
//
// Only calls on files below the folder in TESK_SYSFAULT_PREFIX count: opens
// and unlinks of a path there (or relative to a descriptor of one), and
// reads, writes, syncs and lock calls on descriptors opened so. The kinds:
// read (read, pread), write (write, pwrite), sync (fsync, fdatasync), lock
// (fcntl F_SETLK, F_SETLKW and their open-file forms), open (open, openat)
// and unlink (unlink, unlinkat).
//
// TESK_SYSFAULT_MODE with TESK_SYSFAULT_KIND and TESK_SYSFAULT_AT (from 1)
// acts on that one call:
//   eintr  fails it with EINTR without making it;
//   short  makes a read or write of more than one byte for half the bytes;
//   kill   makes it, then kills the process with SIGKILL.
// At exit the calls counted of each kind are written to the file in
// TESK_SYSFAULT_COUNTS, "KIND COUNT" a line, and "fired 1" when the fault
// took place.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Kind { kRead, kWrite, kSync, kLock, kOpen, kUnlink, kKindCount };
const char* const kKindNames[kKindCount] = {"read", "write", "sync",
                                            "lock", "open",  "unlink"};
enum class Mode { kCount, kEintr, kShort, kKill };

constexpr int kMaxTracked = 4096;

struct State {
  bool ready = false;
  const char* prefix = nullptr;
  size_t prefixLength = 0;
  Mode mode = Mode::kCount;
  int kind = -1;
  unsigned long at = 0;
  unsigned long counts[kKindCount] = {};
  bool fired = false;
  bool tracked[kMaxTracked] = {};
};

State& TheState() {
  static State state;
  if (!state.ready) {
    state.ready = true;
    state.prefix = std::getenv("TESK_SYSFAULT_PREFIX");
    state.prefixLength = state.prefix != nullptr ? std::strlen(state.prefix) : 0;
    const char* mode = std::getenv("TESK_SYSFAULT_MODE");
    const char* kind = std::getenv("TESK_SYSFAULT_KIND");
    const char* at = std::getenv("TESK_SYSFAULT_AT");
    if (mode != nullptr && kind != nullptr && at != nullptr) {
      if (std::strcmp(mode, "eintr") == 0) state.mode = Mode::kEintr;
      if (std::strcmp(mode, "short") == 0) state.mode = Mode::kShort;
      if (std::strcmp(mode, "kill") == 0) state.mode = Mode::kKill;
      for (int k = 0; k < kKindCount; ++k) {
        if (std::strcmp(kind, kKindNames[k]) == 0) state.kind = k;
      }
      state.at = std::strtoul(at, nullptr, 10);
    }
  }
  return state;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool Tracked(int fd) {
  return fd >= 0 && fd < kMaxTracked && TheState().tracked[fd];
}

void Track(int fd, bool on) {
  if (fd >= 0 && fd < kMaxTracked) TheState().tracked[fd] = on;
}

bool UnderPrefix(int dirfd, const char* path) {
  State& state = TheState();
  if (state.prefix == nullptr || path == nullptr) return false;
  if (path[0] != '/') return dirfd != AT_FDCWD && Tracked(dirfd);
  return std::strncmp(path, state.prefix, state.prefixLength) == 0;
}

// What to do with this call of a counted kind.
enum class Action { kPass, kEintr, kShort, kKill };

Action Count(Kind kind) {
  State& state = TheState();
  unsigned long n = ++state.counts[kind];
  if (state.fired || state.kind != kind || state.at != n) return Action::kPass;
  switch (state.mode) {
    case Mode::kEintr:
      state.fired = true;
      return Action::kEintr;
    case Mode::kShort:
      return Action::kShort;  // fired once a call is actually shortened
    case Mode::kKill:
      state.fired = true;
      return Action::kKill;
    case Mode::kCount:
      break;
  }
  return Action::kPass;
}

// The byte count of a read or write under the action.
size_t Shortened(Action action, size_t count) {
  if (action != Action::kShort || count < 2) return count;
  TheState().fired = true;
  return count / 2;
}

void KillIf(Action action) {
  if (action == Action::kKill) ::raise(SIGKILL);
}

template <typename Result>
Result Interrupted() {
  errno = EINTR;
  return static_cast<Result>(-1);
}

__attribute__((destructor)) void WriteCounts() {
  const char* path = std::getenv("TESK_SYSFAULT_COUNTS");
  if (path == nullptr) return;
  State& state = TheState();
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return;
  for (int k = 0; k < kKindCount; ++k) {
    std::fprintf(file, "%s %lu\n", kKindNames[k], state.counts[k]);
  }
  std::fprintf(file, "fired %d\n", state.fired ? 1 : 0);
  std::fclose(file);
}

int OpenAt(int dirfd, const char* path, int flags, mode_t mode,
           bool hasDirfd) {
  typedef int (*OpenFunction)(const char*, int, ...);
  typedef int (*OpenAtFunction)(int, const char*, int, ...);
  static OpenFunction nextOpen = Next<OpenFunction>("open");
  static OpenAtFunction nextOpenAt = Next<OpenAtFunction>("openat");
  bool counted = UnderPrefix(hasDirfd ? dirfd : AT_FDCWD, path);
  Action action = counted ? Count(kOpen) : Action::kPass;
  if (action == Action::kEintr) return Interrupted<int>();
  int fd = hasDirfd ? nextOpenAt(dirfd, path, flags, mode)
                    : nextOpen(path, flags, mode);
  if (fd >= 0) Track(fd, counted);
  KillIf(action);
  return fd;
}

mode_t ModeArgument(int flags, va_list arguments) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(arguments, unsigned int));
  }
  return 0;
}

bool IsLockCommand(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
         command == F_OFD_SETLKW;
}

bool TakesPointer(int command) {
  return IsLockCommand(command) || command == F_GETLK ||
         command == F_OFD_GETLK || command == F_GETOWN_EX ||
         command == F_SETOWN_EX;
}

int Fcntl(int fd, int command, va_list arguments) {
  typedef int (*FcntlFunction)(int, int, ...);
  static FcntlFunction next = Next<FcntlFunction>("fcntl");
  if (TakesPointer(command)) {
    void* pointer = va_arg(arguments, void*);
    Action action = IsLockCommand(command) && Tracked(fd) ? Count(kLock)
                                                          : Action::kPass;
    if (action == Action::kEintr) return Interrupted<int>();
    int result = next(fd, command, pointer);
    KillIf(action);
    return result;
  }
  long value = 0;
  if (command != F_GETFD && command != F_GETFL && command != F_GETOWN &&
      command != F_GETSIG && command != F_GETLEASE && command != F_GETPIPE_SZ &&
      command != F_GET_SEALS) {
    value = static_cast<long>(va_arg(arguments, int));
  }
  int result = next(fd, command, value);
  if ((command == F_DUPFD || command == F_DUPFD_CLOEXEC) && result >= 0) {
    Track(result, Tracked(fd));
  }
  return result;
}

ssize_t Read(int fd, void* buffer, size_t count, off_t offset, bool at) {
  typedef ssize_t (*ReadFunction)(int, void*, size_t);
  typedef ssize_t (*PreadFunction)(int, void*, size_t, off_t);
  static ReadFunction nextRead = Next<ReadFunction>("read");
  static PreadFunction nextPread = Next<PreadFunction>("pread");
  Action action = Tracked(fd) ? Count(kRead) : Action::kPass;
  if (action == Action::kEintr) return Interrupted<ssize_t>();
  count = Shortened(action, count);
  ssize_t result =
      at ? nextPread(fd, buffer, count, offset) : nextRead(fd, buffer, count);
  KillIf(action);
  return result;
}

ssize_t Write(int fd, const void* buffer, size_t count, off_t offset,
              bool at) {
  typedef ssize_t (*WriteFunction)(int, const void*, size_t);
  typedef ssize_t (*PwriteFunction)(int, const void*, size_t, off_t);
  static WriteFunction nextWrite = Next<WriteFunction>("write");
  static PwriteFunction nextPwrite = Next<PwriteFunction>("pwrite");
  Action action = Tracked(fd) ? Count(kWrite) : Action::kPass;
  if (action == Action::kEintr) return Interrupted<ssize_t>();
  count = Shortened(action, count);
  ssize_t result = at ? nextPwrite(fd, buffer, count, offset)
                      : nextWrite(fd, buffer, count);
  KillIf(action);
  return result;
}

int Sync(int fd, bool data) {
  typedef int (*SyncFunction)(int);
  static SyncFunction nextFsync = Next<SyncFunction>("fsync");
  static SyncFunction nextFdatasync = Next<SyncFunction>("fdatasync");
  Action action = Tracked(fd) ? Count(kSync) : Action::kPass;
  if (action == Action::kEintr) return Interrupted<int>();
  int result = data ? nextFdatasync(fd) : nextFsync(fd);
  KillIf(action);
  return result;
}

int Unlink(int dirfd, const char* path, int flags, bool hasDirfd) {
  typedef int (*UnlinkFunction)(const char*);
  typedef int (*UnlinkAtFunction)(int, const char*, int);
  static UnlinkFunction nextUnlink = Next<UnlinkFunction>("unlink");
  static UnlinkAtFunction nextUnlinkAt = Next<UnlinkAtFunction>("unlinkat");
  Action action = UnderPrefix(hasDirfd ? dirfd : AT_FDCWD, path)
                      ? Count(kUnlink)
                      : Action::kPass;
  if (action == Action::kEintr) return Interrupted<int>();
  int result =
      hasDirfd ? nextUnlinkAt(dirfd, path, flags) : nextUnlink(path);
  KillIf(action);
  return result;
}

}  // namespace

// Seen by the other modules despite the build's hidden default.
#pragma GCC visibility push(default)
extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(AT_FDCWD, path, flags, mode, false);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(AT_FDCWD, path, flags, mode, false);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(dirfd, path, flags, mode, true);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  mode_t mode = ModeArgument(flags, arguments);
  va_end(arguments);
  return OpenAt(dirfd, path, flags, mode, true);
}

int close(int fd) {
  typedef int (*CloseFunction)(int);
  static CloseFunction next = Next<CloseFunction>("close");
  Track(fd, false);
  return next(fd);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  int result = Fcntl(fd, command, arguments);
  va_end(arguments);
  return result;
}

int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  int result = Fcntl(fd, command, arguments);
  va_end(arguments);
  return result;
}

ssize_t read(int fd, void* buffer, size_t count) {
  return Read(fd, buffer, count, 0, false);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return Read(fd, buffer, count, offset, true);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return Read(fd, buffer, count, offset, true);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  return Write(fd, buffer, count, 0, false);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return Write(fd, buffer, count, offset, true);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return Write(fd, buffer, count, offset, true);
}

int fsync(int fd) { return Sync(fd, false); }

int fdatasync(int fd) { return Sync(fd, true); }

int unlink(const char* path) { return Unlink(AT_FDCWD, path, 0, false); }

int unlinkat(int dirfd, const char* path, int flags) {
  return Unlink(dirfd, path, flags, true);
}

}  // extern "C"
#pragma GCC visibility pop
