// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// qexrun's entry point on POSIX: the command line as it is (UTF-8).
#include <unistd.h>

#include "tools/qexrun/qexrun.h"

const char* const kQexrunInstallerUser = "root";

bool QexrunMayWrite(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return QexrunMain(arguments);
}
