// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Writing a tool's whole output to a standard stream, with the failure told.
#pragma once

#include <cstdio>
#include <string>

// Writes text to stream and flushes it. Returns false when any of it did not
// go: a write that failed in part leaves nothing for fflush to report, so
// both are checked.
bool TeskWriteAndFlush(const std::string& text, FILE* stream);
