// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The clock of the records' timestamps, and the one that measures work.
// Shared logic in clock.cpp, the
// system's clock in clock_posix.cpp and clock_win32.cpp.
#pragma once

#include <cstdint>

// The current time in whole seconds since 1970-01-01 UTC, negative before
// it: the system's clock, unless a test replaced it.
int64_t TeskCurrentTime();

// The system's clock, in the same seconds.
int64_t TeskSystemTime();

// Milliseconds of a clock that only moves forward, whatever the system's time
// is set to: for measuring how long work takes, never for dates.
int64_t TeskMonotonicMilliseconds();
