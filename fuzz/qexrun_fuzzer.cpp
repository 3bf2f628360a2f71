// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Fuzzes qexrun's command line and its log output, run in the fuzz process
// (QexrunRun) with the plug-in's factory compiled in, on a healthy tesk.db or
// on a hostile one that the input carries (FuzzSplitCommandLine). --library
// loads nothing: a path names a library that cannot be loaded.
//
// Each log call of the commands is recorded as it was made, and qexrun's
// output must show each as one line of its own:
//   - text: "LEVEL\tCODE\tMESSAGE", two tabs, no other control character,
//     well-formed UTF-8;
//   - JSON: an object that parses, with the call's level, its code (null for
//     calls without one) and its message, which round-trips exactly where the
//     message is well-formed UTF-8.
// The exit status follows the log (2 exactly when a line of level 3 or lower
// was logged), standard error is visible text, and on the healthy file the
// schema and the rows keep the library's rules.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/output_checks.h"
#include "host/formattinglogappender.h"
#include "tools/common/textescape.h"
#include "tools/qexrun/qexrun.h"

const char* const kQexrunInstallerUser = "root";

bool QexrunMayWrite(const std::string&) { return true; }

namespace {

struct Call {
  bool hasCode;
  int level;
  std::string code;
  std::string message;
};

// Records each call and passes it on, formatted, to qexrun's own logger: the
// line that qexrun writes for a call depends only on its level, code and
// formatted message.
class RecordingTee : public LogAppender {
 public:
  void LogText(int level, const std::string& text) override {
    calls.push_back({false, level, "", text});
    target->LogText(level, text);
  }
  void Log(int level, const char* format, ...) override {
    va_list arguments;
    va_start(arguments, format);
    std::string message = FormatLogMessage(format, arguments);
    va_end(arguments);
    calls.push_back({false, level, "", message});
    target->LogText(level, message);
  }
  void LogWithCode(int level, const char* code, const char* format,
                   ...) override {
    va_list arguments;
    va_start(arguments, format);
    std::string message = FormatLogMessage(format, arguments);
    va_end(arguments);
    calls.push_back({code != nullptr, level, code != nullptr ? code : "",
                     message});
    target->LogWithCode(level, code, "%s", message.c_str());
  }

  LogAppender* target = nullptr;
  std::vector<Call> calls;
};

RecordingTee* currentTee = nullptr;

int TeeFactory(unsigned int index, const std::vector<QEXString>& arguments,
               LogAppender& logger, void* opaque,
               std::vector<QEXCommand*>& commands) {
  currentTee->target = &logger;
  return GetCommandObject(index, arguments, *currentTee, opaque, commands);
}

struct Output {
  std::string out;
  std::string err;
};

bool WriteOut(const std::string& text, void* context) {
  static_cast<Output*>(context)->out += text;
  return true;
}

void WriteErr(const std::string& text, void* context) {
  static_cast<Output*>(context)->err += text;
}

GetCommandObjectFunction LoadFactory(const std::string& path, void* context) {
  if (path.empty()) return TeeFactory;
  WriteErr("qexrun: cannot load " + TeskVisibleText(path) +
               ": the fuzz host loads no library\n",
           context);
  return nullptr;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    FUZZ_CHECK(nullptr, end != std::string::npos,
               "output that does not end a line");
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void CheckTextLine(const std::string& line, const Call& call) {
  FUZZ_CHECK(nullptr, FuzzIsValidUtf8(line), "a text line is not UTF-8");
  FUZZ_CHECK(nullptr, FuzzFindHiddenControl(line, "\t") == std::string::npos,
             "a control character in a text line");
  size_t first = line.find('\t');
  size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
  FUZZ_CHECK(nullptr,
             second != std::string::npos &&
                 line.find('\t', second + 1) == std::string::npos,
             "a text line without exactly two tabs");
  FUZZ_CHECK(nullptr, line.substr(0, first) == std::to_string(call.level),
             "a text line with another level");
  if (FuzzIsValidUtf8(call.message) &&
      FuzzFindHiddenControl(call.message, "") == std::string::npos) {
    FUZZ_CHECK(nullptr, line.substr(second + 1) == call.message,
               "a visible message changed in a text line");
  }
}

void CheckJsonLine(const std::string& line, const Call& call) {
  for (unsigned char c : line) {
    FUZZ_CHECK(nullptr, c >= 0x20 && c != 0x7F,
               "a control character in a JSON line");
  }
  nlohmann::json object =
      nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(nullptr, !object.is_discarded() && object.is_object(),
             "a JSON line that does not parse as an object");
  FUZZ_CHECK(nullptr, object.size() == 3 && object.contains("level") &&
                          object.contains("code") && object.contains("message"),
             "a JSON line without level, code and message");
  FUZZ_CHECK(nullptr, object["level"] == call.level,
             "a JSON line with another level");
  if (!call.hasCode) {
    FUZZ_CHECK(nullptr, object["code"].is_null(),
               "a call without a code has one in JSON");
  } else {
    FUZZ_CHECK(nullptr, object["code"].is_string(),
               "a call's code is no string in JSON");
    if (FuzzIsValidUtf8(call.code)) {
      FUZZ_CHECK(nullptr, object["code"] == call.code,
                 "a code did not round-trip through JSON");
    }
  }
  FUZZ_CHECK(nullptr, object["message"].is_string(),
             "a message is no string in JSON");
  if (FuzzIsValidUtf8(call.message)) {
    FUZZ_CHECK(nullptr, object["message"] == call.message,
               "a message did not round-trip through JSON");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  FuzzShortenSqlBounds();
  FuzzPopulatedDatabase();
  FuzzCommandLine line = FuzzSplitCommandLine(data, size);
  FuzzWriteCommandLineFiles(line);

  RecordingTee tee;
  currentTee = &tee;
  Output output;
  const QexrunHost host = {WriteOut, WriteErr, LoadFactory, &output};
  const int status = QexrunRun(line.arguments, host);
  currentTee = nullptr;

  FUZZ_CHECK(nullptr,
             status == kQexrunSucceeded || status == kQexrunLoadFailed ||
                 status == kQexrunLoggedFailure || status == 3 ||
                 status == 4 || status == 6 || status == kQexrunUsage,
             "exit status %d", status);
  FUZZ_CHECK(nullptr, FuzzIsValidUtf8(output.err),
             "standard error is not UTF-8");
  FUZZ_CHECK(nullptr,
             FuzzFindHiddenControl(output.err, "\n") == std::string::npos,
             "a control character on standard error");

  const std::vector<std::string> lines = Lines(output.out);
  if (tee.calls.empty()) {
    // No command was built: the help, the version or nothing.
    FUZZ_CHECK(nullptr,
               FuzzFindHiddenControl(output.out, "\n") == std::string::npos,
               "a control character in the help or version text");
    FUZZ_CHECK(nullptr, status != kQexrunLoggedFailure,
               "a failure status without a failure logged");
    return 0;
  }
  FUZZ_CHECK(nullptr, lines.size() == tee.calls.size(),
             "%zu log calls gave %zu lines", tee.calls.size(), lines.size());
  bool failure = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (tee.calls[i].level <= 3) failure = true;
    if (!lines[i].empty() && lines[i][0] == '{') {
      CheckJsonLine(lines[i], tee.calls[i]);
    } else {
      CheckTextLine(lines[i], tee.calls[i]);
    }
  }
  // A factory's refusal keeps its own status, whatever it logged.
  if (status == kQexrunSucceeded || status == kQexrunLoggedFailure) {
    FUZZ_CHECK(nullptr, (status == kQexrunLoggedFailure) == failure,
               "exit status %d with a failure logged: %d", status, failure);
  }
  if (!line.hasFile) {
    FuzzLogAppender none;
    FuzzCheckDatabase(&none);
  }
  return 0;
}
