// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The recording logger: formats like printf and keeps each call.
#include "tests/support/recordinglogger.h"

#include <utility>

namespace {

// Turns logging calls into LogEntry values that tests can compare, print and take away. Write
// appends to entries in call order and Take hands them over; KindName serves the failure output,
// while HostLine and HostLines give the tab-separated form.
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

void RecordingLogger::Write(LogKind kind, int level, const char* code,
                            const char*, const std::string& message) {
  // A null code gets a text of its own, which keeps it distinct from an empty code and avoids
  // building a std::string from a null pointer.
  entries.push_back(
      LogEntry{kind, level, code != nullptr ? code : "(null code)", message});
}

std::vector<LogEntry> RecordingLogger::Take() {
  std::vector<LogEntry> taken;
  // The swap leaves entries empty, so the next Take starts with later calls.
  taken.swap(entries);
  return taken;
}
