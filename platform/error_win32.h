// SPDX-License-Identifier: MIT
// Internal to the Windows platform layer and its tests: the one mapping of a
// GetLastError() value (or a Win32 error code that a call returns) to a
// result.
#pragma once

#include <windows.h>

#include "base/teskresult.h"

// The result that a Win32 error code stands for, the same that the POSIX
// layer gives for the same reason: TESK_NOT_FOUND for a missing file or a
// missing folder on the way (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND),
// TESK_ACCESS_DENIED (ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT,
// ERROR_PRIVILEGE_NOT_HELD), TESK_NO_MEMORY (ERROR_NOT_ENOUGH_MEMORY,
// ERROR_OUTOFMEMORY), TESK_INVALID_ARGUMENT for a name that no file can have
// (ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_NAME, ERROR_BAD_PATHNAME,
// ERROR_INVALID_PARAMETER), TESK_BUSY (ERROR_SHARING_VIOLATION,
// ERROR_LOCK_VIOLATION, ERROR_BUSY), and TESK_IO_ERROR for everything else, a
// full disk (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL) among it.
// ERROR_SUCCESS gives TESK_OK.
TeskResult WindowsError(DWORD error);
