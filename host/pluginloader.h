// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Loading the plug-in as an engine does, for the hosts of this repository
// (qexrun, demodb): one implementation per platform (dlopen and dlsym,
// LoadLibraryW and GetProcAddress).
#pragma once

#include <string>

#include "engine/qexengine.h"

// Loads the library at path (empty: the plug-in beside the running
// executable) and returns its GetCommandObject. On failure prints
// "PROGRAM: cannot load PATH: REASON" or "PROGRAM: PATH has no
// GetCommandObject" on stderr and returns null. The library stays loaded
// until the process ends, as the commands' code lives in it.
GetCommandObjectFunction LoadPluginFactory(const std::string& path,
                                           const char* program);
