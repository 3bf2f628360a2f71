// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// qexrun's entry point on Windows: the wide command line (wmain, linked with
// -municode), converted to UTF-8.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"
#include "tools/qexrun/qexrun.h"

const char* const kQexrunInstallerUser = "administrator";

bool QexrunMayWrite(const std::string& path) {
  std::wstring name = ToUtf16(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // A folder is asked for the right to add a file, a file for writing; only
  // a refusal of access counts (a file in use is still writable).
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  HANDLE handle = CreateFileW(
      name.c_str(), folder ? FILE_ADD_FILE : GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return GetLastError() != ERROR_ACCESS_DENIED;
  }
  CloseHandle(handle);
  return true;
}

int wmain(int argc, wchar_t** argv) {
  // Lines end in "\n" alone, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(ToUtf8(argv[i]));
  return QexrunMain(arguments);
}
