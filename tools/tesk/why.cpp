// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk why PAYLOAD: what holds the payload, its constraints and upgrades.
#include "tools/tesk/render.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

// Collects what the database says about one payload ID, then prints it as a JSON document or as
// text tables. Run drives the flow: QueryWhy fills a Why through six queries, stopping at the
// first failure, and one of the two renderers reads it without touching the database again. An ID
// can be referenced by other tables without having a payload row of its own, so recorded is kept
// apart from the lists.
struct Why {
  bool recorded = false;
  std::string texts[4];  // family, name, version, signature
  std::vector<Membership> memberships;
  std::vector<std::string> collectionPayloadOf;
  // In both lists the payload member is the other end of the constraint, never the ID that was
  // asked about.
  std::vector<Constraint> declares, namedBy;
  std::vector<Upgrade> upgrades;

  // One hit of any kind is enough: an ID without a payload row that a single constraint refers to
  // still gets a report.
  bool NamesAnything() const {
    return recorded || !memberships.empty() || !collectionPayloadOf.empty() ||
           !declares.empty() || !namedBy.empty() || !upgrades.empty();
  }
};

// Parallel to Why::texts and to the column order of the first SELECT in QueryWhy; reordering one
// means reordering all three.
const char* const kTextNames[] = {"family", "name", "version", "signature"};

// The SQL must select exactly two columns, the constraint type first and the other payload second,
// and take the ID as its one argument. Rows are appended before the status is looked at, so out
// counts only when TESK_OK is returned.
TeskResult QueryConstraints(Database& database, const char* sql, const char* id,
                            std::vector<Constraint>& out) {
  Rows rows;
  TeskResult r = QueryRows(database, 2, rows, sql, id);
  for (const auto& row : rows) out.push_back({NumberOf(row[0]), row[1]});
  return r;
}

// On failure why may be partly filled, and Run drops it unrendered. The rows buffer is shared by
// several queries, so each result is copied out before the next call.
TeskResult QueryWhy(Database& database, const char* id, Why& why) {
  Rows rows;
  TeskResult r = QueryRows(database, 4, rows,
                           "SELECT productFamily, productName, version, "
                           "signature FROM vorn_payload WHERE payloadID = '%q'",
                           id);
  if (r != TESK_OK) return r;
  // Without this flag a missing row would look the same as a row whose four texts are empty.
  why.recorded = !rows.empty();
  for (size_t i = 0; why.recorded && i < 4; ++i) why.texts[i] = rows[0][i];

  r = QueryRows(database, 3, rows,
                "SELECT collectionID, installState, IFNULL(tsInstalled, '') "
                "FROM vorn_collection_payload WHERE payloadID = '%q' "
                "ORDER BY tsInstalled, collectionID",
                id);
  if (r != TESK_OK) return r;
  for (const auto& row : rows) {
    why.memberships.push_back(Membership{row[0], NumberOf(row[1]), row[2]});
  }

  r = QueryRows(database, 1, rows,
                "SELECT collectionID FROM vorn_collection WHERE "
                "collectionPayloadID = '%q' ORDER BY collectionID",
                id);
  if (r != TESK_OK) return r;
  for (const auto& row : rows) why.collectionPayloadOf.push_back(row[0]);

  r = QueryConstraints(database,
                       "SELECT constraintType, payloadIDb FROM "
                       "vorn_payload_constraint WHERE payloadID = '%q' ORDER "
                       "BY constraintType, payloadIDb",
                       id, why.declares);
  if (r != TESK_OK) return r;
  // The same table read from the other side. A row with payloadID A, type 1 and payloadIDb B gives
  // {1, B} in declares when asked about A, and {1, A} in namedBy when asked about B.
  r = QueryConstraints(database,
                       "SELECT constraintType, payloadID FROM "
                       "vorn_payload_constraint WHERE payloadIDb = '%q' ORDER "
                       "BY constraintType, payloadID",
                       id, why.namedBy);
  if (r != TESK_OK) return r;

  // The ID may be on either side of an upgrade, so it is passed twice, once for each placeholder.
  r = QueryRows(database, 2, rows,
                "SELECT payloadIDOriginal, payloadIDUpgraded FROM "
                "upgraded_payloads WHERE payloadIDOriginal = '%q' OR "
                "payloadIDUpgraded = '%q' ORDER BY payloadIDOriginal",
                id, id);
  for (const auto& row : rows) why.upgrades.push_back(Upgrade{row[0], row[1]});
  return r;
}

Json RenderJson(const Database& database, const std::string& id,
                const Why& why) {
  Json document = JsonDocument(database.path);
  document["payload"] = JsonString(id);
  document["recorded"] = why.recorded;
  // The four keys are present even without a payload row, with null as their value, so readers of
  // the JSON see a fixed shape.
  for (size_t i = 0; i < 4; ++i) {
    document[kTextNames[i]] =
        why.recorded ? JsonString(why.texts[i]) : Json(nullptr);
  }
  document["collections"] = JsonMemberships(why.memberships);
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json of = Json::array();
  for (const std::string& collection : why.collectionPayloadOf) {
    of.push_back(JsonString(collection));
  }
  document["collection_payload_of"] = std::move(of);
  document["declares"] = JsonConstraints(why.declares);
  document["named_by"] = JsonConstraints(why.namedBy);
  document["upgrades"] = JsonUpgrades(why.upgrades);
  return document;
}

// A titled section: its table, or "  none".
std::string Section(const char* title, const TeskTable& table, size_t width) {
  return std::string("\n") + title + "\n" +
         (table.rows.empty() ? std::string("  none\n")
                             : RenderTable(table, width));
}

std::string RenderText(const std::string& id, const Why& why, size_t width) {
  std::vector<std::vector<std::string>> facts = {
      {"payload", Cell(id)},
      {"recorded", why.recorded ? "yes" : "no payload row"}};
  // Unlike the JSON, the text leaves these lines out when there is no payload row.
  for (size_t i = 0; why.recorded && i < 4; ++i) {
    facts.push_back({kTextNames[i], Cell(why.texts[i])});
  }
  std::string text = RenderTable(KeyValueTable(facts), width);

  TeskTable holding;
  // Kinds, header and row cells are matched by position, so a new column has to be added to all
  // three.
  holding.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed,
                   TeskColumnKind::kFixed};
  holding.header = {{"COLLECTION", "STATE", "SINCE"}};
  for (const Membership& membership : why.memberships) {
    holding.rows.push_back({Cell(membership.collection),
                            std::to_string(membership.state),
                            TimeCell(membership.since)});
  }
  text += Section("Collections that hold it:", holding, width);

  TeskTable stands;
  stands.kinds = {TeskColumnKind::kIdentifier};
  stands.header = {{"COLLECTION"}};
  for (const std::string& collection : why.collectionPayloadOf) {
    stands.rows.push_back({Cell(collection)});
  }
  text +=
      Section("Collections it is the collection payload of:", stands, width);

  TeskTable declared;
  declared.kinds = {TeskColumnKind::kFixed, TeskColumnKind::kIdentifier};
  declared.header = {{"TYPE", "PAYLOAD"}};
  for (const Constraint& constraint : why.declares) {
    declared.rows.push_back(
        {ConstraintKind(constraint.type), Cell(constraint.payload)});
  }
  text += Section("Constraints it declares:", declared, width);

  TeskTable naming;
  // The columns are swapped compared with the table above, because here the listed payload is the
  // one that declares the constraint.
  naming.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed};
  naming.header = {{"PAYLOAD", "TYPE"}};
  for (const Constraint& constraint : why.namedBy) {
    naming.rows.push_back(
        {Cell(constraint.payload), ConstraintKind(constraint.type)});
  }
  text += Section("Constraints that name it:", naming, width);

  // UpgradeTable returns finished text, not a TeskTable, so the layout of Section is repeated by
  // hand.
  text += "\nUpgrade rows:\n";
  text += why.upgrades.empty() ? std::string("  none\n")
                               : UpgradeTable(why.upgrades, width);
  return text;
}

Report Run(Database& database, const Options& options) {
  // Reads the first operand unchecked, so the caller must have made sure there is one.
  const std::string& id = options.operands[0];
  Why why;
  TeskResult r = QueryWhy(database, id.c_str(), why);
  if (r != TESK_OK) return QueryFailed(database, r);
  // Checked before the output format is chosen, so JSON requests also get the not-recorded report.
  if (!why.NamesAnything()) {
    return NotRecorded("nothing names " + TeskVisibleText(id));
  }
  Report report;
  if (options.json) {
    report.document = RenderJson(database, id, why);
  } else {
    report.text = RenderText(id, why, options.tableWidth);
  }
  return report;
}

}  // namespace

const Subcommand kWhySubcommand = {"why", 1, false, false, Run};

}  // namespace tesk_tool
