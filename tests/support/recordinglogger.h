// A LogAppender for tests: keeps every call that the plug-in makes, as the
// operation, the level, the code and the formatted message, in call order.
#pragma once

#include <cstdarg>
#include <ostream>
#include <string>
#include <vector>

#include "engine/qexengine.h"

// The printf-style format with its values filled in, as the engine's loggers
// format it; a null format gives "(null format)".
std::string FormatMessageV(const char* format, va_list arguments);

// Which of the logger's operations was called.
enum class LogKind { kLogText, kLog, kLogWithCode };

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

class RecordingLogger : public LogAppender {
 public:
  void LogText(int level, const std::string& text) override;
  void Log(int level, const char* format, ...) override;
  void LogWithCode(int level, const char* code, const char* format,
                   ...) override;

  // The entries recorded since the last call, which are then forgotten.
  std::vector<LogEntry> Take();

  std::vector<LogEntry> entries;
};
