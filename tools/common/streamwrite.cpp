// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Writing a tool's whole output to a standard stream, with the failure told.
#include "tools/common/streamwrite.h"

bool TeskWriteAndFlush(const std::string& text, FILE* stream) {
  bool written =
      std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written;
}
