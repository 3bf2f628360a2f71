// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The export of the flavour whose engines share the plug-in's compiler and
// C++ runtime (MinGW-w64 GCC on Windows, the system's on Linux): the engine's
// objects are used as they are.
#include "engine/qexengine.h"
#include "plugin/factory.h"

namespace {

// Appends the command to the engine's vector; false when that needs memory
// that is not to be had.
bool AppendToEngineVector(QEXCommand* command, void* context) {
  try {
    static_cast<std::vector<QEXCommand*>*>(context)->push_back(command);
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" QEX_EXPORT int QEX_CDECL GetCommandObject(
    unsigned int index, const std::vector<QEXString>& arguments,
    LogAppender& logger, void* /*opaque*/, std::vector<QEXCommand*>& commands) {
  return TeskBuildCommand(index, arguments, logger, AppendToEngineVector,
                          &commands);
}
