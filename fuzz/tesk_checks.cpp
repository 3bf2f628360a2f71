// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
#include "fuzz/tesk_checks.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "fuzz/output_checks.h"
#include "tools/tesk/tesk.h"

namespace {

// The command line as one printable line, for a failure's message.
std::string Shown(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) {
    line += " [";
    for (unsigned char c : argument) {
      // Bytes from 0x7F up are escaped too, so the result is plain ASCII: a tab becomes \x09, and
      // a newline in an argument cannot split the message.
      if (c < 0x20 || c >= 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "\\x%02X", c);
        line += hex;
      } else {
        line += static_cast<char>(c);
      }
    }
    line += "]";
  }
  return line;
}

}  // namespace

// Runs tesk in this process between two snapshots of the database folder, then checks the exit
// status, standard error and standard output in that order. The run is returned so that the caller
// can add checks of its own.
FuzzTeskRun FuzzRunTesk(const std::vector<std::string>& arguments,
                        size_t width, bool tabs, FuzzTeskOutput output) {
  // A subcommand on a planted endless view ends in a fraction of a second.
  static const bool bounded = [] {
    // Starts from the current bounds so that only workMs changes; the static initializer does this
    // once per process, before the first run.
    tesk_tool::TeskToolBounds bounds = tesk_tool::TeskToolGetBounds();
    bounds.workMs = 200;
    tesk_tool::TeskToolSetBounds(bounds);
    return true;
  }();
  (void)bounded;
  const std::string before = FuzzFolderSnapshot();
  FuzzTeskRun run;
  run.status = tesk_tool::TeskToolMain(arguments, run.out, run.err, width);
  // This string must outlive shown, which points into it for all the messages below.
  const std::string line = Shown(arguments);
  const char* shown = line.c_str();

  FUZZ_CHECK(nullptr,
             (run.status >= 0 && run.status <= 3) ||
                 run.status == tesk_tool::kTeskToolUsage,
             "tesk%s: exit status %d", shown, run.status);
  FUZZ_CHECK(nullptr, FuzzFolderSnapshot() == before,
             "tesk%s changed the database folder", shown);

  FUZZ_CHECK(nullptr, FuzzIsValidUtf8(run.err),
             "tesk%s: standard error is not UTF-8", shown);
  FUZZ_CHECK(nullptr,
             FuzzFindHiddenControl(run.err, "\n") == std::string::npos,
             "tesk%s: a control character on standard error", shown);
  // Each pass takes one line: "tesk: a\n" ends at 7, so the next starts at 8. Empty standard error
  // passes without a pass of the loop.
  for (size_t start = 0; start < run.err.size();) {
    size_t end = run.err.find('\n', start);
    FUZZ_CHECK(nullptr, end != std::string::npos,
               "tesk%s: standard error does not end a line", shown);
    FUZZ_CHECK(nullptr, run.err.compare(start, 6, "tesk: ") == 0,
               "tesk%s: a line on standard error without \"tesk: \"", shown);
    start = end + 1;
  }

  FUZZ_CHECK(nullptr, FuzzIsValidUtf8(run.out),
             "tesk%s: standard output is not UTF-8", shown);
  bool json = output == FuzzTeskOutput::kJson;
  if (output == FuzzTeskOutput::kMaybeJson) {
    // Both signs are needed: --json among the arguments does not prove that a document was
    // written, and empty output fails the comparison, so it is checked as text.
    json = run.out.compare(0, 2, "{\n") == 0 &&
           std::find(arguments.begin(), arguments.end(), "--json") !=
               arguments.end();
  }
  if (json) {
    // With exceptions off, a parse error gives a discarded value, which the next check catches.
    nlohmann::json document =
        nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(nullptr, !document.is_discarded() && document.is_object(),
               "tesk%s: the JSON output is not one object", shown);
    // Holds in both directions: an "error" member needs text on standard error, and text there
    // needs the member.
    FUZZ_CHECK(nullptr, document.contains("error") == !run.err.empty(),
               "tesk%s: \"error\" in the document %d, on standard error %d",
               shown, document.contains("error") ? 1 : 0,
               run.err.empty() ? 0 : 1);
    if (document.contains("error")) {
      FUZZ_CHECK(nullptr, document["error"].is_string(),
                 "tesk%s: \"error\" is no string", shown);
    }
  } else {
    FUZZ_CHECK(nullptr,
               FuzzFindHiddenControl(run.out, tabs ? "\n\t" : "\n") ==
                   std::string::npos,
               "tesk%s: a control character in the output", shown);
    // The empty test comes first because back() on an empty string is undefined.
    FUZZ_CHECK(nullptr, run.out.empty() || run.out.back() == '\n',
               "tesk%s: the output does not end a line", shown);
  }
  return run;
}
