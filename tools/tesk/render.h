// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk's output: records as plain-text tables (table.h lays them out) or as
// JSON documents. Tables show control characters visibly; JSON has the exact
// text, as well-formed UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/tesk/records.h"
#include "tools/tesk/table.h"

namespace tesk_tool {

// Member order is the order of insertion, as docs/TESK.md documents it.
typedef nlohmann::ordered_json Json;

// ---------------------------------------------------------------------------
// Tables

// A cell: the text with control characters made visible.
std::string Cell(const std::string& text);

// A time cell: ISO 8601, "-" for NULL, the stored text for anything else.
std::string TimeCell(const std::string& text);

// "4 (state 0: 1, state 2: 3)" from counts by state.
std::string StateCountsText(const Counts& byState);

// "2 (conflict: 1, upgrade: 1)" from counts by constraint type.
std::string ConstraintCountsText(const Counts& byType);

// A table of "key  value" lines: keys fixed, values identifiers.
TeskTable KeyValueTable(const std::vector<std::vector<std::string>>& rows);

// The table laid out to fit width columns.
std::string RenderTable(const TeskTable& table, size_t width);

// The upgrade rows as "ORIGINAL -> UPGRADE" lines, fitting width columns.
std::string UpgradeTable(const std::vector<Upgrade>& upgrades, size_t width);

// ---------------------------------------------------------------------------
// JSON

// A string value: each byte that is not part of well-formed UTF-8 becomes
// U+FFFD.
Json JsonString(const std::string& text);

// An array of string values as JsonString makes them, or null when the
// strings could not be read (never an empty array for "could not read").
Json JsonStringsOrNull(bool read, const std::vector<std::string>& texts);

// An ISO 8601 time, or null for a stored text that is not a time.
Json JsonTime(const std::string& text);

// {"total": n, byName: {"0": n, "2": n, ...}}.
Json JsonCounts(const Counts& counts, const char* byName);

// A document: an object whose first member is "database", the path read.
Json JsonDocument(const std::string& databasePath);

// [{"collection", "state", "since"}].
Json JsonMemberships(const std::vector<Membership>& memberships);

// [{"original", "upgrade"}].
Json JsonUpgrades(const std::vector<Upgrade>& upgrades);

// [{"type", "kind", "payload"}].
Json JsonConstraints(const std::vector<Constraint>& constraints);

// The document as text: two-blank indents, control characters (DEL
// included) escaped, ended by a newline.
std::string JsonText(const Json& document);

}  // namespace tesk_tool
