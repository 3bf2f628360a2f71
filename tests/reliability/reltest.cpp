// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Helpers of the reliability tests: recording logger, engine cycle, raw
// SQLite views of the database file.
#include "tests/reliability/reltest.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "commands/marker.h"
#include "teskdb/teskdb.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"

namespace reliability {

namespace {

// A read-only or read-write connection that creates no file.
sqlite3* OpenRaw(const std::string& path, bool writable) {
  sqlite3* db = nullptr;
  int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when the open fails, and it must be closed too;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to 5000 ms for another connection's lock before a call gives up with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

}  // namespace

// The "<" also ends the hex escape; a hex digit in its place would be read as part of the byte's
// value.
const char kNullCell[] = "\xff<NULL>";

void FormatLogger::Write(LogKind kind, int level, const char* code,
                         const char* format, const std::string& message) {
  // LogText has no format, so its text takes that place in the record. A null format gets a
  // placeholder, since a std::string cannot be built from a null pointer.
  std::string recorded = kind == LogKind::kLogText ? message
                         : format != nullptr       ? format
                                                   : "(null format)";
  lines.push_back(
      LoggedLine{level, code != nullptr ? code : "", recorded, message});
}

// A "%n" would write through a pointer that no caller gave.
std::string FormatLogger::Format(const char* format, va_list arguments) {
  // This is a plain text search, so "%%n", which would only print "%n", is refused as well.
  if (format != nullptr && std::strstr(format, "%n") != nullptr) {
    return std::string("<format with %n refused: ") + format + ">";
  }
  return FormatLogMessage(format, arguments);
}

QEXString EngineString(const std::u16string& text) {
  QEXString result;
  // Units are copied one by one without checking pairs, so a test can also pass an unpaired
  // surrogate through.
  for (char16_t unit : text) {
    result.push_back(static_cast<QEXString::value_type>(unit));
  }
  return result;
}

QEXString EngineString(const std::string& ascii) {
  QEXString result;
  for (char c : ascii) {
    // The step through unsigned char prevents sign extension: where char is signed, byte 0xE9
    // would otherwise arrive as 0xFFE9 in a 16-bit unit.
    result.push_back(
        static_cast<QEXString::value_type>(static_cast<unsigned char>(c)));
  }
  return result;
}

int RunCommand(unsigned int index, const std::vector<QEXString>& arguments,
               LogAppender& logger, Then then) {
  std::vector<QEXCommand*> commands;
  int result = GetCommandObject(index, arguments, logger, nullptr, commands);
  // When the factory refuses the arguments, no command is executed.
  if (result != 0) return result;
  // Each command is finished and destroyed before the next one executes. With kNothing it is
  // destroyed after Execute with neither Commit nor Rollback.
  for (QEXCommand* command : commands) {
    command->Execute();
    if (then == Then::kCommit) command->Commit();
    if (then == Then::kRollback) command->Rollback();
    delete command;
  }
  return result;
}

int RunWrite(LogAppender& logger, const std::string& payloadID, Then then) {
  // Only the payload ID varies between calls, so writing the same ID twice repeats the same
  // arguments.
  return RunCommand(
      0,
      {EngineString("Family"), EngineString("Product"), EngineString(payloadID),
       EngineString("1.0"), EngineString("signature")},
      logger, then);
}

int RunRemove(LogAppender& logger, const std::string& payloadID, Then then) {
  return RunCommand(1, {EngineString(payloadID)}, logger, then);
}

std::vector<LoggedLine> FailureLines(const std::vector<LoggedLine>& lines) {
  std::vector<LoggedLine> failures;
  for (const LoggedLine& line : lines) {
    // Only the code decides, whatever the level; the lines keep their order.
    if (line.code == "DB006" || line.code == "DB007") failures.push_back(line);
  }
  return failures;
}

// Rows that every case must leave alone: another installed payload in the
// marker collection, a payload with constraints, data and an upgrade row in a
// collection of its own, and that collection's data.
void MakeNeighbourRows(const std::string& path) {
  FormatLogger logger;
  // This write through the library comes first because RawExec at the end opens only a file that
  // already exists.
  ASSERT_EQ(0, RunWrite(logger, "neighbour"));
  ASSERT_TRUE(FailureLines(logger.lines).empty());

  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  const char* const conflicts[] = {"enemy", nullptr};
  const char* const upgrades[] = {"old-victim", nullptr};
  // From here to the close the checks are EXPECT, not ASSERT: an ASSERT returns from the function
  // at once and would leave the session open.
  EXPECT_TESK_OK(TeskAddCollection(session, "other", "{OTHER}"));
  EXPECT_TESK_OK(TeskAddPayloadToCollection(
      session, "other", "victim", "F", "N", "2.0", "S", conflicts, upgrades));
  // 2 is the install state that GetPayloadState requires for an installed payload.
  EXPECT_TESK_OK(TeskSetPayloadInstallState(session, "other", "victim", 2));
  EXPECT_TESK_OK(TeskCloseSession(session));
  ASSERT_EQ(0, RawExec(path,
                       "INSERT INTO payload_data VALUES ('victim', 'd', 'k', "
                       "'v');"
                       "INSERT INTO collection_data VALUES ('other', 'd', "
                       "'k', 'v');"
                       "INSERT INTO upgraded_payloads VALUES ('ancient', "
                       "'victim');"));
}

// Version 2 as it was: schema_version 2 and no version-3 indexes.
void MakeVersion2(const std::string& path) {
  // The drops have no IF EXISTS, so the file must have the current schema; a second call on the
  // same file fails at the first DROP INDEX.
  ASSERT_EQ(SQLITE_OK,
            RawExec(path,
                    "UPDATE pcd_meta SET value = '2' WHERE key = "
                    "'schema_version';"
                    "DROP INDEX idx_vorn_collection_payload_payloadID;"
                    "DROP INDEX idx_vorn_payload_constraint_payloadIDb;"
                    "DROP INDEX idx_upgraded_payloads_payloadIDUpgraded;"));
}

// Version 1 as it was: version 2 without its triggers, and schema_version 1.
void MakeVersion1(const std::string& path) {
  MakeVersion2(path);
  // A failed ASSERT in MakeVersion2 returns only from that function, so the failure has to be
  // checked for here before going on.
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(SQLITE_OK, RawExec(path,
                               "UPDATE pcd_meta SET value = '1' WHERE key = "
                               "'schema_version';"
                               "DROP TRIGGER insert_upgraded_payloads;"
                               "DROP TRIGGER update_upgraded_payloads;"));
}

bool RawRows(const std::string& path, const std::string& sql,
             std::vector<Row>& rows) {
  rows.clear();
  sqlite3* db = OpenRaw(path, false);
  if (db == nullptr) return false;
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in sql is compiled; text after it is ignored.
  bool ok =
      sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // The type is asked for before the text, because a conversion by sqlite3_column_text can
      // make the reported type undefined. NULL has to be caught here as its text is a null
      // pointer.
      if (sqlite3_column_type(statement, i) == SQLITE_NULL) {
        row.push_back(kNullCell);
        continue;
      }
      const char* text =
          reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
      // The length is read after the text, so it counts the converted form, and cells with
      // embedded zero bytes stay whole. Numbers arrive as text: an install state of 2 becomes "2".
      int bytes = sqlite3_column_bytes(statement, i);
      row.push_back(std::string(text, static_cast<size_t>(bytes)));
    }
    rows.push_back(row);
  }
  // A loop that ends in anything but SQLITE_DONE, such as a lock or a damaged page, makes the
  // result false; rows then still holds what was read before.
  ok = ok && rc == SQLITE_DONE;
  // The statement goes before the connection, since sqlite3_close refuses to close while a
  // statement is open.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return ok;
}

int RawExec(const std::string& path, const std::string& sql) {
  sqlite3* db = OpenRaw(path, true);
  // Stands for every failed open, whatever code SQLite gave.
  if (db == nullptr) return SQLITE_CANTOPEN;
  // Stops at the first statement that fails. Those before it stay in effect unless the caller's
  // SQL opened a transaction.
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

std::string IntegrityCheck(const std::string& path) {
  std::vector<Row> rows;
  if (!RawRows(path, "PRAGMA integrity_check", rows)) {
    return "<integrity_check could not run>";
  }
  std::string result;
  // A sound file gives the single row "ok"; a damaged one can give a row for each problem, and all
  // of them are kept.
  for (const Row& row : rows) {
    if (!result.empty()) result += "\n";
    result += row.empty() ? "" : row[0];
  }
  return result;
}

Snapshot TakeSnapshot(const std::string& path) {
  Snapshot snapshot;
  for (const char* table : kDatabaseTables) {
    std::vector<Row> rows;
    if (!RawRows(path, std::string("SELECT * FROM ") + table, rows)) {
      // Keeps a table that is missing or cannot be read distinct from an empty one, which adds no
      // rows.
      snapshot.insert(Row{table, "<unreadable>"});
      continue;
    }
    for (Row& row : rows) {
      // The table's name in front keeps equal rows of two tables apart.
      row.insert(row.begin(), table);
      snapshot.insert(row);
    }
  }
  return snapshot;
}

std::vector<Row> AddedRows(const Snapshot& before, const Snapshot& after) {
  std::vector<Row> added;
  // Works on the multisets' sorted order and counts duplicates: a row held once before and three
  // times after is reported twice.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  return added;
}

PayloadState GetPayloadState(const std::string& path,
                             const std::string& payloadID) {
  std::vector<Row> payloads;
  std::vector<Row> memberships;
  sqlite3* db = OpenRaw(path, false);
  // A file that cannot be opened counts as partial, so a read failure is never mistaken for an
  // absent payload.
  if (db == nullptr) return PayloadState::kPartial;
  auto select = [&](const char* sql, std::vector<Row>& rows) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
      return false;
    }
    sqlite3_bind_text(statement, 1, payloadID.data(),
                      static_cast<int>(payloadID.size()), SQLITE_TRANSIENT);
    // The first query has only ?1; the collection ID is bound just for the one that also uses ?2.
    if (sqlite3_bind_parameter_count(statement) >= 2) {
      sqlite3_bind_text(statement, 2, MarkerCollectionID, -1, SQLITE_STATIC);
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      rows.push_back(Row{std::to_string(sqlite3_column_int(statement, 0))});
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
  };
  bool ok =
      select("SELECT 1 FROM vorn_payload WHERE payloadID = ?1", payloads) &&
      select(
          "SELECT installState FROM vorn_collection_payload WHERE "
          "payloadID = ?1 AND collectionID = ?2",
          memberships);
  sqlite3_close(db);
  if (!ok) return PayloadState::kPartial;
  if (payloads.empty() && memberships.empty()) return PayloadState::kAbsent;
  // Both need exactly one row, so a duplicate or an install state other than 2 falls through to
  // partial.
  if (payloads.size() == 1 && memberships.size() == 1 &&
      memberships[0][0] == "2") {
    return PayloadState::kInstalled;
  }
  return PayloadState::kPartial;
}

bool GetPayloadStates(const std::string& path,
                      std::map<std::string, PayloadState>& states) {
  states.clear();
  std::vector<Row> payloads;
  std::vector<Row> memberships;
  if (!RawRows(path, "SELECT payloadID FROM vorn_payload", payloads) ||
      !RawRows(path,
               std::string("SELECT payloadID, installState FROM "
                           "vorn_collection_payload WHERE collectionID = '") +
                   MarkerCollectionID + "'",
               memberships)) {
    return false;
  }
  std::map<std::string, int> rows;     // vorn_payload rows per payload
  std::map<std::string, Row> members;  // install states per payload
  for (const Row& row : payloads) ++rows[row[0]];
  for (const Row& row : memberships) members[row[0]].push_back(row[1]);
  // Every payload found on either side starts as partial; the last loop raises those that meet
  // both conditions.
  for (const auto& entry : rows) states[entry.first] = PayloadState::kPartial;
  for (const auto& entry : members) {
    states[entry.first] = PayloadState::kPartial;
  }
  for (auto& entry : states) {
    // The lookup adds an empty entry for a payload without a membership, which then fails the
    // comparison below. The loop runs over states, so adding to members does not disturb it.
    const Row& member = members[entry.first];
    // Comparing with the whole list demands a single membership: states "2" and "2" for one
    // payload stay partial.
    if (rows[entry.first] == 1 && member == Row{"2"}) {
      entry.second = PayloadState::kInstalled;
    }
  }
  return true;
}

const char* PayloadStateName(PayloadState state) {
  switch (state) {
    case PayloadState::kAbsent:
      return "absent";
    case PayloadState::kInstalled:
      return "installed";
    case PayloadState::kPartial:
      return "partial";
  }
  return "?";
}

std::vector<CommandTrace> ParseWorkerOutput(const std::string& output) {
  std::vector<CommandTrace> traces;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 2, "L\t") == 0) {
      // A log line belongs to the operation begun last; before the first "@construct" there is
      // none to take it.
      if (traces.empty()) continue;
      size_t levelEnd = line.find('\t', 2);
      size_t codeEnd = levelEnd == std::string::npos
                           ? std::string::npos
                           : line.find('\t', levelEnd + 1);
      // A line that lacks its second tab, as when the output was cut short, is skipped.
      if (codeEnd == std::string::npos) continue;
      LoggedLine logged;
      // In "L", tab, "4", tab, "DB006", tab, "text" the tabs found are at 3 and 9, giving level
      // "4", a code of 9 - 3 - 1 = 5 characters and the message from 10 on. Later tabs remain part
      // of the message.
      logged.level = std::stoi(line.substr(2, levelEnd - 2));
      logged.code = line.substr(levelEnd + 1, codeEnd - levelEnd - 1);
      logged.message = line.substr(codeEnd + 1);
      traces.back().lines.push_back(logged);
      continue;
    }
    if (line.compare(0, 7, "=order ") == 0 && !traces.empty()) {
      traces.back().order = std::atol(line.c_str() + 7);
      continue;
    }
    if (line.compare(0, 8, "=before ") == 0 && !traces.empty()) {
      traces.back().before = std::atol(line.c_str() + 8);
      continue;
    }
    if (line.compare(0, 9, "=seconds ") == 0 && !traces.empty()) {
      traces.back().seconds = std::atof(line.c_str() + 9);
      continue;
    }
    if (line.empty() || line[0] != '@') continue;
    std::istringstream words(line.substr(1));
    std::string step, kind, id;
    words >> step >> kind >> id;
    if (kind.empty()) continue;  // "@paused"
    // Only "construct" opens a new trace, so the same kind and ID run twice gives two. Seconds and
    // worker start at -1, meaning not known.
    if (step == "construct") traces.push_back(CommandTrace{kind, id, step, {}, 0, 0, -1, -1});
    // A step counts only if it names the newest trace's operation. If the worker dies, lastStep is
    // left at the last step it announced.
    if (!traces.empty() && traces.back().kind == kind &&
        traces.back().id == id) {
      traces.back().lastStep = step;
    }
  }
  return traces;
}

}  // namespace reliability
