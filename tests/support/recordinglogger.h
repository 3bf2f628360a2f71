// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A LogAppender for tests: keeps every call that the plug-in makes, as the
// operation, the level, the code and the formatted message, in call order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/formattinglogappender.h"

struct LogEntry {
  LogKind kind;
  int level;
  std::string code;     // empty but for LogWithCode
  std::string message;  // the text, or the format with its values filled in
};

bool operator==(const LogEntry& a, const LogEntry& b);
inline bool operator!=(const LogEntry& a, const LogEntry& b) {
  return !(a == b);
}
// For test failure output: "Log(4, "", "text")".
std::ostream& operator<<(std::ostream& out, const LogEntry& entry);

// The line that qexrun prints for the entry: level, tab, code, tab, message.
std::string HostLine(const LogEntry& entry);
// The lines of the entries, each ended by "\n".
std::string HostLines(const std::vector<LogEntry>& entries);

class RecordingLogger : public FormattingLogAppender {
 public:
  // The entries recorded since the last call, which are then forgotten.
  std::vector<LogEntry> Take();

  std::vector<LogEntry> entries;

 protected:
  void Write(LogKind kind, int level, const char* code, const char* format,
             const std::string& message) override;
};
