// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// demodb's entry point on Windows: the wide command line (wmain, linked with
// -municode), converted to UTF-8.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <fcntl.h>
#include <io.h>

#include "examples/demodb/demodb.h"
#include "platform/platform.h"

int wmain(int argc, wchar_t** argv) {
  // Lines end in "\n" alone, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(ToUtf8(argv[i]));
  return DemoMain(arguments);
}
