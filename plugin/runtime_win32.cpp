// SPDX-License-Identifier: MIT
// The DLL's statically linked C++ runtime, made to report running out of
// memory by value or to need none where it would otherwise fail:
// - the nothrow operator new returns null from malloc, where the runtime's
//   own throws and catches (which needs memory as well);
// - every pthread mutex that the runtime initialises by call gets its memory
//   at once (the DLL is linked with --wrap=pthread_mutex_init), not on its
//   first lock: the exception allocator's emergency pool is locked only when
//   malloc has just failed, and a lock that cannot allocate then throws
//   again, without end;
// - the per-thread exception state lives in TeskRuntimeScope
//   (platform/runtime_win32.cpp).
#include "plugin/runtime_win32.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

#include "platform/runtime.h"

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

extern "C" int __real_pthread_mutex_init(pthread_mutex_t* mutex,
                                         const pthread_mutexattr_t* attributes);

// Initialises the mutex, then locks and unlocks it once: the lock allocates
// the mutex's state while the DLL loads. When that allocation fails the
// mutex is left as the runtime would have it, to allocate on first lock.
extern "C" int __wrap_pthread_mutex_init(
    pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
  int result = __real_pthread_mutex_init(mutex, attributes);
  if (result == 0 && pthread_mutex_lock(mutex) == 0) {
    pthread_mutex_unlock(mutex);
  }
  return result;
}

namespace {

// Out of line, so that the throw reaches the runtime and is not folded away.
__attribute__((noinline)) void ThrowOnce(int value) { throw value; }

}  // namespace

bool TeskPrepareRuntime() {
  if (!TeskPrepareRuntimeScopes()) return false;
  TeskRuntimeScope scope;
  try {
    ThrowOnce(1);
  } catch (int) {
  }
  return true;
}

void TeskReleaseRuntime() { TeskReleaseRuntimeScopes(); }
