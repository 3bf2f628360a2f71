// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The system's clocks on POSIX: time(2), and CLOCK_MONOTONIC for measuring
// work.
#include <time.h>

#include <ctime>

#include "platform/clock.h"

int64_t TeskSystemTime() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t TeskMonotonicMilliseconds() {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
