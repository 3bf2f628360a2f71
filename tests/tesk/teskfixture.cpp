// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The sample database of the tesk tests and helpers to read the tool's output.
#include "tests/tesk/teskfixture.h"

#include <algorithm>

#include "commands/removepayloaddata.h"
#include "commands/writepayloaddata.h"
#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/support/recordinglogger.h"
#include "tests/support/teskassert.h"
#include "tools/tesk/table.h"
#include "tools/tesk/tesk.h"

// Builds one known database, runs the tool on it in this process, and reduces the tool's text or
// JSON to plain strings that tests can compare. The database is shared state: the builder and
// every later step reach it through sessions opened one after another, so each step commits and
// closes before the next one reads. Text output goes through Lines, on which the width check, the
// key-value reader and the wrapped-cell reader are built. JSON output comes from
// TeskSampleTest::Json and is then flattened by helpers such as Memberships and Constraints into
// one string per object.
const char kMarker[] = "ecfdecfdecfdecfdecfdecfdecfdecf";
const char kMarkerPayload[] = "{ECFDECFD-ECFD-ECFD-ECFD-ECFDECFDECFD}";
const char kSuite[] = "tamrik-tools-suite";
const char kSuitePayload[] = "{44444444-4444-4444-8444-444444444444}";
const char kWriter[] = "{6F1C2A10-4B7E-4C55-9D2A-1E0B7C3D9A01}";
const char kSheets[] = "{A2B9F3C4-5D6E-4F70-8192-A3B4C5D6E7F8}";
const char kRemoved[] = "{D0D0D0D0-0000-4000-8000-00000000DEAD}";
const char kOld[] = "{11111111-1111-4111-8111-111111111111}";
const char kNew[] = "{22222222-2222-4222-8222-222222222222}";
const char kRival[] = "{33333333-3333-4333-8333-333333333333}";
const char kGhost[] = "{99999999-9999-4999-8999-999999999999}";

namespace {

// Runs the write command as the engine would: Execute, Commit, destroy.
void WriteWithCommand(const char* family, const char* name, const char* payload,
                      const char* version, const char* signature) {
  // Declared before the command, so it is destroyed after it and is still alive while the
  // command's destructor runs at the end of the function.
  RecordingLogger logger;
  QEXTESKWritePayloadDataCommand command(logger, ToUtf16(family), ToUtf16(name),
                                         ToUtf16(payload), ToUtf16(version),
                                         ToUtf16(signature));
  command.Execute();
  command.Commit();
}

void RemoveWithCommand(const char* payload) {
  RecordingLogger logger;
  QEXTESKRemovePayloadDataCommand command(logger, ToUtf16(payload));
  command.Execute();
  command.Commit();
}

}  // namespace

// Opens and closes a session of its own, so a caller that holds uncommitted changes in another
// session must commit them first.
bool ExecOnDatabase(const std::string& sql) {
  TeskSession* session = nullptr;
  if (TeskOpenSession(&session, false) != TESK_OK) return false;
  // The statement is passed as an argument to "%s", so a percent sign inside the SQL is not read
  // as a format. The commit is skipped when the statement fails.
  bool ok = PcdExec(session->database, "%s", sql.c_str()) == TESK_OK &&
            TeskCommit(session) == TESK_OK;
  TeskCloseSession(session);
  return ok;
}

// Works in three stages: the commands fill the marker collection, one session of library calls
// fills kSuite, and SQL then overwrites the times. It uses EXPECT checks because gtest's fatal
// ASSERT checks need a function that returns void.
bool BuildSampleDatabase() {
  WriteWithCommand("Tamrik Office", "Tamrik Writer", kWriter, "12.0.1",
                   "sig-writer-12");
  WriteWithCommand("Tamrik Office", "Tamrik Sheets", kSheets, "12.0.1",
                   "sig-sheets-12");
  WriteWithCommand("Tamrik Office", "Tamrik Draw", kRemoved, "11.0",
                   "sig-draw-11");
  RemoveWithCommand(kRemoved);

  TeskSession* session = nullptr;
  EXPECT_TESK_OK(TeskOpenSession(&session, false));
  if (session == nullptr) return false;
  // The lists are passed without a length, so each one must end with nullptr.
  const char* const upgrades[] = {kOld, nullptr};
  const char* const conflicts[] = {kWriter, kGhost, nullptr};
  bool ok = true;
  // Records a mismatch and lets the sequence go on, so one run reports each step that went wrong;
  // ok keeps the overall verdict.
  auto expect = [&ok](TeskResult expected, TeskResult actual,
                      const char* step) {
    EXPECT_EQ(expected, actual) << step;
    if (expected != actual) ok = false;
  };
  // The collection must exist before its payloads are added: adding to a missing collection stores
  // the payload without a membership, and setting its state would then be refused.
  expect(TESK_OK, TeskAddCollection(session, kSuite, kSuitePayload), "suite");
  expect(TESK_OK,
         TeskAddPayloadToCollection(session, kSuite, kOld, "Tamrik Tools",
                                    "Tamrik Viewer", "1.0", "sig-viewer-1",
                                    nullptr, nullptr),
         "add old");
  // kOld must be at state 2 before kNew is installed, because the upgrade row is written only for
  // an original that is installed.
  expect(TESK_OK, TeskSetPayloadInstallState(session, kSuite, kOld, 2),
         "install old");
  expect(TESK_OK,
         TeskAddPayloadToCollection(session, kSuite, kNew, "Tamrik Tools",
                                    "Tamrik Viewer", "2.0", "sig-viewer-2",
                                    nullptr, upgrades),
         "add new");
  expect(TESK_OK, TeskSetPayloadInstallState(session, kSuite, kNew, 2),
         "install new");
  expect(TESK_OK,
         TeskAddPayloadToCollection(session, kSuite, kRival, "Other Vendor",
                                    "Writer Clone", "3.1", "sig-clone-3",
                                    conflicts, nullptr),
         "add rival");
  // The refusal is the expected result of this step. kRival stays in kSuite as a member at state
  // 0, which gives tests a payload that is blocked.
  expect(TESK_CONFLICT, TeskSetPayloadInstallState(session, kSuite, kRival, 2),
         "install rival");
  // Commit and close come before the time updates, which run in sessions of their own and would
  // not see uncommitted rows.
  expect(TESK_OK, TeskCommit(session), "commit");
  TeskCloseSession(session);

  // Fixed times, so that the output can be compared; each membership its own
  // time, so that their order is defined.
  const std::string times[] = {
      "UPDATE vorn_collection SET tsInstalled = " +
          std::to_string(kMarkerCreated) +
          ", tsModified = " + std::to_string(kMarkerModified) +
          " WHERE collectionID = '" + kMarker + "'",
      "UPDATE vorn_collection SET tsInstalled = " +
          std::to_string(kSuiteCreated) +
          ", tsModified = " + std::to_string(kSuiteModified) +
          " WHERE collectionID = '" + kSuite + "'",
      "UPDATE vorn_collection_payload SET tsInstalled = 1714557600 WHERE "
      "payloadID = '" +
          std::string(kWriter) + "'",
      "UPDATE vorn_collection_payload SET tsInstalled = 1714557660 WHERE "
      "payloadID = '" +
          std::string(kSheets) + "'",
      "UPDATE vorn_collection_payload SET tsInstalled = 951782400 WHERE "
      "payloadID = '" +
          std::string(kOld) + "'",
      "UPDATE vorn_collection_payload SET tsInstalled = 951782460 WHERE "
      "payloadID = '" +
          std::string(kNew) + "'",
      "UPDATE vorn_collection_payload SET tsInstalled = 951782520 WHERE "
      "payloadID = '" +
          std::string(kRival) + "'",
  };
  // The statement runs before ok is combined with its result, so a failure does not stop the
  // remaining updates.
  for (const std::string& sql : times) {
    bool done = ExecOnDatabase(sql);
    EXPECT_TRUE(done) << sql;
    ok = ok && done;
  }
  return ok;
}

// The arguments start with the subcommand, as in {"status"}; no program name comes first.
ToolRun RunTool(const std::vector<std::string>& arguments) {
  ToolRun run;
  run.status = tesk_tool::TeskToolMain(arguments, run.out, run.err);
  return run;
}

// A final "\n" adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives "a",
// "" and "b". Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void ExpectFits(const std::string& text) {
  EXPECT_FALSE(text.empty());
  EXPECT_EQ('\n', text.empty() ? '\n' : text.back());
  for (const std::string& line : Lines(text)) {
    // The width comes from the tool's own measure, not from the number of bytes in the line.
    EXPECT_LE(tesk_tool::TeskTextWidth(line), tesk_tool::kTeskOutputWidth)
        << line;
    EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
  }
}

std::vector<std::pair<std::string, std::string>> KeyValues(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& line : Lines(text)) {
    // One blank may be part of a key; only two in a row end it. "Created at   x" gives the key
    // "Created at" and the value "x".
    size_t gap = line.find("  ");
    if (gap == std::string::npos) {
      pairs.emplace_back(line, "");
      continue;
    }
    // Nothing but blanks after the key gives npos here, which becomes an empty value.
    size_t value = line.find_first_not_of(' ', gap);
    pairs.emplace_back(line.substr(0, gap),
                       value == std::string::npos ? "" : line.substr(value));
  }
  return pairs;
}

// With prefixLength 3, "ABCDEFGH" wrapped as "ABCDE" over "FGH" is found by "ABC", read as 5 and
// then 3 characters, and stops at 8. The prefix must fit on the cell's first line, or no line
// matches and the result is empty. Whole pieces are added, so the result can be longer than the
// identifier, and a comparison then shows the difference.
std::string ReadWrappedCell(const std::string& text,
                            const std::string& identifier,
                            size_t prefixLength) {
  std::vector<std::string> lines = Lines(text);
  std::string prefix = identifier.substr(0, prefixLength);
  for (size_t first = 0; first < lines.size(); ++first) {
    size_t column = lines[first].find(prefix);
    if (column == std::string::npos) continue;
    std::string read;
    for (size_t i = first; i < lines.size() && read.size() < identifier.size();
         ++i) {
      // A line that ends before the column, or has a blank there, ends the cell early and leaves a
      // short result.
      if (column >= lines[i].size()) break;
      size_t end = lines[i].find(' ', column);
      std::string piece = lines[i].substr(
          column, end == std::string::npos ? std::string::npos : end - column);
      if (piece.empty()) break;
      read += piece;
    }
    return read;
  }
  return std::string();
}

std::vector<std::vector<std::string>> EverySubcommand() {
  std::vector<std::vector<std::string>> commands = {
      {"status"},
      {"payloads"},
      {"payloads", "--collection", kSuite},
      {"payloads", "--state", "0"},
      {"payloads", "--collection", kMarker, "--state", "2"},
      {"collections"},
      {"collection", kSuite},
      {"upgrades"},
      {"why", kOld},
      {"why", kRival},
      {"is-installed", kWriter},
      {"verify"},
  };
  // Taken before the loop appends to the same vector; testing size() instead would never end. The
  // 12 plain commands become 24.
  size_t count = commands.size();
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::string> json = commands[i];
    json.push_back("--json");
    commands.push_back(json);
  }
  return commands;
}

bool ParseJson(const std::string& text, JsonValue& value) {
  // With exceptions turned off, a parse error gives a discarded value, which the next line turns
  // into false.
  value = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
  return !value.is_discarded();
}

// Takes the arguments by value, so the added flag stays out of the caller's list. The checks are
// not fatal: after invalid output the caller still gets a value, a discarded one.
JsonValue TeskSampleTest::Json(std::vector<std::string> arguments) {
  arguments.push_back("--json");
  ToolRun run = RunTool(arguments);
  EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  EXPECT_EQ("", run.err);
  JsonValue value;
  EXPECT_TRUE(ParseJson(run.out, value)) << "invalid JSON:\n" << run.out;
  return value;
}

std::vector<std::string> Strings(const JsonValue& array) {
  std::vector<std::string> strings;
  for (const JsonValue& item : array)
    strings.push_back(item.get<std::string>());
  return strings;
}

// Takes a copy because operator[] on a non-const object adds a null member for a missing key,
// while on a const object that is undefined. A null time is written as the word, as in
// "tamrik-tools-suite:2:null".
std::vector<std::string> Memberships(JsonValue array) {
  std::vector<std::string> memberships;
  for (JsonValue item : array) {
    memberships.push_back(
        item["collection"].get<std::string>() + ":" +
        std::to_string(item["state"].get<int64_t>()) + ":" +
        (item["since"].is_null() ? "null" : item["since"].get<std::string>()));
  }
  return memberships;
}

// Joins the kind's name and the stored type number, so one comparison covers both.
std::vector<std::string> Constraints(JsonValue array) {
  std::vector<std::string> constraints;
  for (JsonValue item : array) {
    constraints.push_back(item["kind"].get<std::string>() + " " +
                          std::to_string(item["type"].get<int64_t>()) + " " +
                          item["payload"].get<std::string>());
  }
  return constraints;
}

std::vector<std::string> Upgrades(JsonValue array) {
  std::vector<std::string> upgrades;
  for (JsonValue item : array) {
    upgrades.push_back(item["original"].get<std::string>() + " -> " +
                       item["upgrade"].get<std::string>());
  }
  return upgrades;
}

// A document without "payloads" gives an empty list, because iterating over a null value runs no
// round.
std::vector<std::string> PayloadIDs(JsonValue document) {
  std::vector<std::string> ids;
  for (JsonValue item : document["payloads"]) {
    ids.push_back(item["payload"].get<std::string>());
  }
  return ids;
}

// The text for a missing key differs from the empty string of a key without a value, so a failed
// comparison tells the two apart.
std::string Value(const std::vector<std::pair<std::string, std::string>>& kv,
                  const std::string& key) {
  for (const auto& pair : kv) {
    if (pair.first == key) return pair.second;
  }
  return "(no " + key + ")";
}

// A last line without "\n" is not counted, unlike in Lines: "a\nb" gives 1 here and two entries
// there.
size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string Join(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += word + " ";
  return joined;
}
