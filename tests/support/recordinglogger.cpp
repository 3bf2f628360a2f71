// The recording logger: formats like printf and keeps each call.
#include "tests/support/recordinglogger.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

const char* KindName(LogKind kind) {
  switch (kind) {
    case LogKind::kLogText:
      return "LogText";
    case LogKind::kLog:
      return "Log";
    case LogKind::kLogWithCode:
      return "LogWithCode";
  }
  return "?";
}

}  // namespace

std::string FormatMessageV(const char* format, va_list arguments) {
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

bool operator==(const LogEntry& a, const LogEntry& b) {
  return a.kind == b.kind && a.level == b.level && a.code == b.code &&
         a.message == b.message;
}

std::ostream& operator<<(std::ostream& out, const LogEntry& entry) {
  return out << KindName(entry.kind) << "(" << entry.level << ", \""
             << entry.code << "\", \"" << entry.message << "\")";
}

std::string HostLine(const LogEntry& entry) {
  return std::to_string(entry.level) + "\t" + entry.code + "\t" + entry.message;
}

std::string HostLines(const std::vector<LogEntry>& entries) {
  std::string lines;
  for (const LogEntry& entry : entries) lines += HostLine(entry) + "\n";
  return lines;
}

void RecordingLogger::LogText(int level, const std::string& text) {
  entries.push_back(LogEntry{LogKind::kLogText, level, std::string(), text});
}

void RecordingLogger::Log(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = FormatMessageV(format, arguments);
  va_end(arguments);
  entries.push_back(LogEntry{LogKind::kLog, level, std::string(), message});
}

void RecordingLogger::LogWithCode(int level, const char* code,
                                  const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string message = FormatMessageV(format, arguments);
  va_end(arguments);
  entries.push_back(LogEntry{LogKind::kLogWithCode, level,
                             code != nullptr ? code : "(null code)", message});
}

std::vector<LogEntry> RecordingLogger::Take() {
  std::vector<LogEntry> taken;
  taken.swap(entries);
  return taken;
}
