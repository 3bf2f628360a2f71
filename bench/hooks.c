// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The counting hooks (see hooks.h). Allocation goes on to glibc's own
// allocator through its __libc_ entry points; syncs go straight to the
// kernel. The benchmarks run on one thread; the counters are updated with
// relaxed atomics all the same, since a library may start threads of its own.
#define _GNU_SOURCE
#include "bench/hooks.h"

#include <errno.h>
#include <malloc.h>
#include <stddef.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// Exported from the executable so that shared libraries bind to them too.
#define TESK_HOOK __attribute__((visibility("default")))

// Replaces the process's allocation and sync functions with versions that do the real work and
// keep one shared set of counters. Each allocating entry point ends in Allocated and each release
// passes through Released, so the heap figure rises and falls by the same measure. fsync and
// fdatasync share TimedSync, which also tells the observer. A benchmark resets the peak, reads the
// counters before and after a run, and subtracts.
extern void* __libc_malloc(size_t size);
extern void __libc_free(void* block);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static TeskBenchCounters counters;
static void (*syncObserver)(void*, int64_t);
static void* syncObserverContext;

static void Add(int64_t* counter, int64_t amount) {
  __atomic_fetch_add(counter, amount, __ATOMIC_RELAXED);
}

// Counts the usable size, which may exceed the size asked for, because Released can learn only
// that size from a block. A failed allocation changes no counter.
static void* Allocated(void* block) {
  if (block == NULL) return NULL;
  int64_t size = (int64_t)malloc_usable_size(block);
  Add(&counters.allocations, 1);
  int64_t inUse =
      __atomic_add_fetch(&counters.heapInUse, size, __ATOMIC_RELAXED);
  if (inUse > __atomic_load_n(&counters.heapPeak, __ATOMIC_RELAXED)) {
    __atomic_store_n(&counters.heapPeak, inUse, __ATOMIC_RELAXED);
  }
  return block;
}

static void Released(void* block) {
  if (block != NULL)
    Add(&counters.heapInUse, -(int64_t)malloc_usable_size(block));
}

TESK_HOOK void* malloc(size_t size) { return Allocated(__libc_malloc(size)); }

TESK_HOOK void free(void* block) {
  // The size must be read while the block is still live, so the counting comes before the free.
  Released(block);
  __libc_free(block);
}

TESK_HOOK void* calloc(size_t count, size_t size) {
  return Allocated(__libc_calloc(count, size));
}

TESK_HOOK void* realloc(void* block, size_t size) {
  if (block == NULL) return malloc(size);
  if (size == 0) {
    free(block);
    return NULL;
  }
  // Read before the resize, since the old block may be gone afterwards.
  int64_t before = (int64_t)malloc_usable_size(block);
  void* moved = __libc_realloc(block, size);
  if (moved == NULL) return NULL;  // the old block stays, still counted
  // Taking the old size off first keeps the peak from including both sizes: going from 24 to 40
  // usable bytes moves heapInUse by -24, then +40, a net 16.
  Add(&counters.heapInUse, -before);
  Add(&counters.allocations, -1);  // a resized block is not a new one
  return Allocated(moved);
}

TESK_HOOK void* reallocarray(void* block, size_t count, size_t size) {
  size_t total;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return NULL;
  }
  return realloc(block, total);
}

TESK_HOOK void* memalign(size_t alignment, size_t size) {
  return Allocated(__libc_memalign(alignment, size));
}

TESK_HOOK void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

TESK_HOOK int posix_memalign(void** result, size_t alignment, size_t size) {
  // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 24 & 23 is 16
  // and gives EINVAL. Errors come back as the return value, with *result left untouched.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void* block = memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *result = block;
  return 0;
}

TESK_HOOK void* valloc(size_t size) {
  return memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

TESK_HOOK void* pvalloc(size_t size) {
  size_t page = (size_t)sysconf(_SC_PAGESIZE);
  // Rounds up to whole pages: with 4096-byte pages, 5000 becomes 9095 / 4096 = 2 pages, or 8192
  // bytes.
  return memalign(page, (size + page - 1) / page * page);
}

static int64_t Nanoseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

static int TimedSync(long call, int fd) {
  int64_t start = Nanoseconds();
  // Calling fsync here would enter the hook again, hence the raw system call. Failed calls are
  // counted and timed too.
  long r = syscall(call, fd);
  int64_t spent = Nanoseconds() - start;
  Add(&counters.syncNanoseconds, spent);
  Add(&counters.syncs, 1);
  if (syncObserver != NULL) syncObserver(syncObserverContext, spent);
  return (int)r;
}

TESK_HOOK int fsync(int fd) { return TimedSync(SYS_fsync, fd); }

TESK_HOOK int fdatasync(int fd) { return TimedSync(SYS_fdatasync, fd); }

// Each counter is loaded separately, so the copy is a consistent snapshot only while no other
// thread allocates or syncs.
TeskBenchCounters TeskBenchReadCounters(void) {
  TeskBenchCounters now;
  now.heapInUse = __atomic_load_n(&counters.heapInUse, __ATOMIC_RELAXED);
  now.heapPeak = __atomic_load_n(&counters.heapPeak, __ATOMIC_RELAXED);
  now.allocations = __atomic_load_n(&counters.allocations, __ATOMIC_RELAXED);
  now.syncs = __atomic_load_n(&counters.syncs, __ATOMIC_RELAXED);
  now.syncNanoseconds =
      __atomic_load_n(&counters.syncNanoseconds, __ATOMIC_RELAXED);
  return now;
}

void TeskBenchResetPeak(void) {
  __atomic_store_n(&counters.heapPeak,
                   __atomic_load_n(&counters.heapInUse, __ATOMIC_RELAXED),
                   __ATOMIC_RELAXED);
}

void TeskBenchSetSyncObserver(void (*observer)(void*, int64_t), void* context) {
  // The context is stored first, so a newly set observer finds its own context in place.
  syncObserverContext = context;
  syncObserver = observer;
}
