// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The clock that a test may replace (TeskSetClock) in front of the system's.
#include "platform/clock.h"

#include "platform/platform_testing.h"

namespace {
TeskClock clockOverride = nullptr;
}  // namespace

int64_t TeskCurrentTime() {
  return clockOverride != nullptr ? clockOverride() : TeskSystemTime();
}

void TeskSetClock(TeskClock clock) { clockOverride = clock; }
