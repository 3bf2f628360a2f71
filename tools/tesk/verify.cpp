// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk verify: SQLite's integrity check, the schema's objects against the
// library's schema versions, then the rules between the rows that the
// schema's triggers keep and that a file written without them (or damaged)
// can break. Each finding is one line, or one object with --json;
// any finding gives exit status 1. Orphan payload rows are listed apart and
// do not fail the file (see kOrphanCheck).
#include <string>
#include <vector>

#include "tools/tesk/integrity.h"
#include "tools/tesk/render.h"
#include "tools/tesk/schemaobjects.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

struct Finding {
  std::string check;
  std::string table;  // empty for the integrity check
  std::string row;    // the rowid, empty when the finding has none
  std::string detail;
};

// A check over one table: a query whose rows are (rowid, detail), never
// NULL.
struct RowCheck {
  const char* check;
  const char* table;
  const char* sql;
};

// Rows that name a payload or a collection that is not there. The triggers
// refuse such rows on insert and update, and the delete triggers take them
// with their payload or collection. A collection's collectionPayloadID and a
// constraint's payloadIDb may name payloads that are not stored (the marker
// collection's payload never is), so neither is checked.
const RowCheck kRowChecks[] = {
    {"missing_payload", "vorn_collection_payload",
     "SELECT m.rowid, 'payload ' || m.payloadID || ' of collection ' || "
     "IFNULL(m.collectionID, 'NULL') || ' is not in vorn_payload' FROM "
     "vorn_collection_payload AS m WHERE m.payloadID IS NOT NULL AND NOT "
     "EXISTS (SELECT 1 FROM vorn_payload AS p WHERE p.payloadID = "
     "m.payloadID) ORDER BY m.rowid"},
    {"missing_collection", "vorn_collection_payload",
     "SELECT m.rowid, 'collection ' || m.collectionID || ' of payload ' || "
     "IFNULL(m.payloadID, 'NULL') || ' is not in vorn_collection' FROM "
     "vorn_collection_payload AS m WHERE m.collectionID IS NOT NULL AND NOT "
     "EXISTS (SELECT 1 FROM vorn_collection AS c WHERE c.collectionID = "
     "m.collectionID) ORDER BY m.rowid"},
    {"missing_payload", "vorn_payload_constraint",
     "SELECT k.rowid, 'payload ' || k.payloadID || ', which declares a "
     "constraint of type ' || IFNULL(k.constraintType, 'NULL') || ' on ' || "
     "IFNULL(k.payloadIDb, 'NULL') || ', is not in vorn_payload' FROM "
     "vorn_payload_constraint AS k WHERE k.payloadID IS NOT NULL AND NOT "
     "EXISTS (SELECT 1 FROM vorn_payload AS p WHERE p.payloadID = "
     "k.payloadID) ORDER BY k.rowid"},
    {"missing_payload", "payload_data",
     "SELECT d.rowid, 'payload ' || d.payloadID || ' of domain ' || "
     "IFNULL(d.domain, 'NULL') || ' key ' || IFNULL(d.key, 'NULL') || ' is "
     "not in vorn_payload' FROM payload_data AS d WHERE d.payloadID IS NOT "
     "NULL AND NOT EXISTS (SELECT 1 FROM vorn_payload AS p WHERE p.payloadID "
     "= d.payloadID) ORDER BY d.rowid"},
    {"missing_collection", "collection_data",
     "SELECT d.rowid, 'collection ' || d.collectionID || ' of domain ' || "
     "IFNULL(d.domain, 'NULL') || ' key ' || IFNULL(d.key, 'NULL') || ' is "
     "not in vorn_collection' FROM collection_data AS d WHERE d.collectionID "
     "IS NOT NULL AND NOT EXISTS (SELECT 1 FROM vorn_collection AS c WHERE "
     "c.collectionID = d.collectionID) ORDER BY d.rowid"},
    {"missing_payload", "upgraded_payloads",
     "SELECT u.rowid, 'original ' || u.payloadIDOriginal || ' (upgraded to ' "
     "|| IFNULL(u.payloadIDUpgraded, 'NULL') || ') is not in vorn_payload' "
     "FROM upgraded_payloads AS u WHERE u.payloadIDOriginal IS NOT NULL AND "
     "NOT EXISTS (SELECT 1 FROM vorn_payload AS p WHERE p.payloadID = "
     "u.payloadIDOriginal) ORDER BY u.rowid"},
    {"missing_payload", "upgraded_payloads",
     "SELECT u.rowid, 'upgrade ' || u.payloadIDUpgraded || ' (of ' || "
     "IFNULL(u.payloadIDOriginal, 'NULL') || ') is not in vorn_payload' FROM "
     "upgraded_payloads AS u WHERE u.payloadIDUpgraded IS NOT NULL AND NOT "
     "EXISTS (SELECT 1 FROM vorn_payload AS p WHERE p.payloadID = "
     "u.payloadIDUpgraded) ORDER BY u.rowid"},
    // The values that the schema gives a meaning: install states 0 and 2,
    // constraint types 0 (conflict) and 1 (upgrade). A stored text "2" reads
    // as 2 under the columns' affinity; quote() shows what is stored.
    {"install_state", "vorn_collection_payload",
     "SELECT rowid, 'payload ' || IFNULL(payloadID, 'NULL') || ' in "
     "collection ' || IFNULL(collectionID, 'NULL') || ' has install state ' "
     "|| quote(installState) FROM vorn_collection_payload WHERE installState "
     "IS NOT NULL AND (typeof(installState) != 'integer' OR installState NOT "
     "IN (0, 2)) ORDER BY rowid"},
    {"constraint_type", "vorn_payload_constraint",
     "SELECT rowid, 'constraint of payload ' || IFNULL(payloadID, 'NULL') || "
     "' on ' || IFNULL(payloadIDb, 'NULL') || ' has type ' || "
     "quote(constraintType) FROM vorn_payload_constraint WHERE "
     "constraintType IS NOT NULL AND (typeof(constraintType) != 'integer' OR "
     "constraintType NOT IN (0, 1)) ORDER BY rowid"},
};

// A payload row that nothing names: no membership, no collection (as its
// collection payload), no constraint (either side) and no upgrade row. The
// schema allows it, and healthy files hold such rows: the library's
// TeskAddPayloadToCollection stores the payload even when the collection is
// missing, and earlier releases of the commands committed the payload row of
// a write that failed after it. No installer reads it and no operation fails
// because of it, but no remove command will ever clear it either, so it is
// shown, as an orphan, and leaves the exit status alone.
const RowCheck kOrphanCheck = {
    "orphan_payload", "vorn_payload",
    "SELECT p.rowid, 'orphan payload ' || p.payloadID || ', named by no "
    "membership, collection, constraint or upgrade row' FROM vorn_payload AS "
    "p WHERE p.payloadID IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
    "vorn_collection_payload AS m WHERE m.payloadID = p.payloadID) AND NOT "
    "EXISTS (SELECT 1 FROM vorn_collection AS c WHERE c.collectionPayloadID "
    "= p.payloadID) AND NOT EXISTS (SELECT 1 FROM vorn_payload_constraint AS "
    "k WHERE k.payloadID = p.payloadID) AND NOT EXISTS (SELECT 1 FROM "
    "vorn_payload_constraint AS k WHERE k.payloadIDb = p.payloadID) AND NOT "
    "EXISTS (SELECT 1 FROM upgraded_payloads AS u WHERE u.payloadIDOriginal "
    "= p.payloadID) AND NOT EXISTS (SELECT 1 FROM upgraded_payloads AS u "
    "WHERE u.payloadIDUpgraded = p.payloadID) ORDER BY p.rowid"};

// The NOT NULL columns of the schema, table by table. A file written by a
// tool that dropped the rule can hold NULLs in them.
struct NotNullColumns {
  const char* table;
  std::vector<const char*> columns;
};

const NotNullColumns kNotNullColumns[] = {
    {"pcd_meta", {"key", "value"}},
    {"vorn_payload",
     {"payloadID", "productFamily", "productName", "version", "signature"}},
    {"vorn_collection", {"collectionID", "collectionPayloadID"}},
    {"vorn_collection_payload", {"collectionID", "payloadID", "installState"}},
    {"vorn_payload_constraint", {"payloadID", "payloadIDb", "constraintType"}},
    {"collection_data", {"collectionID", "domain", "key"}},
    {"payload_data", {"payloadID", "domain", "key"}},
    {"upgraded_payloads", {"payloadIDOriginal", "payloadIDUpgraded"}},
};

// Runs one check and adds a finding per row; a check that cannot run is a
// finding too, so that a file that cannot be read never verifies clean.
// Returns false when the check failed, with its reason in reason.
bool RunCheck(Database& database, const char* check, const char* table,
              const std::string& sql, std::vector<Finding>& findings,
              std::string& reason) {
  Rows rows;
  TeskResult r = QueryRows(database, 2, rows, "%s", sql.c_str());
  if (r != TESK_OK) {
    reason = QueryFailureReason(database, r);
    findings.push_back({check, table, "", "could not be checked: " + reason});
    return false;
  }
  for (const auto& row : rows)
    findings.push_back({check, table, row[0], row[1]});
  return true;
}

// Every check in turn, the orphans into orphans and a newer schema
// version's objects into newerObjects. Returns false when any of them could
// not run, with the first such reason; a check that could not run is a
// finding.
bool Verify(Database& database, std::vector<Finding>& findings,
            std::vector<Finding>& orphans, std::vector<Finding>& newerObjects,
            std::string& reason) {
  std::vector<std::string> lines;
  TeskResult r = ReadIntegrityCheck(database, lines);
  bool ran = r == TESK_OK;
  for (const std::string& line : lines) {
    if (ran && lines.size() == 1 && line == "ok") break;
    findings.push_back({"integrity_check", "", "", line});
  }
  if (!ran) {
    reason = QueryFailureReason(database, r);
    findings.push_back(
        {"integrity_check", "", "", "could not be checked: " + reason});
  }

  // The schema's objects come before the rows: they read sqlite_master
  // alone, so a planted view that never ends is named all the same.
  std::vector<SchemaObjectFinding> objects;
  r = CheckSchemaObjects(database, objects);
  if (r != TESK_OK) {
    std::string failure = QueryFailureReason(database, r);
    findings.push_back(
        {"schema_objects", "", "", "could not be checked: " + failure});
    if (ran) {
      ran = false;
      reason = failure;
    }
  }
  for (const SchemaObjectFinding& object : objects) {
    (object.informational ? newerObjects : findings)
        .push_back({object.check, object.table, "", object.detail});
  }

  for (const NotNullColumns& table : kNotNullColumns) {
    for (const char* column : table.columns) {
      std::string sql = std::string("SELECT rowid, '") + column +
                        " is NULL in row ' || rowid FROM " + table.table +
                        " WHERE " + column + " IS NULL ORDER BY rowid";
      std::string failure;
      if (!RunCheck(database, "null_value", table.table, sql, findings,
                    failure) &&
          ran) {
        ran = false;
        reason = failure;
      }
    }
  }
  for (const RowCheck& check : kRowChecks) {
    std::string failure;
    if (!RunCheck(database, check.check, check.table, check.sql, findings,
                  failure) &&
        ran) {
      ran = false;
      reason = failure;
    }
  }
  std::string failure;
  if (!RunCheck(database, kOrphanCheck.check, kOrphanCheck.table,
                kOrphanCheck.sql, orphans, failure)) {
    findings.push_back(orphans.back());
    orphans.pop_back();
    if (ran) {
      ran = false;
      reason = failure;
    }
  }
  return ran;
}

Json FindingsJson(const std::vector<Finding>& findings) {
  Json array = Json::array();
  for (const Finding& finding : findings) {
    Json entry = Json::object();
    entry["check"] = finding.check;
    entry["table"] =
        finding.table.empty() ? Json(nullptr) : Json(finding.table);
    entry["row"] =
        finding.row.empty() ? Json(nullptr) : Json(CountOf(finding.row));
    entry["detail"] = JsonString(finding.detail);
    array.push_back(std::move(entry));
  }
  return array;
}

std::string FindingLines(const std::vector<Finding>& findings) {
  std::string lines;
  for (const Finding& finding : findings) {
    lines += TeskVisibleText(
                 (finding.table.empty() ? finding.check : finding.table) +
                 ": " + finding.detail) +
             "\n";
  }
  return lines;
}

Report Run(Database& database, const Options& options) {
  std::vector<Finding> findings;
  std::vector<Finding> orphans;
  std::vector<Finding> newerObjects;
  std::string reason;
  bool ran = Verify(database, findings, orphans, newerObjects, reason);

  Report report;
  if (!ran) report.failure = reason;
  report.status = ran && findings.empty() ? kTeskToolOk : kTeskToolFailed;
  if (options.json) {
    Json document = JsonDocument(database.path);
    document["findings"] = FindingsJson(findings);
    document["orphans"] = FindingsJson(orphans);
    document["newer_schema_objects"] = FindingsJson(newerObjects);
    report.document = std::move(document);
  } else {
    report.text = findings.empty() ? "no findings\n" : FindingLines(findings);
    report.text += FindingLines(orphans);
    report.text += FindingLines(newerObjects);
  }
  return report;
}

}  // namespace

const Subcommand kVerifySubcommand = {"verify", 0, false, false, Run};

}  // namespace tesk_tool
