// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The DLL entry point. The library's own code keeps no per-thread state, so
// it asks not to be told about threads starting and ending, and sets up
// nothing else. Windows refuses that request for a DLL with a TLS directory,
// which the MinGW runtime linked into both flavours brings: there
// DisableThreadLibraryCalls fails (under Wine it returns 0, error 126), the
// thread notifications keep coming and are ignored here. Its result is
// therefore not checked.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}
