// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The library's link-time test seam, apart from the contract in
// pcddatabase.h: a function that a test executable may define itself, so
// that its definition is linked instead of the library's. Only the
// library's own definitions and the tests that replace one include this.
#pragma once

#include <cstddef>

// The allocation behind every arena block, released with free. The
// library's definition (arenaalloc.cpp, a file of its own so that the
// linker can leave it out) is malloc; the memory tests define one that
// fails chosen blocks and counts them.
void* PcdArenaAlloc(size_t size);
