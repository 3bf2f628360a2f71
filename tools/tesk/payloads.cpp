// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk payloads [--collection ID] [--state 0|2] [--tsv]: payloads with the
// collections they are in and their states, as a table, JSON, or one line
// per membership.
#include <algorithm>

#include "tools/tesk/render.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

// One row per payload and membership, a payload without any in one row.
TeskResult QueryPayloadRows(Database& database, const Options& options,
                            Rows& rows) {
  // Each filter has a statement of its own, so that every value goes in as
  // a "%q" or "%d" conversion. Where the join found no membership its
  // columns are '' (m.rowid tells); a NULL in a membership that is there
  // stays NULL, so that QueryRows reports the damage.
#define TESK_PAYLOAD_SELECT                                         \
  "SELECT p.payloadID, p.productFamily, p.productName, p.version, " \
  "p.signature, m.rowid IS NOT NULL, "                              \
  "CASE WHEN m.rowid IS NULL THEN '' ELSE m.collectionID END AS "   \
  "collectionID, "                                                  \
  "CASE WHEN m.rowid IS NULL THEN '' ELSE m.installState END AS "   \
  "installState, "                                                  \
  "IFNULL(m.tsInstalled, '') FROM vorn_payload AS p LEFT JOIN "     \
  "vorn_collection_payload AS m ON m.payloadID = p.payloadID "
#define TESK_PAYLOAD_ORDER \
  " ORDER BY p.payloadID, m.tsInstalled, m.collectionID"
  if (options.hasCollection && options.hasState) {
    return QueryRows(database, 9, rows,
                     TESK_PAYLOAD_SELECT
                     "WHERE p.payloadID IN (SELECT payloadID FROM "
                     "vorn_collection_payload WHERE collectionID = '%q' AND "
                     "installState = %d)" TESK_PAYLOAD_ORDER,
                     options.collection.c_str(), options.state);
  }
  if (options.hasCollection) {
    return QueryRows(
        database, 9, rows,
        TESK_PAYLOAD_SELECT
        "WHERE p.payloadID IN (SELECT payloadID FROM "
        "vorn_collection_payload WHERE collectionID = '%q')" TESK_PAYLOAD_ORDER,
        options.collection.c_str());
  }
  if (options.hasState) {
    return QueryRows(
        database, 9, rows,
        TESK_PAYLOAD_SELECT
        "WHERE p.payloadID IN (SELECT payloadID FROM "
        "vorn_collection_payload WHERE installState = %d)" TESK_PAYLOAD_ORDER,
        options.state);
  }
  return QueryRows(database, 9, rows, TESK_PAYLOAD_SELECT TESK_PAYLOAD_ORDER);
#undef TESK_PAYLOAD_SELECT
#undef TESK_PAYLOAD_ORDER
}

// Groups the rows (one per payload and membership) into payloads.
std::vector<Payload> GroupPayloads(const Rows& rows) {
  std::vector<Payload> payloads;
  for (const auto& row : rows) {
    if (payloads.empty() || payloads.back().payload != row[0]) {
      payloads.push_back(Payload{row[0], row[1], row[2], row[3], row[4], {}});
    }
    if (row[5] == "1") {
      payloads.back().memberships.push_back(
          Membership{row[6], NumberOf(row[7]), row[8]});
    }
  }
  return payloads;
}

Json RenderJson(const Database& database, const Options& options,
                const std::vector<Payload>& payloads) {
  Json document = JsonDocument(database.path);
  Json filter = Json::object();
  filter["collection"] =
      options.hasCollection ? JsonString(options.collection) : Json(nullptr);
  filter["state"] = options.hasState ? Json(options.state) : Json(nullptr);
  document["filter"] = std::move(filter);
  Json array = Json::array();
  for (const Payload& payload : payloads) {
    Json entry = Json::object();
    entry["payload"] = JsonString(payload.payload);
    entry["family"] = JsonString(payload.family);
    entry["name"] = JsonString(payload.name);
    entry["version"] = JsonString(payload.version);
    entry["signature"] = JsonString(payload.signature);
    entry["collections"] = JsonMemberships(payload.memberships);
    array.push_back(std::move(entry));
  }
  document["payloads"] = std::move(array);
  return document;
}

// One line per membership (a payload in none: one line with the last three
// fields empty), the fields separated by tabs; control characters are shown
// as in tables, so that a tab or a newline inside a field cannot split it.
std::string RenderTsv(const std::vector<Payload>& payloads) {
  std::string text =
      "payload\tfamily\tname\tversion\tsignature\tcollection\tstate\tsince\n";
  for (const Payload& payload : payloads) {
    std::string fields;
    for (const std::string* field :
         {&payload.payload, &payload.family, &payload.name, &payload.version,
          &payload.signature}) {
      fields += Cell(*field) + "\t";
    }
    if (payload.memberships.empty()) text += fields + "\t\t\n";
    for (const Membership& membership : payload.memberships) {
      text += fields + Cell(membership.collection) + "\t" +
              std::to_string(membership.state) + "\t" +
              (membership.since.empty() ? std::string()
                                        : Cell(TimeCell(membership.since))) +
              "\n";
    }
  }
  return text;
}

// The product texts stand one above the other (family, name, version,
// signature), beside one line per collection that the payload is in.
std::string RenderText(const std::vector<Payload>& payloads, size_t width) {
  if (payloads.empty()) return "no payloads\n";
  TeskTable table;
  table.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kText,
                 TeskColumnKind::kIdentifier, TeskColumnKind::kFixed};
  table.header = {{"PAYLOAD", "FAMILY", "COLLECTION", "STATE"},
                  {"", "NAME", "", ""},
                  {"", "VERSION", "", ""},
                  {"", "SIGNATURE", "", ""}};
  for (const Payload& payload : payloads) {
    const std::string* const product[] = {&payload.family, &payload.name,
                                          &payload.version, &payload.signature};
    size_t lines = std::max<size_t>(4, payload.memberships.size());
    for (size_t i = 0; i < lines; ++i) {
      std::vector<std::string> row(4);
      if (i == 0) row[0] = Cell(payload.payload);
      if (i < 4) row[1] = Cell(*product[i]);
      if (i < payload.memberships.size()) {
        row[2] = Cell(payload.memberships[i].collection);
        row[3] = std::to_string(payload.memberships[i].state);
      } else if (i == 0) {
        row[3] = "none";
      }
      table.rows.push_back(row);
    }
  }
  return RenderTable(table, width);
}

Report Run(Database& database, const Options& options) {
  Rows rows;
  TeskResult r;
  // A collection that is not recorded is an answer of its own, as it is for
  // collection ID, not an empty list.
  if (options.hasCollection) {
    r = QueryRows(database, 1, rows,
                  "SELECT COUNT(*) FROM vorn_collection WHERE collectionID = "
                  "'%q'",
                  options.collection.c_str());
    if (r != TESK_OK) return QueryFailed(database, r);
    if (rows.empty() || CountOf(rows[0][0]) == 0) {
      return NotRecorded("no collection " +
                         TeskVisibleText(options.collection));
    }
  }
  r = QueryPayloadRows(database, options, rows);
  if (r != TESK_OK) return QueryFailed(database, r);
  std::vector<Payload> payloads = GroupPayloads(rows);
  Report report;
  if (options.json) {
    report.document = RenderJson(database, options, payloads);
  } else if (options.tsv) {
    report.text = RenderTsv(payloads);
  } else {
    report.text = RenderText(payloads, options.tableWidth);
  }
  return report;
}

}  // namespace

const Subcommand kPayloadsSubcommand = {"payloads", 0, true, false, Run};

}  // namespace tesk_tool
