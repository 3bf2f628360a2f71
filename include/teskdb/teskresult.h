// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The vocabulary that every layer of the installer database library shares,
// from the platform services up, and that its public headers hand to
// callers: the result codes, and the problems that the checks before a
// database's first open name. It includes nothing of the library, so that a
// layer can report outcomes without seeing the layers above it.
#pragma once

#include <cstdint>

// 0 for success, else one of the TESK_ codes below.
typedef int32_t TeskResult;

constexpr TeskResult TESK_OK = 0;
constexpr TeskResult TESK_FAILED = 1;
constexpr TeskResult TESK_NO_MEMORY = 3;
constexpr TeskResult TESK_IO_ERROR = 4;
constexpr TeskResult TESK_NO_SCHEMA_VERSION = 5;
constexpr TeskResult TESK_CONSTRAINT = 6;
constexpr TeskResult TESK_NOT_FOUND = 8;
constexpr TeskResult TESK_NO_CONNECTION = 9;
constexpr TeskResult TESK_INVALID_ARGUMENT = 10;
constexpr TeskResult TESK_ACCESS_DENIED = 11;
constexpr TeskResult TESK_DB_ERROR = 12;
constexpr TeskResult TESK_SCHEMA_TOO_NEW = 13;
constexpr TeskResult TESK_BUSY = 14;
constexpr TeskResult TESK_CONFLICT = 16;

// What the checks before the first open of the database found wrong, for
// the tools to name.
enum class TeskFileProblem {
  kNone,
  kFolderNotDirectory,      // the folder is a file, a device or missing
  kFolderLink,              // the folder itself is a link or reparse point
  kFolderOwner,             // the folder belongs to someone else
  kFolderWritableByOthers,  // others than its owner may create names in it
  kFileNotRegular,          // a FIFO, socket, device or folder in a file's place
  kFileLink,                // a symbolic link or reparse point in a file's place
  kFileHardLinked,          // the file has another name as well
  kFileOwner,               // the file belongs to someone else than the folder
};
