// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What tesk asks of the operating system beyond the platform layer: a look at
// the database path that never blocks and never follows a link it was not
// told to follow, and the width of the terminal. One file per platform.
#pragma once

#include <cstddef>
#include <string>

namespace tesk_tool {

// What stands at a path.
enum class PathKind {
  kMissing,
  kRegularFile,
  kLink,  // a symbolic link (a reparse point on Windows), not followed
  kFolder,
  kSpecial,  // a FIFO, a socket or a device
  kUnreadable,
};

struct PathLook {
  PathKind kind = PathKind::kMissing;
  // For a regular file: its first bytes (up to the size asked for).
  std::string start;
  // For a link that was followed (POSIX): the path of the file it leads to.
  std::string target;
};

// Looks at path without blocking: a FIFO or a device is never opened for
// reading. With followLink a symbolic link is followed to what it names
// (POSIX only; on Windows a reparse point is always kLink). For a regular
// file reads its first startSize bytes.
PathLook LookAtPath(const std::string& path, bool followLink, size_t startSize);

// The width of the terminal that standard output is, or 0 when it is not
// one.
size_t TerminalWidth();

// Keeps SQLite from changing a file's owner in this process. Run as root,
// SQLite's POSIX layer gives every journal it opens the owner of the
// database, the read-only look that tells whether a journal is hot
// included; tesk changes nothing. The library's sessions rely on that
// change, so only tesk's own process calls this, before anything is opened.
// False when SQLite's file layer could not be told (Windows has nothing to
// tell).
bool KeepFileOwners();

}  // namespace tesk_tool
