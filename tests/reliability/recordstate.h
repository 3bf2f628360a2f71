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

}  // namespace reliability
