// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The allocation behind every arena block, in a file of its own: a test
// executable that defines PcdArenaAlloc itself links its definition instead
// of this one, and can make chosen blocks fail.
#include <cstdlib>

#include "teskdb/pcddatabase.h"

void* PcdArenaAlloc(size_t size) { return std::malloc(size); }
