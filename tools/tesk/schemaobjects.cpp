// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The file's schema against the library's schema versions.
#include "tools/tesk/schemaobjects.h"

#include <set>

#include "teskdb/teskquery.h"

namespace tesk_tool {

namespace {

// SQLite's own index of a table's primary key: part of the library's table,
// recorded without SQL.
bool IsKeyIndexOf(const std::string& type, const std::string& name,
                  const std::string& table,
                  const std::vector<TeskSchemaObject>& ours) {
  static const std::string kPrefix = "sqlite_autoindex_";
  if (type != "index" || name.compare(0, kPrefix.size(), kPrefix) != 0) {
    return false;
  }
  for (const TeskSchemaObject& object : ours) {
    if (object.type == "table" && object.name == table &&
        name.compare(kPrefix.size(), table.size() + 1, table + "_") == 0) {
      return true;
    }
  }
  return false;
}

const TeskSchemaObject* FindOurs(const std::vector<TeskSchemaObject>& ours,
                                 const std::string& name) {
  for (const TeskSchemaObject& object : ours) {
    if (object.name == name) return &object;
  }
  return nullptr;
}

}  // namespace

TeskResult CheckSchemaObjects(Database& database,
                              std::vector<SchemaObjectFinding>& findings) {
  findings.clear();
  ValueRows rows;
  TeskResult r = QueryValues(
      database, 4, rows,
      "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
  if (r != TESK_OK) return r;

  const int target = TeskTargetSchemaVersion();
  const std::vector<TeskSchemaObject> ours = TeskSchemaObjects(target);
  // A newer version that this library may still write may add objects of
  // its own, or widen one of ours; neither can be told from a planted one,
  // so they are shown without failing the file.
  const bool newer = database.schemaVersion > target;
  std::set<std::string> present;
  for (const auto& row : rows) {
    const std::string& type = row[0].text;
    const std::string& name = row[1].text;
    const std::string& table = row[2].text;
    present.insert(name);
    if (row[3].isNull && IsKeyIndexOf(type, name, table, ours)) continue;
    const TeskSchemaObject* own = FindOurs(ours, name);
    SchemaObjectFinding finding;
    finding.table = table;
    if (own == nullptr) {
      finding.check = "foreign_object";
      finding.detail = type + " " + name +
                       ", which no schema version of this library creates";
    } else if (own->type != type || row[3].isNull || own->sql != row[3].text) {
      finding.check = "changed_object";
      finding.detail = type + " " + name + " differs from the " + own->type +
                       " that schema version " +
                       std::to_string(own->version) + " creates";
    } else {
      continue;
    }
    if (newer) {
      finding.check = "newer_schema_object";
      finding.detail += " (the file's schema version " +
                        std::to_string(database.schemaVersion) +
                        " is newer)";
      finding.informational = true;
    }
    findings.push_back(std::move(finding));
  }
  // What the file's own version creates must be there; a newer version keeps
  // every object of the versions before it. A missing index only slows
  // lookups: status lists those apart.
  for (const TeskSchemaObject& object : ours) {
    if (object.version > database.schemaVersion || object.type == "index" ||
        present.count(object.name) != 0) {
      continue;
    }
    findings.push_back({"missing_object", object.table,
                        object.type + " " + object.name +
                            ", which schema version " +
                            std::to_string(object.version) +
                            " creates, is missing",
                        false});
  }
  return TESK_OK;
}

}  // namespace tesk_tool
