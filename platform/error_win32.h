// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Internal to the Windows platform layer and its tests: the one mapping of a
// GetLastError() value (or a Win32 error code that a call returns) to a
// result.
#pragma once

#include <windows.h>

#include "base/teskresult.h"

// The result that a Win32 error code stands for, as the POSIX layer maps the
// same reason: TESK_NOT_FOUND (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND),
// TESK_ACCESS_DENIED (denied, write-protected, privilege not held),
// TESK_NO_MEMORY, TESK_INVALID_ARGUMENT for a name no file can have,
// TESK_BUSY (sharing or lock violation, busy), else TESK_IO_ERROR, a full
// disk among it. ERROR_SUCCESS gives TESK_OK.
TeskResult TeskWindowsError(DWORD error);
