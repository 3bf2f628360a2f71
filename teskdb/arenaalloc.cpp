// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The library's definition of the arena allocation seam (pcdseam.h), alone
// in its file: a test executable that defines PcdArenaAlloc itself links its
// definition instead of this one.
#include <cstdlib>

#include "teskdb/pcdseam.h"

void* PcdArenaAlloc(size_t size) { return std::malloc(size); }
