// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk payloads: every payload with its collections, and the filters by
// collection and state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "teskdb/teskdb.h"
#include "tests/support/teskassert.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

// The same sample is read twice, as JSON for exact values and as the text table for layout, so a
// failure in only one half points at that output form rather than at the query.
TEST_F(TeskSampleTest, PayloadsListEveryPayloadWithItsCollections) {
  JsonValue document = Json({"payloads"});
  EXPECT_EQ(Path(), document["database"].get<std::string>());
  EXPECT_TRUE(document["filter"]["collection"].is_null());
  EXPECT_TRUE(document["filter"]["state"].is_null());
  // In byte order of their identifiers.
  EXPECT_EQ((std::vector<std::string>{kOld, kNew, kRival, kWriter, kSheets}),
            PayloadIDs(document));

  // The indexes 3 and 2 rest on the identifier order checked just above; a payload added to the
  // sample that sorts earlier would shift both.
  JsonValue writer = document["payloads"][3];
  EXPECT_EQ("Tamrik Office", writer["family"].get<std::string>());
  EXPECT_EQ("Tamrik Writer", writer["name"].get<std::string>());
  EXPECT_EQ("12.0.1", writer["version"].get<std::string>());
  EXPECT_EQ("sig-writer-12", writer["signature"].get<std::string>());
  // Memberships gives one "collection:state:time" string per entry, so comparing the whole vector
  // also proves that the writer is in no second collection.
  EXPECT_EQ(std::vector<std::string>{std::string(kMarker) +
                                     ":2:2024-05-01T10:00:00Z"},
            Memberships(writer["collections"]));
  JsonValue rival = document["payloads"][2];
  EXPECT_EQ("Writer Clone", rival["name"].get<std::string>());
  EXPECT_EQ(
      std::vector<std::string>{std::string(kSuite) + ":0:2000-02-29T00:02:00Z"},
      Memberships(rival["collections"]));

  ToolRun run = RunTool({"payloads"});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
  ExpectFits(run.out);
  std::vector<std::string> lines = Lines(run.out);
  // Four header lines and five blocks of four make 24. The writer is the fourth payload, so its
  // block starts at index 4 + 3 * 4 = 16 and at + 3 is 19, still inside the vector.
  ASSERT_EQ(4u + 5u * 4u, lines.size()) << run.out;  // header, 4 per payload
  EXPECT_EQ(0u, lines[0].find("PAYLOAD"));
  // The writer's block: its identifier, the four product texts one above the
  // other, its collection and state on the first line.
  auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(kWriter) == 0;
  });
  ASSERT_NE(lines.end(), at) << run.out;
  EXPECT_NE(std::string::npos, at->find("Tamrik Office"));
  // The match needs exactly two spaces between the collection and its state, so it also fails if
  // the gap between those columns widens.
  EXPECT_NE(std::string::npos, at->find(std::string(kMarker) + "  2"));
  EXPECT_NE(std::string::npos, (at + 1)->find("Tamrik Writer"));
  EXPECT_NE(std::string::npos, (at + 2)->find("12.0.1"));
  EXPECT_NE(std::string::npos, (at + 3)->find("sig-writer-12"));
}

// The two filters narrow together: kSuite alone gives three payloads, state 2 leaves kOld and kNew
// of them, and state 0 leaves kRival.
TEST_F(TeskSampleTest, PayloadsFilterByCollectionAndState) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> payloads;
  };
  const Case cases[] = {
      {{"--collection", kSuite}, {kOld, kNew, kRival}},
      {{"--collection", kSuite, "--state", "2"}, {kOld, kNew}},
      {{"--collection", kSuite, "--state", "0"}, {kRival}},
      {{"--state", "0"}, {kRival}},
      {{"--state", "2"}, {kOld, kNew, kWriter, kSheets}},
      {{"--collection", kMarker}, {kWriter, kSheets}},
      {{"--collection", kMarker, "--state", "0"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"payloads"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    JsonValue document = Json(arguments);
    EXPECT_EQ(c.payloads, PayloadIDs(document)) << Join(arguments);
    // This looks only at the second word, so a case that filters by collection must put
    // --collection first. For "payloads --state 0" it is false, and the filter's collection must
    // then be null.
    bool hasCollection = arguments.size() > 2 && arguments[1] == "--collection";
    EXPECT_EQ(hasCollection, !document["filter"]["collection"].is_null());

    ToolRun run = RunTool(arguments);
    EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << Join(arguments);
    // A filter that matches nothing is still a success: the status stays kTeskToolOk and one
    // sentence replaces the table.
    if (c.payloads.empty()) {
      EXPECT_EQ("no payloads\n", run.out) << Join(arguments);
    } else {
      ExpectFits(run.out);
      for (const std::string& id : c.payloads) {
        // The newline before and the two spaces after tie the match to a whole identifier at the
        // start of a line. Payloads that should be absent are caught by the JSON comparison above,
        // not here.
        EXPECT_NE(std::string::npos, run.out.find("\n" + id + "  "))
            << Join(arguments);
      }
    }
  }
}

// A payload in several collections shows all of them, with their states,
// one line each, whichever collection the filter named.
TEST_F(TeskSampleTest, PayloadsShowEveryCollectionOfAPayload) {
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  // kOld is already in kSuite, so these two additions bring it to three memberships.
  for (const char* collection : {"extra", "more"}) {
    ASSERT_TESK_OK(TeskAddCollection(session, collection, "{EXTRA}"));
    ASSERT_TESK_OK(TeskAddPayloadToCollection(
        session, collection, kOld, "Tamrik Tools", "Tamrik Viewer", "1.0",
        "sig-viewer-1", nullptr, nullptr));
  }
  // The commit has to come before the updates and the tool runs below, which could not see
  // uncommitted rows from connections of their own.
  ASSERT_TESK_OK(TeskCommit(session));
  TeskCloseSession(session);
  // Fixed times make the expected strings constant and set the order of the memberships:
  // 2000000000 is 2033-05-18T03:33:20Z and 2100000000 is 2036-07-18T13:20:00Z, both after kSuite's
  // in 2000.
  ASSERT_TRUE(ExecOnDatabase(
      "UPDATE vorn_collection_payload SET tsInstalled = 2000000000 WHERE "
      "collectionID = 'extra'"));
  ASSERT_TRUE(ExecOnDatabase(
      "UPDATE vorn_collection_payload SET tsInstalled = 2100000000 WHERE "
      "collectionID = 'more'"));

  // The filter picks the payload, not the memberships shown: "more" selects kOld alone, yet all
  // three of its collections are expected.
  JsonValue document = Json({"payloads", "--collection", "more"});
  ASSERT_EQ(std::vector<std::string>{kOld}, PayloadIDs(document));
  EXPECT_EQ((std::vector<std::string>{
                std::string(kSuite) + ":2:2000-02-29T00:00:00Z",
                "extra:0:2033-05-18T03:33:20Z", "more:0:2036-07-18T13:20:00Z"}),
            Memberships(document["payloads"][0]["collections"]));

  ToolRun run = RunTool({"payloads", "--collection", "more"});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(8u, lines.size()) << run.out;
  // Each collection at the COLLECTION column, its state at the STATE column.
  size_t collectionColumn = lines[0].find("COLLECTION");
  size_t stateColumn = lines[0].find("STATE");
  const char* const expected[][2] = {
      {kSuite, "2"}, {"extra", "0"}, {"more", "0"}};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& line = lines[4 + i];
    EXPECT_EQ(collectionColumn, line.find(expected[i][0])) << line;
    // The rest of the line from the STATE column must equal the state, so a trailing space or a
    // further column would fail here.
    EXPECT_EQ(expected[i][1], line.substr(stateColumn)) << line;
  }
}
