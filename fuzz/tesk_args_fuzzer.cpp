// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Fuzzes tesk's command line, on a healthy tesk.db or on a hostile one that
// the input carries (FuzzSplitCommandLine). The value of --db always names
// something in the database folder: the file, a link to it, a dangling or
// looping link, a FIFO, a folder, or a missing name, whatever the input says
// ('/' in it becomes '_'), so that the run reads nothing of the machine.
// Every run passes FuzzRunTesk's checks; besides them, a usage error writes
// exactly one line.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/tesk_checks.h"
#include "tools/tesk/tesk.h"

namespace {

// The things that --db may name besides tesk.db itself, made once.
void MakeFixtures() {
  static bool made = false;
  if (made) return;
  made = true;
  const std::string& folder = FuzzDatabaseFolder();
  ::symlink("tesk.db", (folder + "/link").c_str());
  ::symlink("missing", (folder + "/dangling").c_str());
  ::symlink("loop", (folder + "/loop").c_str());
  ::mkfifo((folder + "/fifo").c_str(), 0600);
  ::mkdir((folder + "/dir").c_str(), 0700);
}

// The path that a --db value stands for, inside the database folder.
std::string Confined(const std::string& value) {
  if (value.empty()) return value;
  std::string name = value;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return FuzzDatabaseFolder() + "/" + name;
}

// Every argument that tesk could read as the value of --db, confined.
void ConfineDatabasePaths(std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string& argument = arguments[i];
    if (argument.compare(0, 5, "--db=") == 0) {
      argument = "--db=" + Confined(argument.substr(5));
    } else if (argument == "--db" && i + 1 < arguments.size()) {
      arguments[i + 1] = Confined(arguments[i + 1]);
      ++i;
    }
  }
}

bool Holds(const std::vector<std::string>& arguments, const char* word) {
  for (const std::string& argument : arguments) {
    if (argument == word) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  FuzzShortenSqlBounds();
  FuzzPopulatedDatabase();
  FuzzCommandLine line = FuzzSplitCommandLine(data, size);
  FuzzWriteCommandLineFiles(line);
  MakeFixtures();
  ConfineDatabasePaths(line.arguments);
  // A tab is written only by --tsv's lines.
  const bool tabs = Holds(line.arguments, "--tsv");
  const size_t width = size % 3 == 0 ? 0 : size % 3 == 1 ? 40 : 200;
  FuzzTeskRun run =
      FuzzRunTesk(line.arguments, width, tabs, FuzzTeskOutput::kMaybeJson);
  if (run.status == tesk_tool::kTeskToolUsage) {
    FUZZ_CHECK(nullptr,
               !run.err.empty() && run.err.find('\n') == run.err.size() - 1,
               "a usage error did not write one line");
  }
  return 0;
}
