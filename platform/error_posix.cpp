// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The POSIX layer's one mapping of errno values to results.
#include "platform/error_posix.h"

#include <errno.h>

TeskResult TeskPosixError(int error) {
  switch (error) {
    case 0:
      return TESK_OK;
    case ENOENT:
    case ENOTDIR:
      return TESK_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return TESK_ACCESS_DENIED;
    case ENOMEM:
      return TESK_NO_MEMORY;
    case ENAMETOOLONG:
    case EINVAL:
      return TESK_INVALID_ARGUMENT;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
      return TESK_BUSY;
    default:
      return TESK_IO_ERROR;
  }
}
