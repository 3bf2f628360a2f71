// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The DLL entry point: the library keeps no per-thread state that needs
// notice of threads starting and ending, so it asks not to be told of them;
// on load it prepares its C++ runtime (plugin/runtime_win32.h) and refuses to
// load when that cannot be done, and on unload gives that back. Windows
// refuses the request about threads for a DLL with a TLS directory, which
// the MinGW runtime linked into both flavours brings: there
// DisableThreadLibraryCalls fails (under Wine it returns 0, error 126) and
// the thread notifications keep coming, which DllMain ignores. Its result is
// therefore not checked.
#include <windows.h>

#include "plugin/runtime_win32.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    return TeskPrepareRuntime() ? TRUE : FALSE;
  }
  // Unloaded by FreeLibrary (not the process ending): what was reserved on
  // load is given back, so that loading again finds it free.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) TeskReleaseRuntime();
  return TRUE;
}
