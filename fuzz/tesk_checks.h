// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Runs tesk in the fuzz process (TeskToolMain) and checks what every run
// must give, whatever the file and the command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct FuzzTeskRun {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs tesk with the arguments and tables of width columns (0: the default)
// and checks that:
//   - the exit status is one that tesk documents;
//   - standard error is empty or lines "tesk: ..." of visible text;
//   - standard output is well-formed UTF-8; a JSON document parses, is an
//     object, and has an "error" member exactly when standard error has a
//     line; other output carries no control character but line ends (and
//     tabs, when tabs is set);
//   - no file of the database folder was changed, created or removed.
// kMaybeJson: a JSON document when --json is among the arguments and the
// output begins as one; other output is checked as text (which a JSON
// document passes as well).
enum class FuzzTeskOutput { kText, kJson, kMaybeJson };

FuzzTeskRun FuzzRunTesk(const std::vector<std::string>& arguments,
                        size_t width, bool tabs, FuzzTeskOutput output);
