// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Forcing what the database changed to disk. One implementation per platform
// (flush_posix.cpp, flush_win32.cpp).
#pragma once

#include <string>

#include "base/teskresult.h"
#include "platform/filetrust.h"

// Forces the folder's entries (names created, renamed or removed in it) to
// disk. POSIX: an fsync of the folder; Windows: nothing to do, since NTFS
// logs a folder's changes and forces that log with every file flush.
// Returns TESK_OK, or TESK_IO_ERROR when the folder cannot be opened or
// synced.
TeskResult TeskSyncFolder(const std::string& path);

// Makes the database file at path durable after SQLite's commit, creating
// an empty file when it is missing (never its folder), and leaves the locks
// that SQLite holds on it in place.
// - POSIX: an existing file is never opened (closing any descriptor of it
//   would drop this process's locks on it); SQLite synced its contents at
//   COMMIT, so only its folder is synced, which makes the journal's
//   deletion (the commit point) and the file's name durable. A missing file
//   is created empty and synced, then its folder.
// - Windows: the file is opened through a second handle (created when
//   missing) and flushed with FlushFileBuffers, which also forces the
//   folder's entries; nothing else is synced.
// opened, when it holds the open of path's folder from
// TeskPrepareDatabaseFiles, is synced instead of opening the folder again.
// Returns TESK_OK, or TESK_NOT_FOUND for a missing folder, TESK_BUSY when the
// file cannot be shared, TESK_IO_ERROR for a failed flush.
TeskResult FlushFile(const std::string& path,
                     const TeskOpenFolder* opened = nullptr);
