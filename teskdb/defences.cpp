// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// SQLite's defences for a database file that may be hostile, and the work
// bounds that end every statement of a connection.
#include "teskdb/defences.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>

#include "platform/platform.h"
#include "teskdb/teskdb.h"

namespace {

PcdWorkBounds defaultBounds;

// How many virtual machine instructions run between two looks at the clock:
// a look costs a clock read, and a thousand instructions take microseconds.
constexpr int kInstructionsPerCheck = 1000;

// The pauses between attempts at a lock, in milliseconds: short at first, so
// that a lock held for a moment costs little, then 100 ms each.
constexpr int64_t kLockPauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr int kLockPauseCount = sizeof(kLockPauses) / sizeof(kLockPauses[0]);

constexpr int kMiB = 1024 * 1024;

// The limits, each far above what the library's statements and an honest
// file need, and far below SQLite's defaults. The values that the engine
// passes (product names, versions, identifiers) are short; a few MiB still
// pass, and the statement that stores five of them stays below the SQL
// length. The schema's tables have at most five columns, its deepest
// expression and trigger chain a handful of levels, and no statement of the
// library uses compound selects, bound variables, LIKE or ATTACH.
struct Limit {
  int id;
  int value;
};
const Limit kLimits[] = {
    {SQLITE_LIMIT_LENGTH, 64 * kMiB},
    {SQLITE_LIMIT_SQL_LENGTH, 512 * kMiB},
    {SQLITE_LIMIT_COLUMN, 100},
    {SQLITE_LIMIT_EXPR_DEPTH, 100},
    {SQLITE_LIMIT_COMPOUND_SELECT, 8},
    {SQLITE_LIMIT_VDBE_OP, 100000},
    {SQLITE_LIMIT_FUNCTION_ARG, 16},
    {SQLITE_LIMIT_ATTACHED, 0},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 100},
    {SQLITE_LIMIT_VARIABLE_NUMBER, 100},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 10},
};

// The progress handler: a non-zero answer interrupts the statement.
int CheckWork(void* context) {
  return static_cast<PcdWorkClock*>(context)->Expired() ? 1 : 0;
}

// The busy handler: waits for the lock up to kPcdBusyTimeoutMs from the
// first attempt, as sqlite3_busy_timeout would, and tells the clock how long
// it waited so that the wait does not count as work.
int WaitForLock(void* context, int attempt) {
  auto clock = static_cast<PcdWorkClock*>(context);
  const int64_t now = TeskMonotonicMilliseconds();
  if (attempt == 0) clock->StartLockWait(now);
  const int64_t waited = clock->LockWaitMs(now);
  if (waited >= kPcdBusyTimeoutMs) return 0;
  const int64_t pause =
      std::min(kLockPauses[std::min(attempt, kLockPauseCount - 1)],
               kPcdBusyTimeoutMs - waited);
  sqlite3_sleep(static_cast<int>(pause));
  clock->Waited(TeskMonotonicMilliseconds() - now);
  return 1;
}

// Sets a connection option that SQLite has had since version; an older
// run-time library does without it. Returns false when SQLite refused it.
bool Configure(sqlite3* connection, int option, int value, int version) {
  if (sqlite3_libversion_number() < version) return true;
  return sqlite3_db_config(connection, option, value, nullptr) == SQLITE_OK;
}

}  // namespace

PcdWorkBounds PcdDefaultWorkBounds() { return defaultBounds; }

void PcdSetDefaultWorkBounds(const PcdWorkBounds& bounds) {
  defaultBounds = bounds;
}

void PcdWorkClock::Start(const PcdWorkBounds& bounds) {
  bounds_ = bounds;
  stopped_ = false;
  resultsSpent_ = false;
  resultBytes_ = 0;
  statementDeadline_ = INT64_MAX;
  connectionDeadline_ =
      bounds.connectionMs > 0
          ? TeskMonotonicMilliseconds() + bounds.connectionMs
          : INT64_MAX;
}

void PcdWorkClock::StartStatement() {
  statementDeadline_ =
      bounds_.statementMs > 0
          ? TeskMonotonicMilliseconds() + bounds_.statementMs
          : INT64_MAX;
}

bool PcdWorkClock::Expired() {
  const int64_t now = TeskMonotonicMilliseconds();
  if (now < statementDeadline_ && now < connectionDeadline_) return false;
  stopped_ = true;
  return true;
}

void PcdWorkClock::Waited(int64_t waitedMs) {
  if (waitedMs <= 0) return;
  if (statementDeadline_ <= INT64_MAX - waitedMs) {
    statementDeadline_ += waitedMs;
  }
  if (connectionDeadline_ <= INT64_MAX - waitedMs) {
    connectionDeadline_ += waitedMs;
  }
}

bool PcdWorkClock::Charge(int64_t bytes) {
  if (bounds_.resultBytes <= 0) return true;
  if (bytes > bounds_.resultBytes - resultBytes_) {
    resultsSpent_ = true;
    return false;
  }
  resultBytes_ += bytes;
  return true;
}

TeskResult PcdApplyDefences(sqlite3* connection, PcdWorkClock* clock) {
  if (connection == nullptr || clock == nullptr) return TESK_INVALID_ARGUMENT;
  // Defensive mode since 3.26.0, the untrusted schema since 3.31.0. The
  // names are SQLite's numbers, so that a build against an older header
  // still asks a newer run-time library for them.
  constexpr int kDefensive = 1010;      // SQLITE_DBCONFIG_DEFENSIVE
  constexpr int kTrustedSchema = 1017;  // SQLITE_DBCONFIG_TRUSTED_SCHEMA
  if (!Configure(connection, kDefensive, 1, 3026000) ||
      !Configure(connection, kTrustedSchema, 0, 3031000)) {
    return TESK_DB_ERROR;
  }
  // Checks each cell's size as a page is read, so that a damaged or planted
  // page fails early. A flag of the connection: it reads nothing of the file.
  int rc = sqlite3_exec(connection, "PRAGMA cell_size_check = ON", nullptr,
                        nullptr, nullptr);
  if (rc != SQLITE_OK) return TeskResultFromSqlite(rc);
  for (const Limit& limit : kLimits) {
    sqlite3_limit(connection, limit.id, limit.value);
  }
  sqlite3_progress_handler(connection, kInstructionsPerCheck, CheckWork, clock);
  sqlite3_busy_handler(connection, WaitForLock, clock);
  return TESK_OK;
}

namespace {

// The hard limit where the run-time library has one (3.31.0 and later).
bool HasHardHeapLimit() {
#if SQLITE_VERSION_NUMBER >= 3031000
  return sqlite3_libversion_number() >= 3031000;
#else
  return false;
#endif
}

int64_t HardHeapLimit(int64_t bytes) {
#if SQLITE_VERSION_NUMBER >= 3031000
  return sqlite3_hard_heap_limit64(bytes);
#else
  static_cast<void>(bytes);
  return 0;
#endif
}

}  // namespace

PcdHeapLimits PcdSetHeapLimit(int64_t bytes) {
  PcdHeapLimits before;
  before.soft = sqlite3_soft_heap_limit64(-1);
  // Without a hard limit only the soft one is there: SQLite gives back cache
  // memory as it nears it, and the time bound ends what still grows.
  if (HasHardHeapLimit()) {
    before.hard = HardHeapLimit(bytes);
  } else {
    sqlite3_soft_heap_limit64(bytes);
  }
  return before;
}

void PcdRestoreHeapLimits(const PcdHeapLimits& limits) {
  // The hard limit first: setting it lowers a soft limit above it.
  if (HasHardHeapLimit()) HardHeapLimit(limits.hard);
  sqlite3_soft_heap_limit64(limits.soft);
}
