// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk's entry point on Windows: the command line is read as UTF-16 and
// converted to UTF-8, and the output is written in binary mode, so that its
// bytes are UTF-8 and its lines end in "\n" alone, as on every platform.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/tesk/tesk.h"

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    std::fputs("tesk: cannot read the command line\n", stderr);
    return tesk_tool::kTeskToolFailed;
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) {
    arguments.push_back(ToUtf8(TeskUtf16String(wide[i])));
  }
  LocalFree(wide);

  return tesk_tool::TeskToolRun(arguments);
}
