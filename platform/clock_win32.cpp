// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The system's clock on Windows: the runtime's 64-bit time.
#include <ctime>

#include "platform/clock.h"

int64_t TeskSystemTime() { return static_cast<int64_t>(_time64(nullptr)); }
