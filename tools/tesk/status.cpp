// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk status: the file, its schema versions, its health and counts of its
// rows. It reports on any file, so it opens the file itself.
#include "teskdb/teskdb.h"
#include "teskdb/teskquery.h"
#include "tools/tesk/integrity.h"
#include "tools/tesk/render.h"
#include "tools/tesk/schemaobjects.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

struct StatusCounts {
  // Plain counts start at zero and the two maps start with their known keys at zero, so a state or
  // type without rows is still shown with 0 once the grouped queries have added what they found.
  int64_t payloads = 0;
  int64_t collections = 0;
  Counts memberships = StateCounts();
  Counts constraints = ConstraintTypeCounts();
  int64_t upgrades = 0;
};

// What status found; each part is read only when the stage allows.
struct Status {
  // The read flags separate "nothing found" from "not read": an empty vector with its flag set is
  // a real result, while with the flag clear the JSON shows null.
  OpenOutcome outcome;
  bool exists = false;
  bool versionsRead = false;
  // Says whether the file could be opened and queried, not whether it is healthy. A failed
  // integrity check or a changed schema object sets status to failed and leaves this true.
  bool usable = false;
  bool integrityRead = false;
  std::vector<std::string> integrity;
  bool objectsRead = false;
  std::vector<SchemaObjectFinding> objects;
  bool indexesRead = false;
  std::vector<std::string> missingIndexes;
  bool countsRead = false;
  StatusCounts counts;
  int status = kTeskToolOk;
  std::string reason;
};

// The indexes that the file's schema version should have and that it lacks.
TeskResult QueryMissingIndexes(Database& database,
                               std::vector<std::string>& missing) {
  // Needs schemaVersion, so the database must have been opened first. It stops at the first failed
  // query, and names gathered until then stay in missing.
  for (const std::string& name : TeskSchemaIndexNames(database.schemaVersion)) {
    Rows rows;
    // %q is SQLite's own format for text inside single quotes: it doubles any quote in the name,
    // so the literal cannot end early.
    TeskResult r = QueryRows(database, 1, rows,
                             "SELECT name FROM sqlite_master WHERE type = "
                             "'index' AND name = '%q'",
                             name.c_str());
    if (r != TESK_OK) return r;
    if (rows.empty()) missing.push_back(name);
  }
  return TESK_OK;
}

// count is written only on success; after a failure it keeps the value it had.
TeskResult QueryCount(Database& database, const char* sql, int64_t& count) {
  Rows rows;
  TeskResult r = QueryRows(database, 1, rows, sql);
  if (r == TESK_OK) count = rows.empty() ? 0 : CountOf(rows[0][0]);
  return r;
}

TeskResult QueryCountsBy(Database& database, const char* sql, Counts& counts) {
  Rows rows;
  TeskResult r = QueryRows(database, 2, rows, sql);
  if (r != TESK_OK) return r;
  // Adds instead of assigning, because SQLite may group stored values apart that NumberOf reads as
  // the same number. Groups "0" with 3 rows and "x" with 2 both land on key 0, which ends at 5.
  for (const auto& row : rows) counts[NumberOf(row[0])] += CountOf(row[1]);
  return TESK_OK;
}

// Runs the five queries in turn and returns the first failure. Counts filled before it remain in
// the struct, but countsRead then stays false and neither renderer shows them.
TeskResult QueryCounts(Database& database, StatusCounts& counts) {
  TeskResult r = QueryCount(database, "SELECT COUNT(*) FROM vorn_payload",
                            counts.payloads);
  if (r != TESK_OK) return r;
  r = QueryCount(database, "SELECT COUNT(*) FROM vorn_collection",
                 counts.collections);
  if (r != TESK_OK) return r;
  r = QueryCountsBy(
      database,
      "SELECT installState, COUNT(*) FROM vorn_collection_payload "
      "GROUP BY installState ORDER BY installState",
      counts.memberships);
  if (r != TESK_OK) return r;
  r = QueryCountsBy(database,
                    "SELECT constraintType, COUNT(*) FROM "
                    "vorn_payload_constraint GROUP BY constraintType ORDER BY "
                    "constraintType",
                    counts.constraints);
  if (r != TESK_OK) return r;
  return QueryCount(database, "SELECT COUNT(*) FROM upgraded_payloads",
                    counts.upgrades);
}

// Runs the checks from the one that needs least of the file to the ones that need its tables. Each
// step after the integrity check runs only while usable is still true, so one failed query skips
// all the later ones and leaves their read flags false.
void QueryStatus(Database& database, Status& status) {
  status.outcome = OpenDatabase(database);
  OpenStage stage = status.outcome.stage;
  status.exists = stage != OpenStage::kMissing;
  status.versionsRead =
      stage == OpenStage::kTooNew || stage == OpenStage::kUsable;
  status.usable = stage == OpenStage::kUsable;
  status.status = status.usable ? kTeskToolOk : kTeskToolFailed;
  status.reason = status.outcome.reason;
  // The first query that fails makes the file unusable and gives the reason.
  auto queryFailed = [&](TeskResult r) {
    // Only the first failure sets the reason. For a foreign or too new file the status has already
    // failed, so the reason from opening stays even if the integrity check fails as well.
    if (status.status == kTeskToolOk) {
      status.status = kTeskToolFailed;
      status.reason = QueryFailureReason(database, r);
    }
    status.usable = false;
  };

  // The integrity check reads pages only; it is worth running on any SQLite
  // file, the foreign and the too new included. The lines that it gave
  // before a failure are shown too.
  if (stage == OpenStage::kForeign || status.versionsRead) {
    TeskResult r = ReadIntegrityCheck(database, status.integrity);
    // Lines gathered before a failure count as read, so both renderers show them; the failure
    // itself still reaches the status through queryFailed.
    status.integrityRead = r == TESK_OK || !status.integrity.empty();
    if (r != TESK_OK) queryFailed(r);
  }

  // Objects that the library does not create (a planted trigger, a table
  // replaced by a view) are named here, as verify names them.
  if (status.usable) {
    TeskResult r = CheckSchemaObjects(database, status.objects);
    if (r == TESK_OK) {
      status.objectsRead = true;
    } else {
      queryFailed(r);
    }
  }
  if (status.usable) {
    TeskResult r = QueryMissingIndexes(database, status.missingIndexes);
    if (r == TESK_OK) {
      status.indexesRead = true;
    } else {
      queryFailed(r);
    }
  }
  if (status.usable) {
    TeskResult r = QueryCounts(database, status.counts);
    if (r == TESK_OK) {
      status.countsRead = true;
    } else {
      queryFailed(r);
    }
  }

  // SQLite's integrity_check answers with the single row "ok" when it finds nothing wrong, so no
  // rows, several rows or other text all count as unhealthy.
  bool healthy = status.integrityRead && status.integrity.size() == 1 &&
                 status.integrity[0] == "ok";
  if (status.status == kTeskToolOk && !healthy) {
    status.status = kTeskToolFailed;
    status.reason = "integrity_check reports problems";
  }
  // Runs after the integrity verdict, so a damaged file keeps that reason even if its schema
  // differs too. Informational findings, those of a newer schema version, do not change the
  // status.
  for (const SchemaObjectFinding& object : status.objects) {
    if (status.status == kTeskToolOk && !object.informational) {
      status.status = kTeskToolFailed;
      status.reason =
          "the schema holds objects that this library does not create as "
          "they are (tesk verify lists them)";
    }
  }
}

// Writes the same top-level members for every file, with null for a part that was not read, so a
// consumer can tell null from an empty array or a zero. Versions and path come from the database
// object, the rest from status.
Json RenderJson(const Database& database, const Status& status) {
  Json document = JsonDocument(database.path);
  document["exists"] = status.exists;
  document["schema_version"] =
      status.versionsRead ? Json(database.schemaVersion) : Json(nullptr);
  document["schema_compatibility_version"] =
      status.versionsRead ? Json(database.compatibilityVersion) : Json(nullptr);
  document["usable"] = status.usable;
  document["integrity_check"] =
      JsonStringsOrNull(status.integrityRead, status.integrity);
  Json objects = nullptr;
  if (status.objectsRead) {
    objects = Json::array();
    for (const SchemaObjectFinding& object : status.objects) {
      Json entry = Json::object();
      entry["check"] = object.check;
      entry["table"] = JsonString(object.table);
      entry["detail"] = JsonString(object.detail);
      objects.push_back(std::move(entry));
    }
  }
  document["schema_objects"] = std::move(objects);
  document["missing_indexes"] =
      JsonStringsOrNull(status.indexesRead, status.missingIndexes);
  Json counts = nullptr;
  if (status.countsRead) {
    counts = Json::object();
    counts["payloads"] = status.counts.payloads;
    counts["collections"] = status.counts.collections;
    counts["memberships"] = JsonCounts(status.counts.memberships, "by_state");
    counts["constraints"] = JsonCounts(status.counts.constraints, "by_type");
    counts["upgrades"] = status.counts.upgrades;
  }
  document["counts"] = std::move(counts);
  return document;
}

// Where the JSON shows null, the table leaves the row out: versions, integrity lines and counts
// appear only if they were read.
std::string RenderText(const Database& database, const Status& status,
                       size_t width) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"database", Cell(database.path)});
  rows.push_back({"exists", status.exists ? "yes" : "no"});
  if (status.versionsRead) {
    rows.push_back({"schema_version", std::to_string(database.schemaVersion)});
    rows.push_back({"schema_compatibility_version",
                    std::to_string(database.compatibilityVersion)});
  }
  // The reason is shown here only for an unusable file. With a failed integrity check on a usable
  // one this row says "yes", and the reason travels in the report's failure.
  rows.push_back({"usable", status.usable ? "yes" : "no: " + status.reason});
  if (status.integrityRead) {
    for (size_t i = 0; i < status.integrity.size(); ++i) {
      // Only the first line carries the key; the rest have an empty one and read as its
      // continuation. Three problem lines give one "integrity_check" row and two rows with a blank
      // key. Schema objects and missing indexes follow the same pattern.
      rows.push_back(
          {i == 0 ? "integrity_check" : "", Cell(status.integrity[i])});
    }
  }
  // Objects that are not the library's own, each with its check.
  for (size_t i = 0; i < status.objects.size(); ++i) {
    const SchemaObjectFinding& object = status.objects[i];
    rows.push_back({i == 0 ? "schema objects" : "",
                    Cell(object.check + ": " + object.detail)});
  }
  // Indexes that the file's schema version lacks: lookups are slower, and
  // nothing else changes.
  for (size_t i = 0; i < status.missingIndexes.size(); ++i) {
    rows.push_back(
        {i == 0 ? "missing index" : "", Cell(status.missingIndexes[i])});
  }
  if (status.countsRead) {
    const StatusCounts& counts = status.counts;
    rows.push_back({"payloads", std::to_string(counts.payloads)});
    rows.push_back({"collections", std::to_string(counts.collections)});
    rows.push_back({"memberships", StateCountsText(counts.memberships)});
    rows.push_back({"constraints", ConstraintCountsText(counts.constraints)});
    rows.push_back({"upgrade rows", std::to_string(counts.upgrades)});
  }
  return RenderTable(KeyValueTable(rows), width);
}

// Receives the database unopened, and QueryStatus opens it. The query has to come before
// rendering, since both renderers read the versions from the database object. A failed status
// still gets its full document or text, with the reason beside it in failure.
Report Run(Database& database, const Options& options) {
  Status status;
  QueryStatus(database, status);
  Report report;
  report.status = status.status;
  if (status.status != kTeskToolOk) report.failure = status.reason;
  if (options.json) {
    report.document = RenderJson(database, status);
  } else {
    report.text = RenderText(database, status, options.tableWidth);
  }
  return report;
}

}  // namespace

// No operands, no filters, and opensItself set, so Run also gets files that other subcommands
// refuse. A namespace-scope const is local to its source file by default; the extern declaration
// in subcommand.h is what makes this one visible elsewhere, so that include must stay.
const Subcommand kStatusSubcommand = {"status", 0, false, true, Run};

}  // namespace tesk_tool
