// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
#include "tests/reliability/recordstate.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "commands/marker.h"
#include "tests/support/testenv.h"

namespace reliability {

namespace {

// The rows of each table as a step leaves them, timestamps left out.
struct RecordQuery {
  // Looked up among the tables the file really has, and named in the row that stands in for a
  // failed query.
  const char* table;
  // The literal in the first column labels each row, so rows of different tables stay apart once
  // they share one sorted list.
  const char* sql;
};
const RecordQuery kRecordQueries[] = {
    {"vorn_payload", "SELECT 'payload', * FROM vorn_payload"},
    {"vorn_collection",
     "SELECT 'collection', collectionID, collectionPayloadID FROM "
     "vorn_collection"},
    {"vorn_collection_payload",
     "SELECT 'member', collectionID, payloadID, installState FROM "
     "vorn_collection_payload"},
    {"vorn_payload_constraint",
     "SELECT 'constraint', * FROM vorn_payload_constraint"},
    {"collection_data", "SELECT 'collection_data', * FROM collection_data"},
    {"payload_data", "SELECT 'payload_data', * FROM payload_data"},
    {"upgraded_payloads", "SELECT 'upgraded', * FROM upgraded_payloads"},
};

}  // namespace

// The bar goes in only once text is non-empty. The rows joined here start with a query label or a
// table name, so no leading cell is lost.
std::string JoinRow(const Row& row) {
  std::string text;
  for (const std::string& cell : row) {
    if (!text.empty()) text += "|";
    text += cell == kNullCell ? "NULL" : cell;
  }
  return text;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "    " + line + "\n";
  return text;
}

FileState ReadState(const std::string& path) {
  FileState state;
  // No bytes count as no file, so a zero-length file is treated as absent and the other fields
  // keep their defaults.
  state.exists = !ReadFileBytes(path).empty();
  if (!state.exists) return state;
  // A read-write open rolls back a journal that a failed run left behind.
  if (RawExec(path, "SELECT count(*) FROM sqlite_master;") != SQLITE_OK) {
    // Any text but "ok" is enough for JudgeRun to reject the run and quote it.
    state.integrity = "<the file cannot be opened>";
    return state;
  }
  state.integrity = IntegrityCheck(path);
  std::vector<Row> tables;
  RawRows(path, "SELECT name FROM sqlite_master WHERE type = 'table'", tables);
  std::set<std::string> present;
  for (const Row& row : tables) present.insert(row[0]);
  for (const RecordQuery& query : kRecordQueries) {
    // A missing table adds no rows, so a file from before the table was made compares equal to one
    // where it is empty.
    if (present.count(query.table) == 0) continue;  // not made yet
    std::vector<Row> rows;
    if (!RawRows(path, query.sql, rows)) {
      // A failed query leaves a visible row; without it an unreadable table would look like an
      // empty one.
      rows = {Row{query.table, "<unreadable>"}};
    }
    for (const Row& row : rows) state.rows.push_back(JoinRow(row));
  }
  // The queries have no ORDER BY, so sorting is what makes two states comparable with a plain ==.
  std::sort(state.rows.begin(), state.rows.end());
  for (const Row& row : TakeSnapshot(path)) {
    // pcd_meta is left out because a step may move the schema version even when it fails.
    // TakeSnapshot reports a missing table as an "<unreadable>" row, which the lookup in present
    // drops here.
    if (row[0] != "pcd_meta" && present.count(row[0]) != 0) {
      state.exact.insert(row);
    }
  }
  std::vector<Row> version;
  if (RawRows(path, "SELECT value FROM pcd_meta WHERE key = 'schema_version'",
              version) &&
      version.size() == 1) {
    // Without exactly one such row the version stays empty, which JudgeRun's atoi reads as 0.
    state.schemaVersion = version[0][0];
  }
  return state;
}

std::vector<std::string> Messages(const std::vector<LoggedLine>& lines) {
  std::vector<std::string> messages;
  for (const LoggedLine& line : lines) {
    // A level 4 line without a code becomes "4 - Successfully removed the marker collection", the
    // form that JudgeRun searches for.
    messages.push_back(std::to_string(line.level) + " " +
                       (line.code.empty() ? "-" : line.code) + " " +
                       line.message);
  }
  return messages;
}

namespace {

// The rows a run leaves when its only failure is the removal of the
// emptied marker collection: the clean run's, with the collection kept.
std::vector<std::string> RowsWithCollectionLeft(const FileState& before,
                                                const Reference& reference,
                                                Then then) {
  std::vector<std::string> rows = reference.after.rows;
  // A rolled-back step records nothing, so a kept collection makes no difference to the rows.
  if (then == Then::kRollback) return before.rows;
  // The closing bar ends the ID, so a longer ID with the same beginning does not match. The
  // "collection|" label also keeps out "collection_data|" rows.
  const std::string collection =
      std::string("collection|") + MarkerCollectionID + "|";
  for (const std::string& row : before.rows) {
    if (row.compare(0, collection.size(), collection) == 0) {
      rows.push_back(row);
    }
  }
  // The kept row was appended at the end, while ReadState's rows are sorted; the two are compared
  // element by element.
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace

std::string JudgeRun(const FileState& before, const Reference& reference,
                     Then then, const std::vector<LoggedLine>& lastLines,
                     const FileState& now, Outcome& outcome) {
  // The file is judged first, then the log. outcome is written only once the log matches one of
  // the three endings, so after an earlier return it still holds the caller's value.
  const std::vector<std::string> messages = Messages(lastLines);
  if (now.exists && now.integrity != "ok") {
    return "integrity_check after a clean reopen: " + now.integrity;
  }
  // The open may apply some, all or none of the pending versions.
  const int version = std::atoi(now.schemaVersion.c_str());
  // With version 1 before and 3 after the clean run, 1, 2 and 3 all pass. A missing version counts
  // as 0 and fails here.
  if (now.exists &&
      (version < std::atoi(before.schemaVersion.c_str()) ||
       version > std::atoi(reference.after.schemaVersion.c_str()))) {
    return "schema_version " + now.schemaVersion;
  }
  if (!FailureLines(lastLines).empty()) {
    outcome = Outcome::kFailureLine;
    // The exact rows are compared, so even a row rewritten with nothing but a new timestamp is
    // caught.
    if (now.exact != before.exact) {
      std::vector<Row> added = AddedRows(before.exact, now.exact);
      // Swapping the arguments gives the rows that vanished. A changed row therefore shows up
      // twice, once with "+" and once with "-".
      std::vector<Row> removed = AddedRows(now.exact, before.exact);
      std::vector<std::string> changes;
      for (const Row& row : added) changes.push_back("+ " + JoinRow(row));
      for (const Row& row : removed) changes.push_back("- " + JoinRow(row));
      return "a DB006/DB007 line, but rows of the step are recorded:\n" +
             JoinLines(changes);
    }
    return "";
  }
  std::vector<std::string> expected;
  if (messages == reference.messages) {
    outcome = Outcome::kSucceeded;
    expected = reference.after.rows;
  } else {
    std::vector<std::string> collectionLeft = reference.messages;
    std::replace(
        collectionLeft.begin(), collectionLeft.end(),
        std::string("4 - Successfully removed the marker collection"),
        std::string("4 - Failed to remove the collection"));
    // If the clean run never logged the removal, the replacement changes nothing; the first test
    // then keeps such a step from being taken for one that left its collection.
    if (collectionLeft == reference.messages || messages != collectionLeft) {
      return "neither the success lines nor a DB006/DB007 line";
    }
    outcome = Outcome::kCollectionLeft;
    expected = RowsWithCollectionLeft(before, reference, then);
  }
  // Timestamps are left out of this comparison, because the clean run and this one happened at
  // different times.
  if (now.rows != expected) {
    return "the success lines, but the rows are not the step's:\n" +
           JoinLines(now.rows) + "  expected:\n" + JoinLines(expected);
  }
  return "";
}

}  // namespace reliability
