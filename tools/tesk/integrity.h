// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A file's health as tesk reports it: SQLite's integrity check with every
// line it gave, and the reason in words when a query fails on a damaged
// file.
#pragma once

#include <string>
#include <vector>

#include "tools/tesk/database.h"

namespace tesk_tool {

// Runs "PRAGMA integrity_check" on the open file and stores each line of the
// rows that it gave in lines, the rows before a failure included: on a
// damaged page the check reports the page and then fails. Returns the
// check's result.
TeskResult ReadIntegrityCheck(Database& database,
                              std::vector<std::string>& lines);

// The reason for a query that failed with r: what SQLite found wrong with
// the file when it found it damaged, otherwise ReasonOf(r). Call it right
// after the failed query.
std::string QueryFailureReason(const Database& database, TeskResult r);

}  // namespace tesk_tool
