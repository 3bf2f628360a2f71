// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk's look at the file and the console on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "tools/tesk/system.h"

namespace tesk_tool {

// SQLite's Windows layer gives no file another owner.
bool KeepFileOwners() { return true; }

PathLook LookAtPath(const std::string& path, bool /*followLink*/,
                    size_t startSize) {
  PathLook look;
  TeskUtf16String wide = ToUtf16(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    look.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                    ? PathKind::kMissing
                    : PathKind::kUnreadable;
    return look;
  }
  // The library never opens the file through a reparse point, so neither is
  // one followed here.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    look.kind = PathKind::kLink;
    return look;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    look.kind = PathKind::kFolder;
    return look;
  }
  HANDLE file = CreateFileW(
      wide.c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    look.kind = PathKind::kUnreadable;
    return look;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    look.kind = PathKind::kSpecial;
  } else {
    look.kind = PathKind::kRegularFile;
    look.start.resize(startSize);
    DWORD got = 0;
    if (startSize > 0 &&
        !ReadFile(file, &look.start[0], static_cast<DWORD>(startSize), &got,
                  nullptr)) {
      got = 0;
    }
    look.start.resize(got);
  }
  CloseHandle(file);
  return look;
}

size_t TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return 0;
  }
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace tesk_tool
