// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A host-side LogAppender that fills in printf-style formats, for the hosts of
// this repository (qexrun, the tests, the fuzz targets). The plug-in itself
// never formats: it hands formats and values to the engine's logger.
#pragma once

#include <cstdarg>
#include <string>

#include "base/logformat.h"
#include "engine/qexengine.h"

// Which of the logger's operations was called.
enum class LogKind { kLogText, kLog, kLogWithCode };

// Formats every Log and LogWithCode call and passes each call, formatted, to
// Write. Hosts differ only in what Write does with a line.
class FormattingLogAppender : public LogAppender {
 public:
  void LogText(int level, const std::string& text) final;
  void Log(int level, const char* format, ...) final;
  void LogWithCode(int level, const char* code, const char* format, ...) final;

 protected:
  // One call. code is "" for LogText and Log, and the caller's code (possibly
  // null) for LogWithCode; format is the text for LogText; message is the
  // text or the formatted format.
  virtual void Write(LogKind kind, int level, const char* code,
                     const char* format, const std::string& message) = 0;

  // Fills in the format's values; FormatLogMessage unless a host refuses
  // some formats.
  virtual std::string Format(const char* format, va_list arguments);
};
