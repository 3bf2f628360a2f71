// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Seams of the platform layer for tests, and only for tests: the library and
// the tools never include this header. None of these may be changed while
// another thread uses the platform layer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/syscall.h"

// Replaces the clock that TeskCurrentTime reads (null: the system's again),
// so that tests can write times that the system clock does not show, such as
// after 2038 or before 1970.
typedef int64_t (*TeskClock)();
void TeskSetClock(TeskClock clock);

// Called by TeskPrepareDatabaseFiles with each file name whose link count it
// has read, and that count, which the hook may change. It stages what
// another process can show at that moment, such as a journal that SQLite is
// deleting (no link left). Null (the default) changes nothing.
typedef void (*TeskLinkCountHook)(const std::string& fileName, uint32_t* links);
void TeskSetLinkCountHook(TeskLinkCountHook hook);

// With true, SetFolderAccess gives everyone the right to write as well (POSIX
// modes 0777 and 0666, Windows read, write and delete-child); false, the
// default, gives everyone read alone again.
void TeskSetFolderAccessWritableByEveryone(bool writable);

// Replaces the system call named name in the platform layer's table with
// call, which must have the type given in syscall_posix.h or syscall_win32.h
// (cast to TeskSystemCall); null puts the original back. Returns false,
// changing nothing, for a name that the table does not hold.
bool TeskSetSystemCall(const char* name, TeskSystemCall call);

// The original of the named call (for a replacement to pass on to), or null
// for a name that the table does not hold.
TeskSystemCall TeskGetOriginalSystemCall(const char* name);
