// SPDX-License-Identifier: MIT
// What the DLL sets up in its statically linked C++ runtime when it is
// loaded, so that no throw and no catch inside it needs memory later.
#pragma once

// Reserves the thread slot of the exception state and throws and catches
// once, so that the runtime's process-wide lazy set-up (the unwinder's sorted
// tables among it) happens now. False when the slot cannot be had, and the
// DLL then refuses to load.
bool TeskPrepareRuntime();

// Gives back what TeskPrepareRuntime reserved, for a DLL being unloaded.
void TeskReleaseRuntime();
