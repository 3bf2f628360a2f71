// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Counting hooks of the benchmarks: the heap in use and its peak, the number
// of allocations, and the calls that force file data to disk with the time
// spent in them. hooks.c defines the C library's allocation and sync
// functions in the benchmark executable itself, so that they count for the
// whole process, SQLite's shared library included.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TeskBenchCounters {
  int64_t heapInUse;        // bytes of live blocks (usable sizes)
  int64_t heapPeak;         // the highest heapInUse since the last reset
  int64_t allocations;      // blocks handed out
  int64_t syncs;            // fsync and fdatasync calls
  int64_t syncNanoseconds;  // time spent inside them
} TeskBenchCounters;

// Returns the counters as they stand.
TeskBenchCounters TeskBenchReadCounters(void);

// Lowers the peak to the heap in use now.
void TeskBenchResetPeak(void);

// Calls observer(context, nanoseconds) after every fsync or fdatasync with the
// time that it took; null stops it.
void TeskBenchSetSyncObserver(void (*observer)(void*, int64_t), void* context);

#ifdef __cplusplus
}
#endif
