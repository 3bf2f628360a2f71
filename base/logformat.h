// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// printf-style formatting of a log call's format and values into a string:
// the hosts' formatting logger and the Visual C++-ABI boundary (for formats
// it cannot hand on as they stand) both fill in formats through it.
#pragma once

#include <cstdarg>
#include <string>

// The format with its values filled in, as printf would write it; a null
// format gives "(null format)", a failed or empty formatting an empty string.
// values is consumed.
std::string FormatLogMessage(const char* format, va_list values);
