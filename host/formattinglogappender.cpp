// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The formatting logger of the hosts: every call formatted by
// FormatLogMessage and handed to Write.
#include "host/formattinglogappender.h"

void FormattingLogAppender::LogText(int level, const std::string& text) {
  // The text bypasses Format, so a '%' in it stays literal.
  Write(LogKind::kLogText, level, "", text.c_str(), text);
}

void FormattingLogAppender::Log(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = Format(format, arguments);
  va_end(arguments);
  Write(LogKind::kLog, level, "", format, message);
}

void FormattingLogAppender::LogWithCode(int level, const char* code,
                                        const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = Format(format, arguments);
  va_end(arguments);
  Write(LogKind::kLogWithCode, level, code, format, message);
}

std::string FormattingLogAppender::Format(const char* format,
                                          va_list arguments) {
  return FormatLogMessage(format, arguments);
}
