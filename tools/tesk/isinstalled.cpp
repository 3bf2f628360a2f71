// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk is-installed PAYLOAD: whether the payload is installed, as its exit
// status says: 0 installed (state 2) in some collection, 3 recorded (a
// payload row or a membership) but installed nowhere, 2 not recorded.
#include "tools/tesk/render.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

namespace {

// What the two queries in QueryAnswer find, kept apart so that Run can tell a payload that is
// recorded but installed nowhere from one that is unknown.
struct Answer {
  bool recorded = false;
  std::vector<std::string> installedIn;
};

TeskResult QueryAnswer(Database& database, const char* id, Answer& answer) {
  Rows rows;
  // The id is passed twice because the format holds two '%q' conversions, which double any quote
  // inside it.
  TeskResult r = QueryRows(
      database, 1, rows,
      "SELECT EXISTS (SELECT 1 FROM vorn_payload WHERE payloadID = '%q') OR "
      "EXISTS (SELECT 1 FROM vorn_collection_payload WHERE payloadID = '%q')",
      id, id);
  if (r != TESK_OK) return r;
  // SQLite yields 1 or 0 for the OR of the two EXISTS tests, and rows hold values as text, hence
  // the comparison with "1".
  answer.recorded = !rows.empty() && rows[0][0] == "1";
  // IFNULL turns a NULL collectionID into an empty text, so such a membership still counts as
  // installed instead of failing the query with kTeskNullValue.
  r = QueryRows(database, 1, rows,
                "SELECT IFNULL(collectionID, '') FROM vorn_collection_payload "
                "WHERE payloadID = '%q' AND installState = 2 ORDER BY "
                "collectionID",
                id);
  // After a failure QueryRows leaves rows empty, so nothing is added here and r reports the error.
  for (const auto& row : rows) answer.installedIn.push_back(row[0]);
  return r;
}

Report Run(Database& database, const Options& options) {
  // Read without a size check: options must hold at least one operand.
  const std::string& id = options.operands[0];
  Answer answer;
  TeskResult r = QueryAnswer(database, id.c_str(), answer);
  if (r != TESK_OK) return QueryFailed(database, r);
  bool installed = !answer.installedIn.empty();
  Report report;
  // Installed is tested first: a payload with state 2 in one collection and 0 in another gives
  // kTeskToolOk.
  report.status = installed         ? kTeskToolOk
                  : answer.recorded ? kTeskToolNotInstalled
                                    : kTeskToolNotRecorded;

  if (options.json) {
    Json document = JsonDocument(database.path);
    document["payload"] = JsonString(id);
    document["recorded"] = answer.recorded;
    document["installed"] = installed;
    Json collections = Json::array();
    for (const std::string& collection : answer.installedIn) {
      collections.push_back(JsonString(collection));
    }
    document["installed_in"] = std::move(collections);
    report.document = std::move(document);
  } else if (installed) {
    std::string list;
    for (const std::string& collection : answer.installedIn) {
      list += (list.empty() ? "" : ", ") + TeskVisibleText(collection);
    }
    report.text = TeskVisibleText(id) + " is installed in " + list + "\n";
  } else {
    // Both negative answers are ordinary output in text, with failure left unset; only the status
    // marks them.
    report.text = TeskVisibleText(id) +
                  (answer.recorded ? " is recorded but not installed\n"
                                   : " is not recorded\n");
  }
  return report;
}

}  // namespace

const Subcommand kIsInstalledSubcommand = {"is-installed", 1, false, false,
                                           Run};

}  // namespace tesk_tool
