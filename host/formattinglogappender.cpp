// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The formatting logger of the hosts: vsnprintf twice, for the length and
// then into the string.
#include "host/formattinglogappender.h"

#include <cstdio>

std::string FormatLogMessage(const char* format, va_list arguments) {
  if (format == nullptr) return "(null format)";
  va_list copy;
  va_copy(copy, arguments);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&text[0], text.size(), format, arguments);
  text.resize(static_cast<size_t>(length));
  return text;
}

void FormattingLogAppender::LogText(int level, const std::string& text) {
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
