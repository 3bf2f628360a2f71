// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk: a read-only look at the machine's installer database. It finds
// tesk.db as sessions do (or takes a copy named with --db), opens it
// read-only without touching its schema, folder or access rights, and prints
// what it records as tables or as JSON. The platform files supply the entry
// point; everything else is here, callable from tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tesk_tool {

// Exit statuses.
constexpr int kTeskToolOk = 0;
// No database, a file that cannot be read as one, a newer compatibility
// version, a damaged file (status), findings (verify), or output that cannot
// be written.
constexpr int kTeskToolFailed = 1;
// The collection or payload named on the command line is not recorded.
constexpr int kTeskToolNotRecorded = 2;
// is-installed: the payload is recorded but installed in no collection.
constexpr int kTeskToolNotInstalled = 3;
constexpr int kTeskToolUsage = 64;

// What one subcommand may spend on any file, whatever its own triggers and
// views do: milliseconds of SQLite's work (lock waits not counted) and bytes
// of memory, each of SQLite's heap and of the rows that tesk reads. An
// honest tesk.db of thousands of payloads takes milliseconds and a few MiB;
// a file that passes either bound fails the subcommand with a reason that
// names the bound.
struct TeskToolBounds {
  int64_t workMs = 30000;
  int64_t memoryBytes = 64 * 1024 * 1024;
};

// The bounds that TeskToolMain applies (tests set small ones). Not for use
// while another thread runs tesk.
TeskToolBounds TeskToolGetBounds();
void TeskToolSetBounds(const TeskToolBounds& bounds);

// Runs the command line (UTF-8, without the program name). Stores what goes
// to standard output in out and what goes to standard error in err, and
// returns the exit status. Tables fit tableWidth columns; 0 stands for the
// 100 columns of output that is not a terminal.
int TeskToolMain(const std::vector<std::string>& arguments, std::string& out,
                 std::string& err, size_t tableWidth = 0);

// tesk's process: keeps SQLite from changing any file's owner in this
// process (sessions need that change, so this never runs beside them), then
// runs the command line as TeskToolMain does, with tables as wide as the
// terminal when standard output is one (at least 40 columns), writes what it
// gave to standard output and standard error, and returns the exit status:
// kTeskToolFailed, in place of any status but kTeskToolUsage, when the output
// did not all reach its reader.
int TeskToolRun(const std::vector<std::string>& arguments);

// Formats seconds since 1970-01-01 UTC as ISO 8601 ("2024-05-01T10:00:00Z").
// Returns an empty string outside the years 0001 to 9999.
std::string TeskIsoTime(int64_t seconds);

}  // namespace tesk_tool
