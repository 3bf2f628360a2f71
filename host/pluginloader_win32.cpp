// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The plug-in loader on Windows: LoadLibraryW and GetProcAddress; a failure
// shows the system's message for the error number.
#include <windows.h>

#include <cstdio>

#include "host/pluginloader.h"
#include "platform/platform.h"

namespace {

// The folder of the running executable, with a trailing backslash.
std::wstring ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return L".\\";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
  size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? L".\\"
                                         : path.substr(0, separator + 1);
}

// "error N: the system's text" (UTF-8, line ends dropped), or "error N"
// when the system has no text for the number.
std::string ErrorText(DWORD error) {
  std::string text = "error " + std::to_string(error);
  wchar_t* message = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length != 0 && message != nullptr) {
    std::wstring wide(message, length);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' ||
                             wide.back() == L' ')) {
      wide.pop_back();
    }
    // Some texts span lines; the message stays one line.
    for (wchar_t& c : wide) {
      if (c == L'\r' || c == L'\n') c = L' ';
    }
    if (!wide.empty()) text += ": " + ToUtf8(wide);
  }
  if (message != nullptr) LocalFree(message);
  return text;
}

}  // namespace

GetCommandObjectFunction LoadPluginFactory(const std::string& path,
                                           const char* program) {
  std::wstring library =
      path.empty() ? ExecutableFolder() + L"QEXCmdTesk.dll" : ToUtf16(path);
  HMODULE module = LoadLibraryW(library.c_str());
  if (module == nullptr) {
    DWORD error = GetLastError();
    std::fprintf(stderr, "%s: cannot load %s: %s\n", program,
                 ToUtf8(library).c_str(), ErrorText(error).c_str());
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(module, "GetCommandObject");
  if (symbol == nullptr) {
    std::fprintf(stderr, "%s: %s has no GetCommandObject\n", program,
                 ToUtf8(library).c_str());
    return nullptr;
  }
  // FARPROC is a generic function pointer; the export has the factory's
  // signature (cdecl).
  return reinterpret_cast<GetCommandObjectFunction>(
      reinterpret_cast<void*>(symbol));
}
