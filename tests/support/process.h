// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Runs a program for a test and collects what it printed. One implementation
// per platform (process_posix.cpp, process_win32.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ProcessResult {
  // The exit status; -1 when the program could not be started or did not
  // end normally (a signal).
  int exitStatus = -1;
  std::string output;  // all of its standard output
  std::string errors;  // all of its standard error
};

// Runs arguments[0] (a path; without a separator it is looked up in PATH)
// with the rest as its arguments, in the test's environment with the given
// variables set or replaced, and waits for it to end. Standard input is
// empty.
ProcessResult RunProcess(
    const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment);
