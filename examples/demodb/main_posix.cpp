// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// demodb's entry point on POSIX: the command line as it is (UTF-8).
#include "examples/demodb/demodb.h"

int main(int argc, char** argv) {
  return DemoMain(std::vector<std::string>(argv + 1, argv + argc));
}
