// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk's entry point on POSIX: the arguments arrive as UTF-8 already.
#include <string>
#include <vector>

#include "tools/tesk/tesk.h"

int main(int argc, char** argv) {
  return tesk_tool::TeskToolRun(
      std::vector<std::string>(argv + 1, argv + argc));
}
