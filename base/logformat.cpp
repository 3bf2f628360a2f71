// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Formatting of log calls: one vsnprintf into a stack buffer for the usual
// short line, a second into the string for a longer one.
#include "base/logformat.h"

#include <cstdio>

std::string FormatLogMessage(const char* format, va_list values) {
  if (format == nullptr) return "(null format)";
  char small[256];
  va_list copy;
  va_copy(copy, values);
  int length = std::vsnprintf(small, sizeof(small), format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  if (static_cast<size_t>(length) < sizeof(small)) {
    return std::string(small, static_cast<size_t>(length));
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, values);
  text.resize(static_cast<size_t>(length));
  return text;
}
