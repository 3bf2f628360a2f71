// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The databases that the tesk tests read: a sample made by the commands and
// the library's operations, and helpers to run the tool and check its output.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/testenv.h"

// A JSON document read back, its members in the order of the text.
typedef nlohmann::ordered_json JsonValue;

// Parses the whole text as one JSON value, strictly (well-formed UTF-8,
// nothing after the value); false when it is not valid JSON.
bool ParseJson(const std::string& text, JsonValue& value);

// The sample's payloads. The commands write kWriter and kSheets into the
// marker collection, and kRemoved, which they remove again. In kSuite the
// operations install kOld, then kNew, which upgrades it (a row kOld -> kNew),
// and add kRival, whose installation is refused: it declares a conflict with
// the installed kWriter (and with kGhost, which names no payload).
extern const char kMarker[];
extern const char kMarkerPayload[];
extern const char kSuite[];
extern const char kSuitePayload[];
extern const char kWriter[];
extern const char kSheets[];
extern const char kRemoved[];
extern const char kOld[];
extern const char kNew[];
extern const char kRival[];
extern const char kGhost[];

// The sample's fixed times (the build sets them after the writes).
constexpr int64_t kMarkerCreated = 1714557600;   // 2024-05-01T10:00:00Z
constexpr int64_t kMarkerModified = 1714561200;  // 2024-05-01T11:00:00Z
constexpr int64_t kSuiteCreated = 951782400;     // 2000-02-29T00:00:00Z
constexpr int64_t kSuiteModified = 951868800;    // 2000-03-01T00:00:00Z

// Builds the sample in the test's common folder, where sessions find it.
// Adds a non-fatal failure and returns false when a step fails.
bool BuildSampleDatabase();

// Through a session of its own, committed: runs one statement on the
// machine's (the test's) database; false when it fails.
bool ExecOnDatabase(const std::string& sql);

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool in this process.
ToolRun RunTool(const std::vector<std::string>& arguments);

// The lines of text, without their "\n".
std::vector<std::string> Lines(const std::string& text);

// Checks the human output: every line fits 100 columns and has no trailing
// blank.
void ExpectFits(const std::string& text);

// The "key  value" lines of a key-value block, split at the first run of two
// or more blanks (a line without one gives an empty value).
std::vector<std::pair<std::string, std::string>> KeyValues(
    const std::string& text);

// Reads back an identifier that a table shows in one column, wrapped or not:
// starting at the first line that holds the identifier's first
// prefixLength characters, the run of non-blank characters at that column on
// each line, until as many characters as the identifier has are read.
std::string ReadWrappedCell(const std::string& text,
                            const std::string& identifier, size_t prefixLength);

// Every subcommand that a test can run on the sample, with and without
// --json.
std::vector<std::vector<std::string>> EverySubcommand();

// The value of the first pair with the key, or "(no <key>)".
std::string Value(const std::vector<std::pair<std::string, std::string>>& kv,
                  const std::string& key);

// The number of "\n" in the text.
size_t CountLines(const std::string& text);

// The words, each followed by a blank, for failure messages.
std::string Join(const std::vector<std::string>& words);

// The strings of a JSON array of strings.
std::vector<std::string> Strings(const JsonValue& array);

// "collection:state:since" of each membership object of a JSON array.
std::vector<std::string> Memberships(JsonValue array);

// "kind type payload" of each constraint object.
std::vector<std::string> Constraints(JsonValue array);

// "original -> upgrade" of each upgrade object.
std::vector<std::string> Upgrades(JsonValue array);

// The payload identifiers of a payloads document, in its order.
std::vector<std::string> PayloadIDs(JsonValue document);

// The test's database location, and a sample in it, for most tests.
class TeskSampleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BuildSampleDatabase()); }
  std::string Path() const { return common.DatabasePath(); }
  // Runs the tool with --json added, expects status 0 and valid JSON.
  JsonValue Json(std::vector<std::string> arguments);

  TestCommonFolder common;
};
