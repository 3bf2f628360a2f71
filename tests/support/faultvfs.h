// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A file-system layer for tests that sits between SQLite and its default
// one: it counts the calls of each method, fails one chosen call once, and
// can cut the power at a chosen sync. Registered as SQLite's default layer,
// it sees every connection of the test process, the library's included.
//
// Counting, faults and the power cut act only between StartRun and EndRun,
// so that a test's own connections (setup, checks) are never disturbed.
#pragma once

#include <array>
#include <string>

namespace faultvfs {

// The methods that are counted and can be failed.
enum class Method {
  kOpen,
  kDelete,
  kAccess,
  kRead,
  kWrite,
  kTruncate,
  kSync,
  kFileSize,
  kLock,
  kUnlock,
};
constexpr int kMethodCount = 10;

// "xOpen", "xRead", ...
const char* MethodName(Method method);
// "SQLITE_IOERR_WRITE", "SQLITE_FULL", ...
const char* ErrorName(int code);

// The errors a call of the method can fail with: the method's own
// SQLITE_IOERR_* code (SQLITE_CANTOPEN for xOpen), and SQLITE_FULL for the
// methods that can need space on the disk (xOpen, xWrite, xTruncate, xSync);
// xUnlock fails as SQLite's Unix layer does, with SQLITE_IOERR_UNLOCK or, when
// it keeps a read lock, SQLITE_IOERR_RDLOCK. At most two; the unused entry
// is 0. A failed xLock or xUnlock leaves the lock as it was.
std::array<int, 2> MethodErrors(Method method);

typedef std::array<unsigned long, kMethodCount> CallCounts;

// Registers the layer as SQLite's default (once per process). False when
// SQLite has no default layer to wrap or refused the registration.
bool Install();

// What a run does besides counting.
struct RunPlan {
  // Fails the failAt-th call (from 1) of failMethod with failCode, once;
  // 0 fails nothing.
  Method failMethod = Method::kOpen;
  unsigned long failAt = 0;
  int failCode = 0;
  // Cuts the power at the powerCutAt-th xSync (from 1); 0 never. That sync
  // fails with SQLITE_IOERR_FSYNC and every later counted call fails as the
  // device is gone, until EndRun puts back, in each file written since its
  // last completed sync, the contents that sync left.
  unsigned long powerCutAt = 0;
  // Cuts the power as the run ends, after every call: EndRun puts back what
  // the last completed syncs left, as above.
  bool powerCutAtEnd = false;
};

// Resets the counts and starts counting with the plan.
void StartRun(const RunPlan& plan);
// Stops counting and failing; after a power cut, restores the files as the
// cut left them on the disk. Call it once every connection of the run is
// closed. Stores the calls counted during the run in *counts (if given);
// false when a file could not be restored.
bool EndRun(CallCounts* counts);
// True when the run's fault or power cut took place.
bool Fired();

}  // namespace faultvfs
