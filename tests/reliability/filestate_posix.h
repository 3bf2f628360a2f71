// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The files that tests plant beside the database: another program's database
// and a private file (what became of them: tests/support/pathstate_posix.h).
#pragma once

#include <string>

namespace reliability {

// Another program's SQLite file at path, one table with one row, mode 0600
// (gtest assertions report a failed setup).
void MakeForeignDatabase(const std::string& path);

// A private file (mode 0600) with a line of text.
void MakePrivateFile(const std::string& path);

}  // namespace reliability
