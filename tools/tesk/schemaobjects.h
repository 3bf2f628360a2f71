// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What the file's schema holds beside the library's own objects: tables,
// indexes, triggers and views that no schema version creates, objects of the
// library whose text differs from what their version creates, and tables
// and triggers that the file's version should have and lacks (a missing
// index only slows lookups; status names those). A planted trigger or a
// table replaced by a view is named here, whatever its rows.
#pragma once

#include <string>
#include <vector>

#include "tools/tesk/database.h"

namespace tesk_tool {

struct SchemaObjectFinding {
  // "foreign_object", "changed_object", "missing_object", or for a file of a
  // newer schema version "newer_schema_object".
  std::string check;
  std::string table;  // the table that the object belongs to
  std::string detail;
  // True for a newer schema version's objects: they may be that version's
  // own, so they are shown and fail nothing.
  bool informational = false;
};

// Compares sqlite_master with the objects of every schema version of the
// library and stores what differs in findings, in the file's order, the
// missing ones last.
TeskResult CheckSchemaObjects(Database& database,
                              std::vector<SchemaObjectFinding>& findings);

}  // namespace tesk_tool
