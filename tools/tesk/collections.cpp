// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk collections: collections with their times and member counts; tesk
// collection ID: one collection and its members.
#include "tools/tesk/render.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

// Shared by the list and the single lookup, so that both give CollectionOf the same four columns
// in the same order. The blank at the end separates it from the ORDER BY or WHERE literal joined
// to it. A NULL time is read as ''.
#define TESK_COLLECTION_SELECT                                          \
  "SELECT collectionID, collectionPayloadID, IFNULL(tsInstalled, ''), " \
  "IFNULL(tsModified, '') FROM vorn_collection "

// One member of a collection, with its payload row when there is one.
struct Member {
  // Comes from the membership row, so it is set even when no payload row exists.
  std::string payload;
  int state = 0;
  std::string since;
  // False when the join found no payload row. The four texts below are then '', which a stored
  // empty text could be as well, so only this flag tells the two cases apart.
  bool hasPayloadRow = false;
  std::string family, name, version, signature;
};

// Reads the columns of TESK_COLLECTION_SELECT by position, so a change of order there must be made
// here too. The member counts are not filled in; QueryCollections and QueryMembers add them later.
Collection CollectionOf(const std::vector<std::string>& row) {
  Collection collection;
  collection.collection = row[0];
  collection.collectionPayload = row[1];
  collection.created = row[2];
  collection.modified = row[3];
  return collection;
}

// True for the states that have no column of their own in the table. The OTHER column and its sums
// both rest on this test, so they agree on what counts as other.
bool IsOtherState(int state) {
  return state != kTeskStateNotInstalled && state != kTeskStateInstalled;
}

// The members of the collections, counted into them; otherStates tells
// whether any state but 0 and 2 was found.
TeskResult QueryCollections(Database& database,
                            std::vector<Collection>& collections,
                            bool& otherStates) {
  Rows rows;
  // The number given to QueryRows matches the columns of the SELECT, here and in the other queries
  // below; change them together.
  TeskResult r = QueryRows(database, 4, rows,
                           TESK_COLLECTION_SELECT "ORDER BY collectionID");
  if (r != TESK_OK) return r;
  // Maps each ID to a position, not to a pointer, because collections may move its elements while
  // it grows.
  std::map<std::string, size_t> index;
  for (const auto& row : rows) {
    index[row[0]] = collections.size();
    collections.push_back(CollectionOf(row));
  }
  // Counted in a query of its own, so a collection without members stays in the list. There is one
  // row for each pair of collection and state: ("A", 0, 3) and ("A", 2, 5) put 3 under state 0 and
  // 5 under state 2 of A.
  r = QueryRows(database, 3, rows,
                "SELECT collectionID, installState, COUNT(*) FROM "
                "vorn_collection_payload GROUP BY collectionID, installState");
  if (r != TESK_OK) return r;
  otherStates = false;
  for (const auto& row : rows) {
    auto found = index.find(row[0]);
    // Members whose collection has no row of its own are left out. They do not set otherStates
    // either, so they cannot bring up an OTHER column with nothing in it.
    if (found == index.end()) continue;
    int state = NumberOf(row[1]);
    collections[found->second].members[state] += CountOf(row[2]);
    if (IsOtherState(state)) otherStates = true;
  }
  return TESK_OK;
}

// The members of collection ID, in the order they were installed.
TeskResult QueryMembers(Database& database, const std::string& id,
                        Collection& collection, std::vector<Member>& members) {
  Rows rows;
  // %q doubles single quotes, so an ID such as a'b stays inside its SQL literal. Members with a
  // NULL time sort first, as SQLite orders NULL before other values, and payloadID settles equal
  // times so that the order is stable.
  TeskResult r = QueryRows(
      database, 8, rows,
      // Where the join found no payload row the texts are '' (p.rowid
      // tells); a NULL in a row that is there stays NULL for QueryRows.
      "SELECT m.payloadID, m.installState, IFNULL(m.tsInstalled, ''), "
      "p.rowid IS NOT NULL, "
      "CASE WHEN p.rowid IS NULL THEN '' ELSE p.productFamily END AS "
      "productFamily, "
      "CASE WHEN p.rowid IS NULL THEN '' ELSE p.productName END AS "
      "productName, "
      "CASE WHEN p.rowid IS NULL THEN '' ELSE p.version END AS version, "
      "CASE WHEN p.rowid IS NULL THEN '' ELSE p.signature END AS signature "
      "FROM vorn_collection_payload AS m "
      "LEFT JOIN vorn_payload AS p ON p.payloadID = m.payloadID "
      "WHERE m.collectionID = '%q' ORDER BY m.tsInstalled, "
      "m.payloadID",
      id.c_str());
  if (r != TESK_OK) return r;
  for (const auto& row : rows) {
    // Filled by position: the values must follow the order of Member's fields. Most are strings,
    // so a swapped pair would still compile.
    Member member{row[0], NumberOf(row[1]), row[2], row[3] == "1",
                  row[4], row[5],           row[6], row[7]};
    // Counted from the same rows that are listed, so the counts and the list cannot disagree.
    collection.members[member.state] += 1;
    members.push_back(member);
  }
  return TESK_OK;
}

// collection, collection_payload, created, modified, counts.
Json JsonCollection(const Collection& collection) {
  Json json = Json::object();
  json["collection"] = JsonString(collection.collection);
  json["collection_payload"] = JsonString(collection.collectionPayload);
  json["created"] = JsonTime(collection.created);
  json["modified"] = JsonTime(collection.modified);
  json["counts"] = JsonCounts(collection.members, "by_state");
  return json;
}

// The four payload texts are null when the payload row is missing, and strings, possibly empty,
// when it is there. The state is given as its number, whatever it is.
Json JsonMember(const Member& member) {
  Json json = Json::object();
  json["payload"] = JsonString(member.payload);
  json["state"] = member.state;
  json["since"] = JsonTime(member.since);
  const std::pair<const char*, const std::string*> texts[] = {
      {"family", &member.family},
      {"name", &member.name},
      {"version", &member.version},
      {"signature", &member.signature}};
  for (const auto& text : texts) {
    json[text.first] =
        member.hasPayloadRow ? JsonString(*text.second) : Json(nullptr);
  }
  return json;
}

// The collection payload goes on the line below its collection.
std::string CollectionsTable(const std::vector<Collection>& collections,
                             bool otherStates, size_t width) {
  if (collections.empty()) return "no collections\n";
  TeskTable table;
  // One kind for each column. A column added here needs a cell in both header lines and in both
  // rows of each collection, as the OTHER column below shows.
  table.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed,
                 TeskColumnKind::kFixed, TeskColumnKind::kFixed,
                 TeskColumnKind::kFixed};
  table.header = {{"COLLECTION", "CREATED", "MODIFIED", "STATE 0", "STATE 2"},
                  {"COLLECTION PAYLOAD", "", "", "", ""}};
  // The extra column appears only when a listed collection has a member in some other state, which
  // keeps the usual table narrower.
  if (otherStates) {
    table.kinds.push_back(TeskColumnKind::kFixed);
    table.header[0].push_back("OTHER");
    table.header[1].push_back("");
  }
  for (const Collection& collection : collections) {
    // All other states go into one sum: with counts of 1 in state 0, 3 in state 2, 2 in state 5
    // and 1 in state 7, the row shows 1, 3 and 3.
    int64_t other = 0;
    for (const auto& entry : collection.members) {
      if (IsOtherState(entry.first)) other += entry.second;
    }
    // at() throws for a key that is absent, so both states must be in the map even when their
    // count is zero.
    std::vector<std::string> first = {
        Cell(collection.collection), TimeCell(collection.created),
        TimeCell(collection.modified),
        std::to_string(collection.members.at(kTeskStateNotInstalled)),
        std::to_string(collection.members.at(kTeskStateInstalled))};
    std::vector<std::string> second = {Cell(collection.collectionPayload), "",
                                       "", "", ""};
    if (otherStates) {
      first.push_back(std::to_string(other));
      second.push_back("");
    }
    table.rows.push_back(first);
    table.rows.push_back(second);
  }
  return RenderTable(table, width);
}

// A block of key and value lines, a blank line, then two table lines for each member: family above
// name, version above signature. The block is printed for a collection without members too.
std::string MembersText(const Collection& collection,
                        const std::vector<Member>& members, size_t width) {
  std::string text = RenderTable(
      KeyValueTable({{"collection", Cell(collection.collection)},
                     {"collection payload", Cell(collection.collectionPayload)},
                     {"created", TimeCell(collection.created)},
                     {"modified", TimeCell(collection.modified)},
                     {"members", StateCountsText(collection.members)}}),
      width);
  text += "\n";
  if (members.empty()) return text + "no members\n";
  TeskTable table;
  table.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kFixed,
                 TeskColumnKind::kFixed, TeskColumnKind::kText,
                 TeskColumnKind::kText};
  table.header = {{"PAYLOAD", "STATE", "SINCE", "FAMILY", "VERSION"},
                  {"", "", "", "NAME", "SIGNATURE"}};
  // hasPayloadRow is not consulted here: a missing payload row and stored empty texts both reach
  // Cell as ''. The JSON form keeps them apart.
  for (const Member& member : members) {
    table.rows.push_back({Cell(member.payload), std::to_string(member.state),
                          TimeCell(member.since), Cell(member.family),
                          Cell(member.version)});
    table.rows.push_back(
        {"", "", "", Cell(member.name), Cell(member.signature)});
  }
  return text + RenderTable(table, width);
}

// Both queries finish before any output is built, so a failure returns its own report and never
// half a list.
Report RunCollections(Database& database, const Options& options) {
  std::vector<Collection> collections;
  bool otherStates = false;
  TeskResult r = QueryCollections(database, collections, otherStates);
  if (r != TESK_OK) return QueryFailed(database, r);
  Report report;
  // otherStates matters to the table alone; the JSON counts carry the states themselves.
  if (options.json) {
    Json document = JsonDocument(database.path);
    Json array = Json::array();
    for (const Collection& collection : collections) {
      array.push_back(JsonCollection(collection));
    }
    document["collections"] = std::move(array);
    report.document = std::move(document);
  } else {
    report.text =
        CollectionsTable(collections, otherStates, options.tableWidth);
  }
  return report;
}

// Needs one operand, the collection ID. The collection's own row is looked up before its members,
// so that an unknown ID can be told from a collection that has none.
Report RunCollection(Database& database, const Options& options) {
  const std::string& id = options.operands[0];
  Rows rows;
  TeskResult r =
      QueryRows(database, 4, rows,
                TESK_COLLECTION_SELECT "WHERE collectionID = '%q'", id.c_str());
  if (r != TESK_OK) return QueryFailed(database, r);
  if (rows.empty()) {
    // The ID is echoed from the command line, so its control characters are made visible first.
    return NotRecorded("no collection " + TeskVisibleText(id));
  }
  Collection collection = CollectionOf(rows[0]);
  std::vector<Member> members;
  // Also adds the counts to collection, so it must run before JsonCollection or MembersText reads
  // them.
  r = QueryMembers(database, id, collection, members);
  if (r != TESK_OK) return QueryFailed(database, r);

  Report report;
  if (options.json) {
    Json document = JsonDocument(database.path);
    // The same object as in the list of collections, with the members added to it.
    Json json = JsonCollection(collection);
    Json array = Json::array();
    for (const Member& member : members) array.push_back(JsonMember(member));
    json["members"] = std::move(array);
    document["collection"] = std::move(json);
    report.document = std::move(document);
  } else {
    report.text = MembersText(collection, members, options.tableWidth);
  }
  return report;
}

#undef TESK_COLLECTION_SELECT

}  // namespace

const Subcommand kCollectionsSubcommand = {"collections", 0, false, false,
                                           RunCollections};
// The 1 goes with the single operand RunCollection reads; the list above reads none and has 0.
const Subcommand kCollectionSubcommand = {"collection", 1, false, false,
                                          RunCollection};

}  // namespace tesk_tool
