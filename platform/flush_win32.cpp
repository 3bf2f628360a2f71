// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Syncing on Windows: FlushFileBuffers of the database file; folders need
// nothing of their own.
#include <windows.h>

#include "platform/error_win32.h"
#include "platform/flush.h"
#include "platform/syscall_win32.h"
#include "platform/utf16.h"

TeskResult TeskSyncFolder(const std::string& /*path*/) {
  // NTFS writes every change of a folder's entries to its metadata log
  // before the change itself, and forces that log to disk whenever a file on
  // the volume is flushed (FlushFileBuffers, which SQLite calls at every
  // commit): a folder entry made before the commit is on disk with it.
  return TESK_OK;
}

TeskResult FlushFile(const std::string& path,
                     const TeskOpenFolder* /*opened*/) {
  // Shares everything, as SQLite's own handle of tesk.db does; locks belong
  // to the handle that took them, so closing this one leaves SQLite's.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link in the file's place as itself,
  // so OPEN_ALWAYS never creates a file where it points.
  TeskFileHandle file(
      TeskCreateFile(ToUtf16(path).c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_ALWAYS,
                     FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING |
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL,
                     nullptr));
  if (!file.IsValid()) return TeskWindowsError(GetLastError());
  if (!TeskFlushFileBuffers(file.Get())) return TESK_IO_ERROR;
  return TESK_OK;
}
