// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The tool's output shared by its subcommands: the JSON members and their
// order, identifiers of any text in JSON, escaped strings and ISO times.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "teskdb/teskdb.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"
#include "tests/support/visibletext.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/render.h"
#include "tools/tesk/tesk.h"

namespace {

// The member names of a JSON object, in the order of the document.
std::vector<std::string> MemberNames(const JsonValue& object) {
  std::vector<std::string> names;
  // The names come in the order in which items() walks the object, so the check holds only while
  // JsonValue keeps members as they were parsed. A type that sorts its keys would give collections
  // before payloads for the counts of status and fail the case below.
  for (const auto& member : object.items()) names.push_back(member.key());
  return names;
}

}  // namespace

// Each case runs one subcommand as JSON, picks one object out of the document and compares its
// whole list of names. An added, missing or swapped member therefore fails, and a change to the
// output needs the same change in this table.
TEST_F(TeskSampleTest, JsonMembersComeInTheDocumentedOrder) {
  typedef std::vector<std::string> Names;
  struct Case {
    std::vector<std::string> arguments;
    // The object within the document: a member name, then an index, or
    // nothing for the document itself.
    std::string member;
    Names names;
  };
  const Case cases[] = {
      {{"status"},
       "",
       {"database", "exists", "schema_version", "schema_compatibility_version",
        "usable", "integrity_check", "schema_objects", "missing_indexes",
        "counts"}},
      {{"status"},
       "counts",
       {"payloads", "collections", "memberships", "constraints", "upgrades"}},
      {{"payloads"}, "", {"database", "filter", "payloads"}},
      {{"payloads"},
       "payloads",
       {"payload", "family", "name", "version", "signature", "collections"}},
      {{"collections"},
       "collections",
       {"collection", "collection_payload", "created", "modified", "counts"}},
      {{"collection", kSuite},
       "collection",
       {"collection", "collection_payload", "created", "modified", "counts",
        "members"}},
      {{"upgrades"}, "", {"database", "upgrades"}},
      {{"why", kRival},
       "",
       {"database", "payload", "recorded", "family", "name", "version",
        "signature", "collections", "collection_payload_of", "declares",
        "named_by", "upgrades"}},
      {{"why", kRival}, "declares", {"type", "kind", "payload"}},
      {{"is-installed", kWriter},
       "",
       {"database", "payload", "recorded", "installed", "installed_in"}},
      {{"verify"},
       "",
       {"database", "findings", "orphans", "newer_schema_objects"}},
  };
  for (const Case& c : cases) {
    JsonValue document = Json(c.arguments);
    JsonValue object = c.member.empty() ? document : document[c.member];
    // A member that holds a list is judged by its first entry, so the sample must have at least
    // one row there. A member that is an object, such as counts of status, is compared as it is.
    if (object.is_array()) object = object[0];
    EXPECT_EQ(c.names, MemberNames(object))
        << c.arguments[0] << " " << c.member;
  }
}

// The awkward text is written through the library's session functions and read back through the
// tool, first by the collection filter, then by why. Parsing the JSON undoes its escapes, so the
// comparisons ask for the same bytes, whatever form of escape the tool chose.
TEST(TeskTool, IdentifiersWithAnyTextComeOutExactlyInJson) {
  TestCommonFolder common;
  // Quotes, a backslash, control characters, several scripts, and SQL.
  const std::string payload =
      "Q\"uote\\back\nline\ttab\x01\x1f\x7f Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x98\x83 \xF0\x9D\x84\x9E x'); DROP TABLE vorn_payload; --";
  const std::string collection = "it's \"the\" collection";
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskAddCollection(session, collection.c_str(), "{P}"));
  ASSERT_TESK_OK(TeskAddPayloadToCollection(
      session, collection.c_str(), payload.c_str(), "Fam\"ily", "N\\ame", "1.0",
      "sig\n", nullptr, nullptr));
  // The tool reads the database on its own after this session is closed, so the rows must be
  // committed first.
  ASSERT_TESK_OK(TeskCommit(session));
  TeskCloseSession(session);

  ToolRun run = RunTool({"payloads", "--json", "--collection", collection});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  JsonValue document;
  ASSERT_TRUE(ParseJson(run.out, document)) << run.out;
  // One payload was added, so the filter must give one entry; the assertion also guards the index
  // 0 used next.
  ASSERT_EQ(1u, document["payloads"].size());
  JsonValue entry = document["payloads"][0];
  EXPECT_EQ(payload, entry["payload"].get<std::string>());
  EXPECT_EQ("Fam\"ily", entry["family"].get<std::string>());
  EXPECT_EQ("N\\ame", entry["name"].get<std::string>());
  EXPECT_EQ("sig\n", entry["signature"].get<std::string>());
  EXPECT_EQ(collection,
            entry["collections"][0]["collection"].get<std::string>());
  EXPECT_EQ(collection, document["filter"]["collection"].get<std::string>());

  // The same identifier finds the payload, and the tables keep every
  // control character visible on one line.
  run = RunTool({"why", payload, "--json"});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  JsonValue why;
  ASSERT_TRUE(ParseJson(run.out, why)) << run.out;
  EXPECT_TRUE(why["recorded"].get<bool>());
  run = RunTool({"why", payload});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status);
  ExpectFits(run.out);
  // A raw line break in the identifier would split its row, and the value read back would stop at
  // the break.
  EXPECT_EQ(TeskVisibleText(payload), Value(KeyValues(run.out), "payload"));
  // The escapes are spelled out here, so this line pins their exact form even if TeskVisibleText
  // and the table changed together: the tab shows as a backslash and t, byte 1 as \x01.
  EXPECT_NE(std::string::npos, run.out.find("line\\ttab\\x01\\x1f\\x7f"));
}

// The tables escape the C1 controls, U+2028 and U+2029 and every byte that is
// no UTF-8, besides the ASCII controls; their neighbours pass unchanged, and
// --json keeps the exact text (ill-formed bytes become U+FFFD there, as the
// test below shows).
TEST(TeskTool, TablesEscapeC1ControlsSeparatorsAndIllFormedBytes) {
  TestCommonFolder common;
  const std::vector<VisibleTextCase>& cases = VisibleTextCases();
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskAddCollection(session, "texts", "{T}"));
  for (size_t i = 0; i < cases.size(); ++i) {
    // The brackets give each text a plain neighbour on both sides. An ill-formed sequence at the
    // end of a text must not swallow the closing bracket, and a blank at either end can't be
    // trimmed unnoticed.
    const std::string family = "<" + cases[i].text + ">";
    ASSERT_TESK_OK(TeskAddPayloadToCollection(
        session, "texts", ("P" + std::to_string(i)).c_str(), family.c_str(),
        "N", "1.0", "s", nullptr, nullptr))
        << cases[i].what;
  }
  ASSERT_TESK_OK(TeskCommit(session));
  TeskCloseSession(session);

  for (size_t i = 0; i < cases.size(); ++i) {
    const VisibleTextCase& c = cases[i];
    const std::string id = "P" + std::to_string(i);
    // The function is checked by itself first, then the same text as it comes through the table,
    // so a failure tells which of the two is at fault.
    EXPECT_EQ(c.shown, TeskVisibleText(c.text)) << c.what;
    ToolRun run = RunTool({"why", id});
    ASSERT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
    ExpectFits(run.out);
    EXPECT_EQ("<" + c.shown + ">", Value(KeyValues(run.out), "family"))
        << c.what;
    // Ill-formed text can't be compared here: its replaced bytes no longer equal c.text.
    if (c.wellFormed) {
      run = RunTool({"why", id, "--json"});
      JsonValue why;
      ASSERT_TRUE(ParseJson(run.out, why)) << run.out;
      EXPECT_EQ("<" + c.text + ">", why["family"].get<std::string>()) << c.what;
    }
  }
}

TEST(TeskJson, StringsAreEscapedAndAlwaysUtf8) {
  struct Case {
    // A std::string and not a C string, because one case starts with a zero byte and gives its
    // length of 4 explicitly.
    std::string value;
    std::string json;
  };
  // The replacement goes by byte and not by sequence: the cut-off pair E2 82 gives two U+FFFD, the
  // three bytes of the surrogate give three. Byte 7F is escaped although JSON would allow it raw,
  // and the slash stays as it is.
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "\"a\\\\b\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"/", "\"/\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 become U+FFFD, one per byte.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong
      {"\xED\xA0\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
  };
  for (const Case& c : cases) {
    std::string out = tesk_tool::JsonText(tesk_tool::JsonString(c.value));
    // JsonText ends the document with a line break, which the expected strings in the table leave
    // out.
    EXPECT_EQ(c.json + "\n", out);
    JsonValue value;
    EXPECT_TRUE(ParseJson(out, value)) << out;
  }
}

TEST(TeskTime, IsoTimesInUtc) {
  struct Case {
    // 64 bits are needed: the last second of the year 9999 is 253402300799, far beyond a 32-bit
    // integer.
    int64_t seconds;
    const char* iso;
  };
  // The cases sit on the edges of the calendar. 951782400 is 11016 whole days of 86400 seconds,
  // the start of 29 February 2000, and 86399 seconds later is still that day. -1 must round down
  // to the day before the epoch, not towards zero. Years 1 to 9999 have a text; one second outside
  // either end gives an empty string.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {1714557600, "2024-05-01T10:00:00Z"},
      {2147483647, "2038-01-19T03:14:07Z"},
      {-2147483647LL - 1, "1901-12-13T20:45:52Z"},
      {4107542400LL, "2100-03-01T00:00:00Z"},  // 2100 is no leap year
      {-62135596800LL, "0001-01-01T00:00:00Z"},
      {253402300799LL, "9999-12-31T23:59:59Z"},
      {253402300800LL, ""},
      {-62135596801LL, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.iso, tesk_tool::TeskIsoTime(c.seconds)) << c.seconds;
}
