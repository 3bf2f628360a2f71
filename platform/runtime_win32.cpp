// SPDX-License-Identifier: MIT
// The per-thread exception state of the statically linked C++ runtime. The
// runtime keeps it in emulated thread-local storage, whose first use in a
// thread allocates (and aborts when that fails) and goes through lazily
// initialised pthread objects that allocate as well. This file defines the
// two functions through which the runtime reaches that state, so the
// runtime's own definitions are not linked: the state of a thread is the
// innermost TeskRuntimeScope's, found through a Win32 thread slot, and only
// outside every scope one allocated for the thread on first use.
#include "platform/runtime.h"

#include <windows.h>

namespace {

typedef TeskRuntimeScope::State State;

constexpr DWORD kNoSlot = TLS_OUT_OF_INDEXES;

// The thread slot, reserved once by whichever thread gets there first.
volatile LONG slotIndex = static_cast<LONG>(kNoSlot);

DWORD Slot() {
  DWORD slot = static_cast<DWORD>(slotIndex);
  if (slot != kNoSlot) return slot;
  DWORD reserved = TlsAlloc();
  if (reserved == kNoSlot) return kNoSlot;
  LONG before = InterlockedCompareExchange(
      &slotIndex, static_cast<LONG>(reserved), static_cast<LONG>(kNoSlot));
  if (before == static_cast<LONG>(kNoSlot)) return reserved;
  TlsFree(reserved);
  return static_cast<DWORD>(before);
}

// The state of a thread that throws outside every scope when neither a slot
// nor its memory is to be had: shared, so only sound while one such thread
// throws at a time (a DLL's load, a process's start-up).
State lastResort;

// The calling thread's state. The thread's last-error value is kept: the
// runtime asks for the state in the middle of code that may read it next.
State* ThreadState() {
  DWORD error = GetLastError();
  State* state = &lastResort;
  DWORD slot = Slot();
  if (slot != kNoSlot) {
    void* value = TlsGetValue(slot);
    if (value != nullptr) {
      state = static_cast<State*>(value);
    } else {
      // Outside every scope: the thread's own, never freed (a few bytes for
      // each such thread).
      void* block =
          HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(State));
      if (block != nullptr && TlsSetValue(slot, block)) {
        state = static_cast<State*>(block);
      } else if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
      }
    }
  }
  SetLastError(error);
  return state;
}

}  // namespace

TeskRuntimeScope::TeskRuntimeScope()
    : state{nullptr, 0, {nullptr, nullptr}}, previous(nullptr), entered(false) {
  DWORD error = GetLastError();
  DWORD slot = Slot();
  if (slot != kNoSlot) {
    previous = TlsGetValue(slot);
    // A slot below 64 is in the thread's own block and never allocates;
    // one above may, and then the scope is not entered.
    entered = TlsSetValue(slot, &state) != FALSE;
  }
  SetLastError(error);
}

TeskRuntimeScope::~TeskRuntimeScope() {
  if (!entered) return;
  DWORD error = GetLastError();
  // The slot held a value already, so putting one back allocates nothing.
  TlsSetValue(Slot(), previous);
  // An exception that leaves the scope is caught in the state outside it.
  if (state.uncaughtExceptions != 0) {
    ThreadState()->uncaughtExceptions += state.uncaughtExceptions;
  }
  SetLastError(error);
}

bool TeskPrepareRuntimeScopes() { return Slot() != kNoSlot; }

void TeskReleaseRuntimeScopes() {
  LONG slot = InterlockedExchange(&slotIndex, static_cast<LONG>(kNoSlot));
  if (static_cast<DWORD>(slot) != kNoSlot) TlsFree(static_cast<DWORD>(slot));
}

// The runtime's entry points to the state (the C++ ABI's names).
extern "C" void* __cxa_get_globals() { return ThreadState(); }
extern "C" void* __cxa_get_globals_fast() { return ThreadState(); }
