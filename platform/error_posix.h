// SPDX-License-Identifier: MIT
// Internal to the POSIX platform layer and its tests: the one mapping of an
// errno value to a result.
#pragma once

#include "base/teskresult.h"

// The result that an errno value stands for, the same that the Windows layer
// gives for the same reason: TESK_NOT_FOUND for a missing name or a missing
// folder on the way (ENOENT, ENOTDIR), TESK_ACCESS_DENIED (EACCES, EPERM,
// EROFS), TESK_NO_MEMORY (ENOMEM), TESK_INVALID_ARGUMENT for a name that no
// file can have (ENAMETOOLONG, EINVAL), TESK_BUSY (EBUSY, ETXTBSY, EAGAIN),
// and TESK_IO_ERROR for everything else, a full disk (ENOSPC, EDQUOT) among
// it. 0 gives TESK_OK.
TeskResult PosixError(int error);
