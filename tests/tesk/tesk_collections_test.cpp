// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk collections and tesk collection ID: the collections with their times
// and counts, one collection's members, and unknown identifiers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

// Checks how collections are reported from the sample database, in both output forms. The first
// two tests each read the JSON document field by field, then run the same subcommand again for its
// text, where the layout counts as well as the values. The last test turns to names the database
// does not hold, for the why and payloads subcommands too, and expects the same status and a
// single error line from each. Expected counts, order and times are those of the fixture's
// records, so a change to the sample data has to be followed here.
TEST_F(TeskSampleTest, CollectionsShowPayloadTimesAndCounts) {
  JsonValue document = Json({"collections"});
  JsonValue collections = document["collections"];
  ASSERT_EQ(2u, collections.size());
  JsonValue marker = collections[0];
  EXPECT_EQ(kMarker, marker["collection"].get<std::string>());
  EXPECT_EQ(kMarkerPayload, marker["collection_payload"].get<std::string>());
  EXPECT_EQ("2024-05-01T10:00:00Z", marker["created"].get<std::string>());
  EXPECT_EQ("2024-05-01T11:00:00Z", marker["modified"].get<std::string>());
  EXPECT_EQ(2, marker["counts"]["total"].get<int64_t>());
  // A state without members is still listed, with the count 0, so the states add up to the total:
  // 0 + 2 = 2 here and 1 + 2 = 3 for the suite.
  EXPECT_EQ(0, marker["counts"]["by_state"]["0"].get<int64_t>());
  EXPECT_EQ(2, marker["counts"]["by_state"]["2"].get<int64_t>());
  JsonValue suite = collections[1];
  EXPECT_EQ(kSuite, suite["collection"].get<std::string>());
  EXPECT_EQ(kSuitePayload, suite["collection_payload"].get<std::string>());
  // The year 2000 divides by 400 and so is a leap year. A time conversion that took it for a
  // common year could not give February 29, and the day after it is March 1.
  EXPECT_EQ("2000-02-29T00:00:00Z", suite["created"].get<std::string>());
  EXPECT_EQ("2000-03-01T00:00:00Z", suite["modified"].get<std::string>());
  EXPECT_EQ(3, suite["counts"]["total"].get<int64_t>());
  EXPECT_EQ(1, suite["counts"]["by_state"]["0"].get<int64_t>());
  EXPECT_EQ(2, suite["counts"]["by_state"]["2"].get<int64_t>());

  ToolRun run = RunTool({"collections"});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  ExpectFits(run.out);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(6u, lines.size()) << run.out;  // two header lines, two per row
  // The collection payload stands below its collection, in the same column.
  EXPECT_EQ(0u, lines[2].find(std::string(kMarker) + "  "));
  // The whole line is compared, so indentation or trailing blanks would fail.
  EXPECT_EQ(kMarkerPayload, lines[3]);
  EXPECT_NE(std::string::npos,
            lines[2].find("2024-05-01T10:00:00Z  2024-05-01T11:00:00Z"));
  EXPECT_EQ(0u, lines[4].find(std::string(kSuite) + "  "));
  EXPECT_EQ(kSuitePayload, lines[5]);
}

TEST_F(TeskSampleTest, CollectionShowsItsMembers) {
  JsonValue document = Json({"collection", kSuite});
  JsonValue collection = document["collection"];
  EXPECT_EQ(kSuite, collection["collection"].get<std::string>());
  EXPECT_EQ(kSuitePayload, collection["collection_payload"].get<std::string>());
  EXPECT_EQ("2000-02-29T00:00:00Z", collection["created"].get<std::string>());
  EXPECT_EQ(3, collection["counts"]["total"].get<int64_t>());
  JsonValue members = collection["members"];
  ASSERT_EQ(3u, members.size());
  // Oldest membership first.
  EXPECT_EQ(kOld, members[0]["payload"].get<std::string>());
  EXPECT_EQ(2, members[0]["state"].get<int64_t>());
  EXPECT_EQ("2000-02-29T00:00:00Z", members[0]["since"].get<std::string>());
  EXPECT_EQ("1.0", members[0]["version"].get<std::string>());
  EXPECT_EQ(kNew, members[1]["payload"].get<std::string>());
  EXPECT_EQ("sig-viewer-2", members[1]["signature"].get<std::string>());
  EXPECT_EQ(kRival, members[2]["payload"].get<std::string>());
  // This is the one member behind "state 0: 1" in the text below.
  EXPECT_EQ(0, members[2]["state"].get<int64_t>());
  EXPECT_EQ("Other Vendor", members[2]["family"].get<std::string>());

  ToolRun run = RunTool({"collection", kSuite});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  ExpectFits(run.out);
  auto kv = KeyValues(run.out);
  EXPECT_EQ(kSuite, Value(kv, "collection"));
  EXPECT_EQ(kSuitePayload, Value(kv, "collection payload"));
  EXPECT_EQ("2000-03-01T00:00:00Z", Value(kv, "modified"));
  EXPECT_EQ("3 (state 0: 1, state 2: 2)", Value(kv, "members"));
  // The row in one piece: payload, state, since, family. The digit and its six blanks take seven
  // characters, so a change of column width or order shows here.
  EXPECT_NE(std::string::npos,
            run.out.find(std::string(kRival) + "  0      2000-02-29T00:02:00Z"
                                               "  Other Vendor"));
}

TEST_F(TeskSampleTest, UnknownCollectionOrPayloadGivesStatus2) {
  // Where a case has --json it stands last, because the loop looks for it only there.
  const std::vector<std::string> cases[] = {
      {"collection", "no such collection"},
      {"collection", "no such collection", "--json"},
      {"why", kRemoved},  // removed by the command: nothing names it
      {"why", kRemoved, "--json"},
      {"payloads", "--collection", "no such collection"},
      {"payloads", "--collection", "no such collection", "--json"},
      // A quote in a value stays a value.
      {"payloads", "--collection", "x' OR '1'='1", "--state", "2"},
  };
  for (const auto& arguments : cases) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(tesk_tool::kTeskToolNotRecorded, run.status) << Join(arguments);
    EXPECT_EQ(1u, CountLines(run.err)) << run.err;
    // The unknown name follows --collection for payloads, at index 2, and directly follows the
    // subcommand otherwise, at index 1. The error must repeat it unchanged, quotes included: if
    // the last case's value were read as SQL, its '1'='1' would be true and rows could match.
    const std::string& named =
        arguments[0] == "payloads" ? arguments[2] : arguments[1];
    EXPECT_NE(std::string::npos, run.err.find(named)) << run.err;
    if (arguments.back() != "--json") {
      EXPECT_EQ("", run.out) << Join(arguments);
      continue;
    }
    JsonValue failure;
    // With --json the failure is reported twice, as a line on standard error and as an object on
    // standard output. ASSERT ends the test here, since the checks below read the parsed object.
    ASSERT_TRUE(ParseJson(run.out, failure)) << run.out;
    EXPECT_EQ(Path(), failure["database"].get<std::string>());
    EXPECT_NE(std::string::npos,
              failure["error"].get<std::string>().find(named));
  }
}
