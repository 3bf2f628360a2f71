// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// File-system, folder-security and text-conversion services of the installer
// database library. Every path is a UTF-8 narrow string; lengths are counted
// in UTF-16 code units of the converted path. One implementation file per
// platform (platform_posix.cpp, platform_win32.cpp) is chosen by CMake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/teskresult.h"

// The UTF-16 string type of the platform: wchar_t is 16 bits on Windows only.
#ifdef _WIN32
typedef std::wstring TeskUtf16String;
#else
typedef std::u16string TeskUtf16String;
#endif

// The path limit (MAX_PATH): 260 UTF-16 units, terminating NUL included.
constexpr size_t kTeskMaxPath = 260;

// Converts UTF-16 to a new UTF-8 string. Ill-formed input is not refused: a
// lone surrogate becomes U+FFFD. Embedded NULs are converted. Empty input, or a
// failed conversion, gives an empty result.
std::string ToUtf8(const TeskUtf16String& text);

// Converts UTF-8 to a new UTF-16 string; an invalid sequence becomes U+FFFD.
// Empty input, or a failed conversion, gives an empty result.
TeskUtf16String ToUtf16(const std::string& text);

// Stores the common program-files folder followed by the "Tamrik" folder word
// in *folder and returns true. Returns false, leaving *folder unchanged, when
// no common folder can be found, or the system gives an empty or relative
// path for it: the database never lands below the current folder.
bool GetCommonTamrikFolder(std::string& folder);

// Joins folder and name with one separator and no trailing separator. An empty
// name copies folder byte for byte; an empty folder gives the name alone.
// Returns false, leaving joined unchanged, when the two are longer than 260
// units together or the joined path and its terminating NUL would not fit 260
// units.
bool JoinPath(const std::string& folder, const std::string& name,
              std::string& joined);

// True when the path names a file or a folder.
bool PathExists(const std::string& path);

// True when the path names a folder.
bool IsDirectory(const std::string& path);

// True when the path names something that is not a folder.
bool IsExistingFile(const std::string& path);

// True when the path itself (not a link's target) names something that is
// neither a file nor a folder: a FIFO, a socket or a device. Asked without
// opening it, so it never blocks.
bool TeskIsSpecialFile(const std::string& path);

// Stores the folder part of path in parent ("." for a bare name) and returns
// true. Returns false, leaving parent unchanged, for a path of more than 259
// units.
bool GetParentFolder(const std::string& path, std::string& parent);

// The characters that end a path's components: "/" on POSIX, "\\/" on
// Windows.
extern const char kTeskPathSeparators[];

// Splits a file's path into its folder (as GetParentFolder gives it) and its
// last component, and returns true. Returns false, leaving both alone, for a
// path that has no last component (empty, ".", "..") or that GetParentFolder
// refuses.
bool TeskSplitDatabasePath(const std::string& path, std::string& folder,
                           std::string& fileName);

// Creates path and its missing parents, outermost first, syncing each folder
// that was missing and then its parent (TeskSyncFolder), so that its entry
// survives a power cut. TESK_OK when the folder exists afterwards, else
// TESK_IO_ERROR; folders created before a failure stay.
TeskResult CreateFolderTree(const std::string& path);

// Forces the folder's entries (names created, renamed or removed in it) to
// disk. Returns TESK_OK, or TESK_IO_ERROR when the folder cannot be opened or
// synced.
TeskResult TeskSyncFolder(const std::string& path);

// Creates one folder. Returns TESK_IO_ERROR when the path exists (folder or
// file) or the folder cannot be created, else TESK_OK.
TeskResult CreateFolder(const std::string& path);

// Replaces the folder's access rights: administrators full control, everyone
// read (read and write with writableByEveryone), inherited by what is inside,
// nothing inherited from above. A missing folder, or one that is a link, is
// left alone. The files named in fileNames (the database and its journal)
// get the same rights, never through a link. Returns TESK_OK once the
// folder's rights are written, TESK_NOT_FOUND for a missing folder,
// TESK_ACCESS_DENIED for a link or when the rights may not be changed, else
// the system's reason as a result; the files' rights are not reported.
TeskResult SetFolderAccess(const std::string& folder, bool writableByEveryone,
                           const std::vector<std::string>& fileNames = {});

// Checks the database folder and those files of fileNames that exist
// (tesk.db first, then its side files) before the first open, without
// following a link in a file's place. With takeOwnership (a session) the
// folder and the files that pass are first made safe where the process may
// do so, and then checked as without it: a folder that others may still
// write to is refused, whether making it safe failed or did not take.
// Without takeOwnership nothing is changed, and nothing outside the folder
// ever is. A folder that is a link is followed for the checks, never changed.
// Returns TESK_OK (a missing folder too: nothing is in it yet), or
// TESK_ACCESS_DENIED with *problem and *problemFile (the name from
// fileNames, empty for the folder) set for the first problem found.
TeskResult TeskPrepareDatabaseFiles(const std::string& folder,
                                    const std::vector<std::string>& fileNames,
                                    bool takeOwnership,
                                    TeskFileProblem* problem,
                                    std::string* problemFile);

// For tests: called by TeskPrepareDatabaseFiles with each file name whose link
// count it has read, and that count, which the hook may change. It stages
// what another process can show at that moment, such as a journal that
// SQLite is deleting (no link left). Null (the default) changes nothing. Set
// it only while no other thread opens a database.
typedef void (*TeskLinkCountHook)(const std::string& fileName, uint32_t* links);
void TeskSetLinkCountHook(TeskLinkCountHook hook);

// Stores in path the full path under which SQLite opens fileName in folder,
// so that SQLite never reads it as a URI ("file:..."). Returns false, leaving
// path unchanged, when the folder cannot be resolved or the file must not be
// opened through that name.
bool TeskGetDatabaseOpenPath(const std::string& folder,
                             const std::string& fileName, std::string& path);

// Forces the file and its name to disk, creating an empty file when it is
// missing (never its folder), and leaves the locks that SQLite holds on it
// in place. Returns TESK_OK, or TESK_NOT_FOUND for a missing folder,
// TESK_BUSY when the file cannot be shared, TESK_IO_ERROR for a failed flush.
TeskResult FlushFile(const std::string& path);

// The current time in whole seconds since 1970-01-01 UTC, negative before
// it: the clock set by TeskSetClock, else the system's.
int64_t TeskCurrentTime();

// The system's clock, in the same seconds.
int64_t TeskSystemTime();

// Milliseconds of a clock that only moves forward, whatever the system's time
// is set to: for measuring how long work takes, never for dates.
int64_t TeskMonotonicMilliseconds();

// Replaces the clock that TeskCurrentTime reads (null: the system's again),
// so that tests can write times that the system clock does not show, such as
// after 2038 or before 1970. Not for use while another thread reads it.
typedef int64_t (*TeskClock)();
void TeskSetClock(TeskClock clock);
