// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Odd and hostile strings from the engine, through the factory and both
// commands: each is stored and read back exactly as its UTF-8 form, touches
// no other row, and reaches the log as text, never as a format.
//
// An embedded NUL ends the string at the library's C-string interface: the
// commands store, look up and log the text before the first NUL (so "ab\0cd"
// is the payload "ab", and a string that starts with NUL is the empty one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

struct HostileCase {
  std::string name;
  std::u16string text;  // what the engine passes
  std::string stored;   // what tesk.db and the log must hold
};

std::u16string Repeat(const std::u16string& unit, size_t units) {
  std::u16string text;
  while (text.size() < units) text += unit;
  text.resize(units);
  return text;
}

std::string Repeat(const std::string& unit, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

constexpr size_t kMiB = 1024 * 1024;

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> cases = {
      {"SingleQuote", u"it's", "it's"},
      {"DoubledQuotes", u"a''b'''c''", "a''b'''c''"},
      {"OnlyQuotes", u"'", "'"},
      {"DoubleQuotesAndBackslashes", u"\"C:\\x\\\"y\\\\\"",
       "\"C:\\x\\\"y\\\\\""},
      {"FormatCharacters", u"%s%n%d%x%p%%%1$s%*d%ls%q%Q%w%z",
       "%s%n%d%x%p%%%1$s%*d%ls%q%Q%w%z"},
      {"LoneN", u"%n", "%n"},
      {"SqlDropTable", u"'; DROP TABLE vorn_payload; --",
       "'; DROP TABLE vorn_payload; --"},
      {"SqlAlwaysTrue", u"x' OR '1'='1", "x' OR '1'='1"},
      {"SqlCommentAndParenthesis", u"x'); DELETE FROM vorn_collection; --",
       "x'); DELETE FROM vorn_collection; --"},
      {"Empty", u"", ""},
      {"Blanks", u"   ", "   "},
      {"ControlCharacters", u"\t\r\n\x1b[0m\x7f", "\t\r\n\x1b[0m\x7f"},
      {"LoneHighSurrogate", u"a\xD800z", "a\xEF\xBF\xBDz"},
      {"LoneLowSurrogateAtEnd", u"z\xDC00", "z\xEF\xBF\xBD"},
      {"SwappedSurrogatePair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"EmbeddedNul", std::u16string(u"ab\0cd", 5), "ab"},
      {"LeadingNul", std::u16string(u"\0tail", 5), ""},
      {"OutsideTheBmp", u"\U0001F600\U00010000\U0010FFFF",
       "\xF0\x9F\x98\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"BmpNonAscii",
       u"Gr\u00FC\u00DFe \u2014 \u2713 \u65E5\u672C \uFEFF\uFFFF",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x94 \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC "
       "\xEF\xBB\xBF\xEF\xBF\xBF"},
  };
  // 1 MiB of UTF-16 units, quotes and percent signs among them.
  cases.push_back(
      {"OneMiBAscii", Repeat(u"Q'%n", kMiB), Repeat("Q'%n", kMiB / 4)});
  // 1 MiB of UTF-16 units as surrogate pairs: 2 MiB of UTF-8.
  cases.push_back({"OneMiBOutsideTheBmp", Repeat(u"\U0001F600", kMiB),
                   Repeat("\xF0\x9F\x98\x80", kMiB / 2)});
  return cases;
}

// Every format and text that the two commands log (their message tables).
const std::set<std::string>& KnownFormats() {
  static const std::set<std::string> formats = {
      "Adding Payload %s productName %s productFamily %s productVersion %s "
      "productSignature %s to collection %s",
      "Failed to add payload %s to collection %s, tesk session uninitialized",
      "Failed to add collection %s",
      "Collection %s already exists",
      "Failed to add payload %s to collection %s",
      "Successfully added payload %s to collection %s",
      "Failed to set payload installState for payload %s",
      "Successfully set payload installState for payload %s",
      "Rolling back Tarvo Coexistence operation for payload %s",
      "Failed to commit payload %s to collection %s",
      "Removing Payload %s from collection %s",
      "No collections found that contain the TamrikCode %s",
      "Multiple collections contain this TamrikCode",
      "Only one collection contains this TamrikCode, proceeding with the "
      "removal of %s",
      "Failed to set the installed state of the TamrikCode %s",
      "Failed to remove the TamrikCode %s",
      "Successfully removed the TamrikCode %s",
      "Found no TamrikCodes in the marker collection, proceeding with the "
      "removal",
      "Successfully removed the marker collection",
      "Failed to remove the collection",
      "Failed to commit the removal of the TamrikCode %s",
  };
  return formats;
}

struct ExpectedLine {
  int level;
  std::string message;
};

// The lines match, level and message, and each came from a known format, so
// no argument was ever used as one.
void ExpectLines(const std::vector<ExpectedLine>& expected,
                 const std::vector<LoggedLine>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_EQ(expected[i].level, actual[i].level);
    EXPECT_EQ("", actual[i].code);
    EXPECT_TRUE(expected[i].message == actual[i].message)
        << "message differs (lengths " << expected[i].message.size() << ", "
        << actual[i].message.size() << ")";
    EXPECT_EQ(1u, KnownFormats().count(actual[i].format))
        << "not one of the commands' formats";
  }
}

enum class Role { kPayloadID, kProductTexts };

struct RoleCase {
  Role role;
  HostileCase hostile;
};

void PrintTo(const RoleCase& c, std::ostream* os) {
  *os << (c.role == Role::kPayloadID ? "PayloadID_" : "ProductTexts_")
      << c.hostile.name;
}

std::vector<RoleCase> RoleCases() {
  std::vector<RoleCase> cases;
  for (const HostileCase& c : HostileCases()) {
    cases.push_back({Role::kPayloadID, c});
    cases.push_back({Role::kProductTexts, c});
  }
  return cases;
}

class HostileInputTest : public ::testing::TestWithParam<RoleCase> {};

TEST_P(HostileInputTest, StoredExactlyLoggedAsText) {
  const RoleCase& c = GetParam();
  const std::string& stored = c.hostile.stored;
  const QEXString text = EngineString(c.hostile.text);
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  MakeNeighbourRows(path);
  if (HasFatalFailure()) return;
  const Snapshot before = TakeSnapshot(path);

  // The five arguments and what each must be stored as.
  bool asID = c.role == Role::kPayloadID;
  const std::string id = asID ? stored : "product-texts";
  const std::string family = asID ? "Family" : stored;
  const std::string name = asID ? "Product" : stored;
  const std::string version = asID ? "1.0" : stored;
  const std::string signature = asID ? "signature" : stored;
  std::vector<QEXString> arguments;
  if (asID) {
    arguments = {EngineString("Family"), EngineString("Product"), text,
                 EngineString("1.0"), EngineString("signature")};
  } else {
    arguments = {text, text, EngineString("product-texts"), text, text};
  }
  const std::string marker = MarkerCollectionID;

  FormatLogger writeLog;
  ASSERT_EQ(0, RunCommand(0, arguments, writeLog));
  ExpectLines(
      {{5, "Adding Payload " + id + " productName " + name + " productFamily " +
               family + " productVersion " + version + " productSignature " +
               signature + " to collection " + marker},
       {4, "Collection " + marker + " already exists"},
       {4, "Successfully added payload " + id + " to collection " + marker},
       {4, "Successfully set payload installState for payload " + id}},
      writeLog.lines);

  // Exactly the payload's row and its membership were added.
  const Snapshot written = TakeSnapshot(path);
  EXPECT_TRUE(AddedRows(written, before).empty()) << "a row was lost";
  std::vector<Row> added = AddedRows(before, written);
  ASSERT_EQ(2u, added.size());
  EXPECT_TRUE((Row{"vorn_collection_payload", marker, id, "2"}) ==
              Row(added[0].begin(), added[0].end() - 1));
  EXPECT_NE(0, std::atoi(added[0].back().c_str())) << "tsInstalled";
  EXPECT_TRUE((Row{"vorn_payload", id, family, name, version, signature}) ==
              added[1])
      << "the payload row differs from the texts given";

  // The library reads it back as the same string.
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  const char* const* members = nullptr;
  EXPECT_TESK_OK(
      TeskGetPayloadsInCollection(session, 2, marker.c_str(), &members));
  std::set<std::string> memberSet;
  for (size_t i = 0; members != nullptr && members[i] != nullptr; ++i) {
    memberSet.insert(members[i]);
  }
  EXPECT_EQ((std::set<std::string>{"neighbour", id}), memberSet);
  const char* const* collections = nullptr;
  EXPECT_TESK_OK(
      TeskGetCollectionsForPayload(session, 2, id.c_str(), &collections));
  ASSERT_NE(nullptr, collections);
  ASSERT_NE(nullptr, collections[0]);
  EXPECT_EQ(marker, collections[0]);
  EXPECT_EQ(nullptr, collections[1]);
  EXPECT_TESK_OK(TeskCloseSession(session));

  // Removing it restores the database to the row.
  FormatLogger removeLog;
  std::vector<QEXString> removeArguments = {asID ? text : EngineString(id)};
  ASSERT_EQ(0, RunCommand(1, removeArguments, removeLog));
  ExpectLines({{5, "Removing Payload " + id + " from collection " + marker},
               {4,
                "Only one collection contains this TamrikCode, proceeding "
                "with the removal of " +
                    id},
               {4, "Successfully removed the TamrikCode " + id}},
              removeLog.lines);
  EXPECT_TRUE(before == TakeSnapshot(path))
      << "the remove command left the database different";
  EXPECT_EQ("ok", IntegrityCheck(path));
}

INSTANTIATE_TEST_SUITE_P(Reliability, HostileInputTest,
                         ::testing::ValuesIn(RoleCases()),
                         [](const ::testing::TestParamInfo<RoleCase>& info) {
                           return std::string(info.param.role ==
                                                      Role::kPayloadID
                                                  ? "PayloadID_"
                                                  : "ProductTexts_") +
                                  info.param.hostile.name;
                         });

}  // namespace
}  // namespace reliability
