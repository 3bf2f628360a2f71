// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What a clean reopen finds in tesk.db, in the forms the fault and
// concurrency tests compare: the rows a step records (timestamps left out)
// and the exact rows. Also the log as comparable text.
#pragma once

#include <string>
#include <vector>

#include "tests/reliability/reltest.h"

namespace reliability {

struct FileState {
  bool exists = false;
  std::string integrity;
  std::string schemaVersion;
  // Every row but pcd_meta's, without the timestamps, sorted: what a step
  // records.
  std::vector<std::string> rows;
  // Every row but pcd_meta's, timestamps included.
  Snapshot exact;
};

// Reads the file through connections of its own. A read-write open first
// rolls back a journal that a failed or killed run left behind.
FileState ReadState(const std::string& path);

// "a|b|NULL": the cells of a row.
std::string JoinRow(const Row& row);

// Each line indented, one a line: for failure messages.
std::string JoinLines(const std::vector<std::string>& lines);

// "LEVEL CODE MESSAGE" ("-" for no code) for each logged line.
std::vector<std::string> Messages(const std::vector<LoggedLine>& lines);

// What the clean run of a step did: its log and the file it left.
struct Reference {
  std::vector<std::string> messages;
  FileState after;
};

// How one run of a step ended.
enum class Outcome { kSucceeded, kFailureLine, kCollectionLeft };

// Judges a run of the step under a fault against the promise of the log:
// - the clean run's lines, and the rows of the clean run; or
// - a DB006/DB007 line, and every row exactly as before the step;
// - or, for a remove whose only failure is the level-4 "Failed to remove the
//   collection", the clean run's rows with the empty marker collection kept.
// Schema versions between before's and the clean run's may stay either way,
// and the file must pass integrity_check. Returns an empty text when the run
// kept the promise (with how it ended in outcome), else what was wrong.
std::string JudgeRun(const FileState& before, const Reference& reference,
                     Then then, const std::vector<LoggedLine>& lines,
                     const FileState& now, Outcome& outcome);

}  // namespace reliability
