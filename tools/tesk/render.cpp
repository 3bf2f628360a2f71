// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Rendering tesk's records as tables and as JSON.
#include "tools/tesk/render.h"

#include "teskdb/teskdb.h"
#include "tools/common/jsontext.h"

namespace tesk_tool {

namespace {

// Adds up every count and labels each one in the map's ascending key order. An empty map has no
// parts, so emptyParts follows the total as given: StateCountsText then yields "0" and
// ConstraintCountsText "0 ()".
std::string CountsText(const Counts& counts, const std::string& emptyParts,
                       std::string (*label)(int)) {
  int64_t total = 0;
  std::string parts;
  for (const auto& entry : counts) {
    total += entry.second;
    if (!parts.empty()) parts += ", ";
    parts += label(entry.first) + ": " + std::to_string(entry.second);
  }
  return std::to_string(total) +
         (parts.empty() ? emptyParts : " (" + parts + ")");
}

std::string StateLabel(int state) { return "state " + std::to_string(state); }

}  // namespace

std::string Cell(const std::string& text) { return TeskVisibleText(text); }

// The empty test has to come first, because TimeOf returns an empty string both for empty input
// and for text that is no time. So "" gives "-", "0" gives 1970-01-01T00:00:00Z, and "12x" comes
// back as stored.
std::string TimeCell(const std::string& text) {
  if (text.empty()) return "-";
  std::string iso = TimeOf(text);
  return iso.empty() ? text : iso;
}

std::string StateCountsText(const Counts& byState) {
  return CountsText(byState, "", StateLabel);
}

std::string ConstraintCountsText(const Counts& byType) {
  return CountsText(byType, " ()", ConstraintKind);
}

// Each row must hold two cells, key then value, to match the two column kinds. No header is set,
// and the values are taken as they come, so callers pass text through Cell beforehand.
TeskTable KeyValueTable(const std::vector<std::vector<std::string>>& rows) {
  TeskTable table;
  table.kinds = {TeskColumnKind::kFixed, TeskColumnKind::kIdentifier};
  table.rows = rows;
  return table;
}

std::string RenderTable(const TeskTable& table, size_t width) {
  return TeskRenderTable(table, width);
}

std::string UpgradeTable(const std::vector<Upgrade>& upgrades, size_t width) {
  TeskTable table;
  table.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed,
                 TeskColumnKind::kIdentifier};
  table.header = {{"ORIGINAL", "", "UPGRADE"}};
  for (const Upgrade& upgrade : upgrades) {
    table.rows.push_back({Cell(upgrade.original), "->", Cell(upgrade.upgrade)});
  }
  return RenderTable(table, width);
}

// The repair matters because nlohmann's own dump throws by default on a string that is not valid
// UTF-8, and stored text may hold any bytes.
Json JsonString(const std::string& text) {
  return Json(TeskWellFormedUtf8(text));
}

Json JsonStringsOrNull(bool read, const std::vector<std::string>& texts) {
  if (!read) return Json(nullptr);
  Json array = Json::array();
  for (const std::string& text : texts) array.push_back(JsonString(text));
  return array;
}

// Empty text and text that is no time both become null here, so "12x", which TimeCell still shows,
// does not appear in the JSON.
Json JsonTime(const std::string& text) {
  std::string iso = TimeOf(text);
  return iso.empty() ? Json(nullptr) : Json(iso);
}

Json JsonCounts(const Counts& counts, const char* byName) {
  int64_t total = 0;
  Json by = Json::object();
  // JSON member names are strings, so each key is converted. The map runs in numeric order and the
  // ordered object keeps insertion order, so "2" comes before "10".
  for (const auto& entry : counts) {
    total += entry.second;
    by[std::to_string(entry.first)] = entry.second;
  }
  Json json = Json::object();
  json["total"] = total;
  json[byName] = std::move(by);
  return json;
}

Json JsonDocument(const std::string& databasePath) {
  Json document = Json::object();
  document["database"] = JsonString(databasePath);
  return document;
}

Json JsonMemberships(const std::vector<Membership>& memberships) {
  Json array = Json::array();
  for (const Membership& membership : memberships) {
    Json entry = Json::object();
    entry["collection"] = JsonString(membership.collection);
    entry["state"] = membership.state;
    entry["since"] = JsonTime(membership.since);
    array.push_back(std::move(entry));
  }
  return array;
}

Json JsonUpgrades(const std::vector<Upgrade>& upgrades) {
  Json array = Json::array();
  for (const Upgrade& upgrade : upgrades) {
    Json entry = Json::object();
    entry["original"] = JsonString(upgrade.original);
    entry["upgrade"] = JsonString(upgrade.upgrade);
    array.push_back(std::move(entry));
  }
  return array;
}

Json JsonConstraints(const std::vector<Constraint>& constraints) {
  Json array = Json::array();
  for (const Constraint& constraint : constraints) {
    Json entry = Json::object();
    entry["type"] = constraint.type;
    // Derived from the number beside it, so a type without a name stays readable: 7 gives "type 7"
    // if it is neither of the two known constants.
    entry["kind"] = ConstraintKind(constraint.type);
    entry["payload"] = JsonString(constraint.payload);
    array.push_back(std::move(entry));
  }
  return array;
}

std::string JsonText(const Json& document) {
  return TeskJsonDump(document, 2) + "\n";
}

}  // namespace tesk_tool
