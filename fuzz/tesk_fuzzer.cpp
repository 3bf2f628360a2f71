// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Fuzzes tesk over a damaged or hostile tesk.db: the input is the file,
// optionally followed by a hot journal or a WAL beside it (FuzzSplitFiles).
// Every subcommand runs on it, as tables and as JSON (payloads also as TSV
// and filtered, tables also at the narrowest width), each through
// FuzzRunTesk's checks. Besides them: a subcommand's status is one that it
// documents, and the file is never read as a usage error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/tesk_checks.h"
#include "tools/tesk/tesk.h"

namespace {

struct Case {
  std::vector<std::string> arguments;
  // The statuses besides 0 and 1 that it may end with.
  bool mayBeNotRecorded;
  bool mayBeNotInstalled;
  bool tsv;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {{"status"}, false, false, false},
      {{"payloads"}, false, false, false},
      {{"payloads", "--tsv"}, false, false, true},
      {{"payloads", "--collection", MarkerCollectionID, "--state", "2"},
       true, false, false},
      {{"collections"}, false, false, false},
      {{"collection", MarkerCollectionID}, true, false, false},
      {{"collection", kFuzzCollection}, true, false, false},
      {{"upgrades"}, false, false, false},
      {{"why", kFuzzPayload}, true, false, false},
      {{"why", kFuzzOtherPayload}, true, false, false},
      {{"is-installed", kFuzzPayload}, true, true, false},
      {{"verify"}, false, false, false},
  };
  return cases;
}

void CheckStatus(const Case& c, const FuzzTeskRun& run, const char* form) {
  const int s = run.status;
  FUZZ_CHECK(nullptr,
             s == tesk_tool::kTeskToolOk || s == tesk_tool::kTeskToolFailed ||
                 (c.mayBeNotRecorded && s == tesk_tool::kTeskToolNotRecorded) ||
                 (c.mayBeNotInstalled &&
                  s == tesk_tool::kTeskToolNotInstalled),
             "tesk %s%s (%s): exit status %d", c.arguments[0].c_str(),
             c.arguments.size() > 1 ? " ..." : "", form, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  FuzzShortenSqlBounds();
  FuzzWriteFiles(FuzzSplitFiles(data, size));
  for (const Case& c : Cases()) {
    CheckStatus(c, FuzzRunTesk(c.arguments, 0, c.tsv, FuzzTeskOutput::kText),
                "text");
    if (c.tsv) continue;
    std::vector<std::string> json = c.arguments;
    json.insert(json.begin(), "--json");
    CheckStatus(c, FuzzRunTesk(json, 0, false, FuzzTeskOutput::kJson),
                "JSON");
  }
  // The narrowest tables: every column at its least.
  for (const char* command : {"payloads", "collections", "upgrades"}) {
    FuzzRunTesk({command}, 40, false, FuzzTeskOutput::kText);
  }
  return 0;
}
