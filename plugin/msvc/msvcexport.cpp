// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The export of the Visual C++-ABI flavour. engine/qexengine.h declares
// GetCommandObject with the plug-in's own library types, so this file sees
// only the engine's forms.
#include "plugin/msvc/msvcabi.h"
#include "platform/runtime.h"

extern "C" __declspec(dllexport) int __cdecl GetCommandObject(
    unsigned int index, const MsvcVector<MsvcWString>& arguments,
    MsvcLogAppender& logger, void* /*opaque*/, MsvcVector<void*>& commands) {
  // What the boundary throws inside needs no memory of the runtime's.
  TeskRuntimeScope scope;
  return TeskMsvcGetCommandObject(index, arguments, logger, commands);
}
