// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Paths: the common folder, joining and splitting paths within the path
// limit, what a path names, and creating folders. Every path is a UTF-8
// narrow string; lengths are counted in UTF-16 code units of the converted
// path. Shared logic in paths.cpp, the rest in paths_posix.cpp and
// paths_win32.cpp.
#pragma once

#include <cstddef>
#include <string>

#include "base/teskresult.h"

// The path limit (MAX_PATH): 260 UTF-16 units, terminating NUL included.
constexpr size_t kTeskMaxPath = 260;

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

// True when the path names something that exists and is not a folder: a
// file, and on POSIX also a FIFO, a socket or a device.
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

// Creates one folder. Returns TESK_IO_ERROR when the path exists (folder or
// file) or the folder cannot be created, else TESK_OK.
TeskResult CreateFolder(const std::string& path);
