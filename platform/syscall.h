// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Internal to the platform layer: the shape of the table through which each
// backend makes the system calls that tests may replace (syscall_posix.cpp,
// syscall_win32.cpp), looked up by name in syscall.cpp.
#pragma once

#include <cstddef>

// Any system call, as the table holds it; cast back to its own type to call.
typedef void (*TeskSystemCall)();

// One entry of the table: the call as it stands and the original.
struct TeskSystemCallEntry {
  const char* name;
  TeskSystemCall current;
  TeskSystemCall original;
};

// An entry that starts at call.
template <typename Call>
TeskSystemCallEntry TeskSystemCallOf(const char* name, Call call) {
  return {name, reinterpret_cast<TeskSystemCall>(call),
          reinterpret_cast<TeskSystemCall>(call)};
}

// The backend's table and the number of its entries.
extern TeskSystemCallEntry teskSystemCalls[];
extern const size_t kTeskSystemCallCount;

// The call that the table's entry at index holds now, as its own type.
template <typename Call>
Call TeskCurrentCall(size_t index) {
  return reinterpret_cast<Call>(teskSystemCalls[index].current);
}
