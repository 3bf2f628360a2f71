// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Internal to the POSIX platform layer and its tests: the one mapping of an
// errno value to a result.
#pragma once

#include "base/teskresult.h"

// The result that an errno value stands for, as the Windows layer maps the
// same reason: TESK_NOT_FOUND (ENOENT, ENOTDIR), TESK_ACCESS_DENIED (EACCES,
// EPERM, EROFS), TESK_NO_MEMORY, TESK_INVALID_ARGUMENT (ENAMETOOLONG,
// EINVAL), TESK_BUSY (EBUSY, ETXTBSY, EAGAIN), else TESK_IO_ERROR, a full
// disk among it. 0 gives TESK_OK.
TeskResult TeskPosixError(int error);
