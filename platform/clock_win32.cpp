// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The system's clocks on Windows: the runtime's 64-bit time, and the
// performance counter for measuring work, which every supported version has
// and which does not wrap as GetTickCount does.
#include <windows.h>

#include <ctime>

#include "platform/clock.h"

int64_t TeskSystemTime() { return static_cast<int64_t>(_time64(nullptr)); }

int64_t TeskMonotonicMilliseconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER count;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
      !QueryPerformanceCounter(&count)) {
    return 0;
  }
  // Whole seconds and the rest apart, so that the product cannot overflow.
  const int64_t seconds = count.QuadPart / frequency.QuadPart;
  const int64_t rest = count.QuadPart % frequency.QuadPart;
  return seconds * 1000 + rest * 1000 / frequency.QuadPart;
}
