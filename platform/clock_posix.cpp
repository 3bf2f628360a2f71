// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The system's clock on POSIX: time(2).
#include <ctime>

#include "platform/clock.h"

int64_t TeskSystemTime() { return static_cast<int64_t>(std::time(nullptr)); }
