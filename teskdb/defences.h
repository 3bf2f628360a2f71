// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What a connection lets a file's own SQL (its triggers and views) do: the
// defences that SQLite offers against a database file that may be hostile,
// and a bound on the work of each statement, so that a planted trigger or an
// endless view ends with a failure instead of running for ever. Internal to
// the installer database library.
#pragma once

#include <cstdint>

#include "base/teskresult.h"

struct sqlite3;

// How long one statement of a session may work, lock waits not counted. An
// honest statement takes milliseconds (the largest, a schema version's
// rewrite of the upgrade rows or a list of every member, stays far below a
// second on files thousands of times larger than real ones, under valgrind
// too); ten seconds leaves a wide margin and still ends a planted loop while
// the installer waits.
constexpr int64_t kPcdStatementBoundMs = 10000;

// How long a statement waits for a lock that another connection holds.
constexpr int64_t kPcdBusyTimeoutMs = 2000;

// What one connection hands its caller at most: the bytes of the strings and
// rows that its queries return over its life. An honest session's lists hold
// kilobytes, the largest honest file a few MiB; a view that returns rows
// without end fails with TESK_NO_MEMORY here instead of filling the process.
constexpr int64_t kPcdResultBytes = 64 * 1024 * 1024;

// The bounds of a connection: milliseconds of work and bytes of results;
// 0 is none.
struct PcdWorkBounds {
  // Each statement, from its preparation.
  int64_t statementMs = kPcdStatementBoundMs;
  // The connection as a whole, from its open (a reader's one task).
  int64_t connectionMs = 0;
  // The strings and rows that the connection's queries return.
  int64_t resultBytes = kPcdResultBytes;
};

// The process's default bounds of new connections: kPcdStatementBoundMs per
// statement and none for the connection, unless a test set others (a short
// bound makes a planted loop fail in milliseconds). Set it only while no
// other thread opens a connection.
PcdWorkBounds PcdDefaultWorkBounds();
void PcdSetDefaultWorkBounds(const PcdWorkBounds& bounds);

// The clock of one connection's work: armed by each statement, read by the
// progress handler, and moved on by the time spent waiting for locks, so that
// the busy timeout's wait never counts as work.
class PcdWorkClock {
 public:
  PcdWorkClock() = default;
  // Starts the connection's bound (and drops any earlier expiry).
  void Start(const PcdWorkBounds& bounds);
  // Starts the bound of the next statement.
  void StartStatement();
  // True, and remembered, once the statement or the connection has worked
  // past its bound.
  bool Expired();
  // Moves the deadlines on by waitedMs spent waiting for a lock.
  void Waited(int64_t waitedMs);
  // Marks the start of a wait for a lock at nowMs, and tells how long the
  // wait that started last has lasted at nowMs.
  void StartLockWait(int64_t nowMs) { lockWaitStart_ = nowMs; }
  int64_t LockWaitMs(int64_t nowMs) const { return nowMs - lockWaitStart_; }
  // Whether a statement was stopped for a bound since Start.
  bool stopped() const { return stopped_; }
  // Counts bytes of results against the bound; false (and remembered) once
  // they would pass it.
  bool Charge(int64_t bytes);
  bool resultsSpent() const { return resultsSpent_; }
  // The bound that the connection keeps.
  const PcdWorkBounds& bounds() const { return bounds_; }

 private:
  PcdWorkBounds bounds_;
  // Monotonic milliseconds; INT64_MAX for none.
  int64_t statementDeadline_ = INT64_MAX;
  int64_t connectionDeadline_ = INT64_MAX;
  int64_t lockWaitStart_ = 0;
  int64_t resultBytes_ = 0;
  bool stopped_ = false;
  bool resultsSpent_ = false;
};

// Applies the defences to a connection that was just opened: defensive mode
// (no SQL may change the schema's records or the file's layout behind
// SQLite), a schema that is not trusted (its triggers and views may call only
// functions without side effects), no memory-mapped reads, checked cell
// sizes, limits on lengths, depths and counts that the library's own
// statements and an honest file never come near, and the handlers that keep
// clock: the progress handler that interrupts a statement past its bound and
// the busy handler that waits up to kPcdBusyTimeoutMs for a lock. The clock
// must outlive the connection. Returns TESK_OK, or the failure of a setting
// that SQLite refused.
TeskResult PcdApplyDefences(sqlite3* connection, PcdWorkClock* clock);

// SQLite's heap limits in the whole process.
struct PcdHeapLimits {
  int64_t hard = 0;
  int64_t soft = 0;
};

// Limits SQLite's heap in the whole process to bytes (with the hard limit
// where the run-time library has one, else the soft one) and returns the
// limits before, for PcdRestoreHeapLimits.
PcdHeapLimits PcdSetHeapLimit(int64_t bytes);
void PcdRestoreHeapLimits(const PcdHeapLimits& limits);
