// The tesk tool on databases made by the commands and the library: what each
// subcommand reports, as tables and as JSON; the refusals and their statuses;
// and that reading changes nothing.
#include "tools/tesk/tesk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/support/dbfixture.h"
#include "tests/support/testenv.h"
#include "tests/support/visibletext.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/render.h"
#include "tools/tesk/table.h"

namespace {

std::vector<std::string> Strings(JsonValue array) {
  std::vector<std::string> strings;
  for (JsonValue item : array) strings.push_back(item.get<std::string>());
  return strings;
}

// "collection:state:since" of each membership object of a JSON array.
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

// "kind type payload" of each constraint object.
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

std::vector<std::string> PayloadIDs(JsonValue document) {
  std::vector<std::string> ids;
  for (JsonValue item : document["payloads"]) {
    ids.push_back(item["payload"].get<std::string>());
  }
  return ids;
}

std::string Value(const std::vector<std::pair<std::string, std::string>>& kv,
                  const std::string& key) {
  for (const auto& pair : kv) {
    if (pair.first == key) return pair.second;
  }
  return "(no " + key + ")";
}

size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string Join(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += word + " ";
  return joined;
}

// What a failed subcommand writes to standard output: nothing, or with
// --json one object with the reason (status writes what it found).
void ExpectFailureOutput(const std::vector<std::string>& arguments,
                         const ToolRun& run) {
  bool json = std::find(arguments.begin(), arguments.end(), "--json") !=
              arguments.end();
  if (!json) {
    if (arguments[0] != "status") {
      EXPECT_EQ("", run.out) << Join(arguments);
    }
    return;
  }
  JsonValue failure;
  ASSERT_TRUE(ParseJson(run.out, failure)) << Join(arguments) << run.out;
  ASSERT_TRUE(failure.is_object());
  EXPECT_TRUE(failure["error"].is_string()) << Join(arguments) << run.out;
  EXPECT_FALSE(failure["database"].is_null()) << Join(arguments);
}

}  // namespace

// ---------------------------------------------------------------------------
// JSON members

// The member names of a JSON object, in the order of the document.
std::vector<std::string> MemberNames(const JsonValue& object) {
  std::vector<std::string> names;
  for (const auto& member : object.items()) names.push_back(member.key());
  return names;
}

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
        "usable", "integrity_check", "missing_indexes", "counts"}},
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
      {{"verify"}, "", {"database", "findings"}},
  };
  for (const Case& c : cases) {
    JsonValue document = Json(c.arguments);
    JsonValue object = c.member.empty() ? document : document[c.member];
    if (object.is_array()) object = object[0];
    EXPECT_EQ(c.names, MemberNames(object))
        << c.arguments[0] << " " << c.member;
  }
}

// ---------------------------------------------------------------------------
// status

TEST_F(TeskSampleTest, StatusReportsVersionsHealthAndCounts) {
  JsonValue status = Json({"status"});
  EXPECT_EQ(Path(), status["database"].get<std::string>());
  EXPECT_TRUE(status["exists"].get<bool>());
  EXPECT_EQ(3, status["schema_version"].get<int64_t>());
  EXPECT_EQ(1, status["schema_compatibility_version"].get<int64_t>());
  EXPECT_TRUE(status["usable"].get<bool>());
  EXPECT_EQ(std::vector<std::string>{"ok"}, Strings(status["integrity_check"]));
  JsonValue counts = status["counts"];
  EXPECT_EQ(5, counts["payloads"].get<int64_t>());  // the removed one is gone
  EXPECT_EQ(2, counts["collections"].get<int64_t>());
  EXPECT_EQ(5, counts["memberships"]["total"].get<int64_t>());
  EXPECT_EQ(1, counts["memberships"]["by_state"]["0"].get<int64_t>());
  EXPECT_EQ(4, counts["memberships"]["by_state"]["2"].get<int64_t>());
  EXPECT_EQ(3, counts["constraints"]["total"].get<int64_t>());
  EXPECT_EQ(2, counts["constraints"]["by_type"]["0"].get<int64_t>());
  EXPECT_EQ(1, counts["constraints"]["by_type"]["1"].get<int64_t>());
  EXPECT_EQ(1, counts["upgrades"].get<int64_t>());

  ToolRun run = RunTool({"status"});
  ASSERT_EQ(kTeskToolOk, run.status) << run.err;
  EXPECT_EQ("", run.err);
  ExpectFits(run.out);
  auto kv = KeyValues(run.out);
  EXPECT_EQ(Path(), Value(kv, "database"));
  EXPECT_EQ("yes", Value(kv, "exists"));
  EXPECT_EQ("3", Value(kv, "schema_version"));
  EXPECT_EQ("1", Value(kv, "schema_compatibility_version"));
  EXPECT_EQ("yes", Value(kv, "usable"));
  EXPECT_EQ("ok", Value(kv, "integrity_check"));
  EXPECT_EQ("5", Value(kv, "payloads"));
  EXPECT_EQ("2", Value(kv, "collections"));
  EXPECT_EQ("5 (state 0: 1, state 2: 4)", Value(kv, "memberships"));
  EXPECT_EQ("3 (conflict: 2, upgrade: 1)", Value(kv, "constraints"));
  EXPECT_EQ("1", Value(kv, "upgrade rows"));
}

// ---------------------------------------------------------------------------
// payloads

TEST_F(TeskSampleTest, PayloadsListEveryPayloadWithItsCollections) {
  JsonValue document = Json({"payloads"});
  EXPECT_EQ(Path(), document["database"].get<std::string>());
  EXPECT_TRUE(document["filter"]["collection"].is_null());
  EXPECT_TRUE(document["filter"]["state"].is_null());
  // In byte order of their identifiers.
  EXPECT_EQ((std::vector<std::string>{kOld, kNew, kRival, kWriter, kSheets}),
            PayloadIDs(document));

  JsonValue writer = document["payloads"][3];
  EXPECT_EQ("Tamrik Office", writer["family"].get<std::string>());
  EXPECT_EQ("Tamrik Writer", writer["name"].get<std::string>());
  EXPECT_EQ("12.0.1", writer["version"].get<std::string>());
  EXPECT_EQ("sig-writer-12", writer["signature"].get<std::string>());
  EXPECT_EQ(std::vector<std::string>{std::string(kMarker) +
                                     ":2:2024-05-01T10:00:00Z"},
            Memberships(writer["collections"]));
  JsonValue rival = document["payloads"][2];
  EXPECT_EQ("Writer Clone", rival["name"].get<std::string>());
  EXPECT_EQ(
      std::vector<std::string>{std::string(kSuite) + ":0:2000-02-29T00:02:00Z"},
      Memberships(rival["collections"]));

  ToolRun run = RunTool({"payloads"});
  ASSERT_EQ(kTeskToolOk, run.status) << run.err;
  ExpectFits(run.out);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(4u + 5u * 4u, lines.size()) << run.out;  // header, 4 per payload
  EXPECT_EQ(0u, lines[0].find("PAYLOAD"));
  // The writer's block: its identifier, the four product texts one above the
  // other, its collection and state on the first line.
  auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(kWriter) == 0;
  });
  ASSERT_NE(lines.end(), at) << run.out;
  EXPECT_NE(std::string::npos, at->find("Tamrik Office"));
  EXPECT_NE(std::string::npos, at->find(std::string(kMarker) + "  2"));
  EXPECT_NE(std::string::npos, (at + 1)->find("Tamrik Writer"));
  EXPECT_NE(std::string::npos, (at + 2)->find("12.0.1"));
  EXPECT_NE(std::string::npos, (at + 3)->find("sig-writer-12"));
}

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
    bool hasCollection = arguments.size() > 2 && arguments[1] == "--collection";
    EXPECT_EQ(hasCollection, !document["filter"]["collection"].is_null());

    ToolRun run = RunTool(arguments);
    EXPECT_EQ(kTeskToolOk, run.status) << Join(arguments);
    if (c.payloads.empty()) {
      EXPECT_EQ("no payloads\n", run.out) << Join(arguments);
    } else {
      ExpectFits(run.out);
      for (const std::string& id : c.payloads) {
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
  ASSERT_EQ(TESK_OK, TeskOpenSession(&session, false));
  for (const char* collection : {"extra", "more"}) {
    ASSERT_EQ(TESK_OK, TeskAddCollection(session, collection, "{EXTRA}"));
    ASSERT_EQ(TESK_OK,
              TeskAddPayloadToCollection(session, collection, kOld,
                                         "Tamrik Tools", "Tamrik Viewer", "1.0",
                                         "sig-viewer-1", nullptr, nullptr));
  }
  ASSERT_EQ(TESK_OK, TeskCommit(session));
  TeskCloseSession(session);
  ASSERT_TRUE(ExecOnDatabase(
      "UPDATE vorn_collection_payload SET tsInstalled = 2000000000 WHERE "
      "collectionID = 'extra'"));
  ASSERT_TRUE(ExecOnDatabase(
      "UPDATE vorn_collection_payload SET tsInstalled = 2100000000 WHERE "
      "collectionID = 'more'"));

  JsonValue document = Json({"payloads", "--collection", "more"});
  ASSERT_EQ(std::vector<std::string>{kOld}, PayloadIDs(document));
  EXPECT_EQ((std::vector<std::string>{
                std::string(kSuite) + ":2:2000-02-29T00:00:00Z",
                "extra:0:2033-05-18T03:33:20Z", "more:0:2036-07-18T13:20:00Z"}),
            Memberships(document["payloads"][0]["collections"]));

  ToolRun run = RunTool({"payloads", "--collection", "more"});
  ASSERT_EQ(kTeskToolOk, run.status);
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
    EXPECT_EQ(expected[i][1], line.substr(stateColumn)) << line;
  }
}

// ---------------------------------------------------------------------------
// collections, collection ID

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
  EXPECT_EQ(0, marker["counts"]["by_state"]["0"].get<int64_t>());
  EXPECT_EQ(2, marker["counts"]["by_state"]["2"].get<int64_t>());
  JsonValue suite = collections[1];
  EXPECT_EQ(kSuite, suite["collection"].get<std::string>());
  EXPECT_EQ(kSuitePayload, suite["collection_payload"].get<std::string>());
  EXPECT_EQ("2000-02-29T00:00:00Z", suite["created"].get<std::string>());
  EXPECT_EQ("2000-03-01T00:00:00Z", suite["modified"].get<std::string>());
  EXPECT_EQ(3, suite["counts"]["total"].get<int64_t>());
  EXPECT_EQ(1, suite["counts"]["by_state"]["0"].get<int64_t>());
  EXPECT_EQ(2, suite["counts"]["by_state"]["2"].get<int64_t>());

  ToolRun run = RunTool({"collections"});
  ASSERT_EQ(kTeskToolOk, run.status) << run.err;
  ExpectFits(run.out);
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(6u, lines.size()) << run.out;  // two header lines, two per row
  // The collection payload stands below its collection, in the same column.
  EXPECT_EQ(0u, lines[2].find(std::string(kMarker) + "  "));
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
  EXPECT_EQ(0, members[2]["state"].get<int64_t>());
  EXPECT_EQ("Other Vendor", members[2]["family"].get<std::string>());

  ToolRun run = RunTool({"collection", kSuite});
  ASSERT_EQ(kTeskToolOk, run.status) << run.err;
  ExpectFits(run.out);
  auto kv = KeyValues(run.out);
  EXPECT_EQ(kSuite, Value(kv, "collection"));
  EXPECT_EQ(kSuitePayload, Value(kv, "collection payload"));
  EXPECT_EQ("2000-03-01T00:00:00Z", Value(kv, "modified"));
  EXPECT_EQ("3 (state 0: 1, state 2: 2)", Value(kv, "members"));
  EXPECT_NE(std::string::npos,
            run.out.find(std::string(kRival) + "  0      2000-02-29T00:02:00Z"
                                               "  Other Vendor"));
}

TEST_F(TeskSampleTest, UnknownCollectionOrPayloadGivesStatus2) {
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
    EXPECT_EQ(kTeskToolNotRecorded, run.status) << Join(arguments);
    EXPECT_EQ(1u, CountLines(run.err)) << run.err;
    const std::string& named =
        arguments[0] == "payloads" ? arguments[2] : arguments[1];
    EXPECT_NE(std::string::npos, run.err.find(named)) << run.err;
    if (arguments.back() != "--json") {
      EXPECT_EQ("", run.out) << Join(arguments);
      continue;
    }
    JsonValue failure;
    ASSERT_TRUE(ParseJson(run.out, failure)) << run.out;
    EXPECT_EQ(Path(), failure["database"].get<std::string>());
    EXPECT_NE(std::string::npos,
              failure["error"].get<std::string>().find(named));
  }
}

// ---------------------------------------------------------------------------
// upgrades, why

TEST_F(TeskSampleTest, UpgradesListOriginalToUpgrade) {
  JsonValue document = Json({"upgrades"});
  EXPECT_EQ(std::vector<std::string>{std::string(kOld) + " -> " + kNew},
            Upgrades(document["upgrades"]));

  ToolRun run = RunTool({"upgrades"});
  ASSERT_EQ(kTeskToolOk, run.status);
  ExpectFits(run.out);
  EXPECT_EQ(
      (std::vector<std::string>{"ORIGINAL" + std::string(36, ' ') + "UPGRADE",
                                std::string(kOld) + "  ->  " + kNew}),
      Lines(run.out));
}

TEST_F(TeskSampleTest, WhyExplainsAPayload) {
  struct Case {
    const char* payload;
    bool recorded;
    std::vector<std::string> collections;
    std::vector<std::string> declares;
    std::vector<std::string> namedBy;
    std::vector<std::string> upgrades;
  };
  const std::string old = kOld, upgraded = kNew;
  const Case cases[] = {
      {kWriter,
       true,
       {std::string(kMarker) + ":2:2024-05-01T10:00:00Z"},
       {},
       {std::string("conflict 0 ") + kRival},
       {}},
      {kRival,
       true,
       {std::string(kSuite) + ":0:2000-02-29T00:02:00Z"},
       {std::string("conflict 0 ") + kWriter,
        std::string("conflict 0 ") + kGhost},
       {},
       {}},
      {kOld,
       true,
       {std::string(kSuite) + ":2:2000-02-29T00:00:00Z"},
       {},
       {std::string("upgrade 1 ") + kNew},
       {old + " -> " + upgraded}},
      {kNew,
       true,
       {std::string(kSuite) + ":2:2000-02-29T00:01:00Z"},
       {std::string("upgrade 1 ") + kOld},
       {},
       {old + " -> " + upgraded}},
      // Named by a constraint only: no payload row, but not unknown.
      {kGhost, false, {}, {}, {std::string("conflict 0 ") + kRival}, {}},
  };
  for (const Case& c : cases) {
    JsonValue why = Json({"why", c.payload});
    EXPECT_EQ(c.payload, why["payload"].get<std::string>());
    EXPECT_EQ(c.recorded, why["recorded"].get<bool>()) << c.payload;
    EXPECT_EQ(c.recorded, !why["family"].is_null()) << c.payload;
    EXPECT_EQ(c.collections, Memberships(why["collections"])) << c.payload;
    EXPECT_EQ(c.declares, Constraints(why["declares"])) << c.payload;
    EXPECT_EQ(c.namedBy, Constraints(why["named_by"])) << c.payload;
    EXPECT_EQ(c.upgrades, Upgrades(why["upgrades"])) << c.payload;
    EXPECT_EQ(0u, why["collection_payload_of"].size());

    ToolRun run = RunTool({"why", c.payload});
    EXPECT_EQ(kTeskToolOk, run.status) << run.err;
    ExpectFits(run.out);
    EXPECT_EQ(c.payload, Value(KeyValues(run.out), "payload"));
    if (!c.upgrades.empty()) {
      EXPECT_NE(std::string::npos, run.out.find(old + "  ->  " + upgraded));
    }
  }

  // A collection payload is explained as such.
  JsonValue suitePayload = Json({"why", kSuitePayload});
  EXPECT_FALSE(suitePayload["recorded"].get<bool>());
  EXPECT_EQ(std::vector<std::string>{kSuite},
            Strings(suitePayload["collection_payload_of"]));
}

// ---------------------------------------------------------------------------
// Identifiers of any length and any text

TEST(TeskTool, LongIdentifiersWrapButAreNeverCut) {
  TestCommonFolder common;
  std::string payload = "{";
  for (int i = 0; i < 15; ++i) payload += "PAYLOAD" + std::to_string(i) + "-";
  payload += "END}";
  std::string collection;
  for (int i = 0; i < 12; ++i) collection += "collection" + std::to_string(i);
  std::string collectionPayload = "{" + collection + "-PAYLOAD}";
  std::string family =
      "A family name that is long enough to need more than one line of its "
      "column";

  TeskSession* session = nullptr;
  ASSERT_EQ(TESK_OK, TeskOpenSession(&session, false));
  ASSERT_EQ(TESK_OK, TeskAddCollection(session, collection.c_str(),
                                       collectionPayload.c_str()));
  ASSERT_EQ(TESK_OK,
            TeskAddPayloadToCollection(session, collection.c_str(),
                                       payload.c_str(), family.c_str(), "Name",
                                       "1.0", "sig", nullptr, nullptr));
  ASSERT_EQ(TESK_OK, TeskSetPayloadInstallState(session, collection.c_str(),
                                                payload.c_str(), 2));
  ASSERT_EQ(TESK_OK, TeskCommit(session));
  TeskCloseSession(session);

  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> identifiers;
  };
  const Case cases[] = {
      {{"payloads"}, {payload, collection}},
      {{"collections"}, {collection, collectionPayload}},
      {{"collection", collection}, {collection, collectionPayload, payload}},
      {{"why", payload}, {payload, collection}},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.arguments);
    ASSERT_EQ(kTeskToolOk, run.status) << run.err;
    ExpectFits(run.out);
    for (const std::string& id : c.identifiers) {
      EXPECT_EQ(id, ReadWrappedCell(run.out, id, 12)) << c.arguments[0] << "\n"
                                                      << run.out;
    }
  }
  // The family's words wrap at blanks, whole.
  ToolRun run = RunTool({"payloads"});
  EXPECT_NE(std::string::npos, run.out.find("A family"));
  EXPECT_EQ(std::string::npos, run.out.find("fami\n")) << run.out;
}

TEST(TeskTool, IdentifiersWithAnyTextComeOutExactlyInJson) {
  TestCommonFolder common;
  // Quotes, a backslash, control characters, several scripts, and SQL.
  const std::string payload =
      "Q\"uote\\back\nline\ttab\x01\x1f\x7f Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x98\x83 \xF0\x9D\x84\x9E x'); DROP TABLE vorn_payload; --";
  const std::string collection = "it's \"the\" collection";
  TeskSession* session = nullptr;
  ASSERT_EQ(TESK_OK, TeskOpenSession(&session, false));
  ASSERT_EQ(TESK_OK, TeskAddCollection(session, collection.c_str(), "{P}"));
  ASSERT_EQ(TESK_OK,
            TeskAddPayloadToCollection(session, collection.c_str(),
                                       payload.c_str(), "Fam\"ily", "N\\ame",
                                       "1.0", "sig\n", nullptr, nullptr));
  ASSERT_EQ(TESK_OK, TeskCommit(session));
  TeskCloseSession(session);

  ToolRun run = RunTool({"payloads", "--json", "--collection", collection});
  ASSERT_EQ(kTeskToolOk, run.status) << run.err;
  JsonValue document;
  ASSERT_TRUE(ParseJson(run.out, document)) << run.out;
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
  ASSERT_EQ(kTeskToolOk, run.status) << run.err;
  JsonValue why;
  ASSERT_TRUE(ParseJson(run.out, why)) << run.out;
  EXPECT_TRUE(why["recorded"].get<bool>());
  run = RunTool({"why", payload});
  ASSERT_EQ(kTeskToolOk, run.status);
  ExpectFits(run.out);
  EXPECT_EQ(TeskVisibleText(payload), Value(KeyValues(run.out), "payload"));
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
  ASSERT_EQ(TESK_OK, TeskOpenSession(&session, false));
  ASSERT_EQ(TESK_OK, TeskAddCollection(session, "texts", "{T}"));
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string family = "<" + cases[i].text + ">";
    ASSERT_EQ(TESK_OK, TeskAddPayloadToCollection(
                           session, "texts", ("P" + std::to_string(i)).c_str(),
                           family.c_str(), "N", "1.0", "s", nullptr, nullptr))
        << cases[i].what;
  }
  ASSERT_EQ(TESK_OK, TeskCommit(session));
  TeskCloseSession(session);

  for (size_t i = 0; i < cases.size(); ++i) {
    const VisibleTextCase& c = cases[i];
    const std::string id = "P" + std::to_string(i);
    EXPECT_EQ(c.shown, TeskVisibleText(c.text)) << c.what;
    ToolRun run = RunTool({"why", id});
    ASSERT_EQ(kTeskToolOk, run.status) << run.err;
    ExpectFits(run.out);
    EXPECT_EQ("<" + c.shown + ">", Value(KeyValues(run.out), "family"))
        << c.what;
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
    std::string value;
    std::string json;
  };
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
    EXPECT_EQ(c.json + "\n", out);
    JsonValue value;
    EXPECT_TRUE(ParseJson(out, value)) << out;
  }
}

TEST(TeskTime, IsoTimesInUtc) {
  struct Case {
    int64_t seconds;
    const char* iso;
  };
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
    EXPECT_EQ(c.iso, TeskIsoTime(c.seconds)) << c.seconds;
}

TEST(TeskTable, TextShrinksBeforeIdentifiersAndNothingIsLost) {
  TeskTable table;
  table.kinds = {TeskColumnKind::kIdentifier, TeskColumnKind::kText,
                 TeskColumnKind::kIdentifier, TeskColumnKind::kFixed};
  table.header = {{"ID", "TEXT", "OTHER", "N"}};
  table.rows = {{std::string(38, 'a'), std::string(30, 'x') + " words here",
                 std::string(31, 'b'), "12345"}};
  std::vector<size_t> widths = TeskLayoutTable(table, 100);
  EXPECT_EQ((std::vector<size_t>{38, 100 - 38 - 31 - 5 - 6, 31, 5}), widths);

  // Too wide even with text at its least: identifiers give way, fixed
  // columns never.
  table.rows[0][0] = std::string(90, 'a');
  widths = TeskLayoutTable(table, 100);
  EXPECT_EQ(100u, widths[0] + widths[1] + widths[2] + widths[3] + 6);
  EXPECT_EQ(9u, widths[1]);
  EXPECT_EQ(5u, widths[3]);
  std::string rendered = TeskRenderTable(table, 100);
  ExpectFits(rendered);
  EXPECT_EQ(table.rows[0][0], ReadWrappedCell(rendered, table.rows[0][0], 10));
  EXPECT_EQ(table.rows[0][2], ReadWrappedCell(rendered, table.rows[0][2], 10));
}

TEST(TeskTable, CellsWrapAtBlanksOrMarksInTextAnywhereInIdentifiers) {
  struct Case {
    std::string text;
    size_t width;
    TeskColumnKind kind;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Tamrik Office Suite",
       10,
       TeskColumnKind::kText,
       {"Tamrik", "Office", "Suite"}},
      {"Tamrik Office", 6, TeskColumnKind::kText, {"Tamrik", "Office"}},
      {"sig-writer-12", 9, TeskColumnKind::kText, {"sig-", "writer-12"}},
      {"abcdefghij", 4, TeskColumnKind::kText, {"abcd", "efgh", "ij"}},
      {"ab cd", 5, TeskColumnKind::kText, {"ab cd"}},
      {"{ABCD-EFGH}", 4, TeskColumnKind::kIdentifier, {"{ABC", "D-EF", "GH}"}},
      {"a b c", 2, TeskColumnKind::kIdentifier, {"a ", "b ", "c"}},
      // Identifiers and prose in them break at blanks too, the blank kept;
      // only a word longer than the column is cut.
      {"needs a newer library (this one reads up to 3)",
       34,
       TeskColumnKind::kIdentifier,
       {"needs a newer library (this one ", "reads up to 3)"}},
      {"ab abcdefghij",
       5,
       TeskColumnKind::kIdentifier,
       {"ab ", "abcde", "fghij"}},
      {"{ABCD-EFGH} x",
       6,
       TeskColumnKind::kIdentifier,
       {"{ABCD-", "EFGH} ", "x"}},
      {"the collection abcdefghijklmnop",
       10,
       TeskColumnKind::kText,
       {"the", "collection", "abcdefghij", "klmnop"}},
      // Characters, not bytes.
      {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\xB6",
       4,
       TeskColumnKind::kIdentifier,
       {"\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4", "\xC3\xB6"}},
      {"", 3, TeskColumnKind::kIdentifier, {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lines, TeskWrapCell(c.text, c.width, c.kind)) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Refusals

TEST(TeskTool, MissingDatabaseGivesStatus1AndCreatesNothing) {
  TestCommonFolder common;
  for (const auto& arguments : EverySubcommand()) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(kTeskToolFailed, run.status) << Join(arguments);
    EXPECT_EQ(1u, CountLines(run.err)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(common.DatabasePath()))
        << run.err;
    EXPECT_FALSE(PathExists(common.TamrikFolder())) << Join(arguments);
    ExpectFailureOutput(arguments, run);
  }
  JsonValue status;
  ToolRun run = RunTool({"status", "--json"});
  ASSERT_TRUE(ParseJson(run.out, status)) << run.out;
  EXPECT_EQ(common.DatabasePath(), status["database"].get<std::string>());
  EXPECT_FALSE(status["exists"].get<bool>());
  EXPECT_FALSE(status["usable"].get<bool>());
  EXPECT_TRUE(status["schema_version"].is_null());
  EXPECT_TRUE(status["counts"].is_null());

  // A copy named with --db whose folder does not exist either.
  TestScratchFolder scratch;
  std::string folder, path;
  ASSERT_TRUE(JoinPath(scratch.Path(), "missing", folder));
  ASSERT_TRUE(JoinPath(folder, "tesk.db", path));
  run = RunTool({"--db", path, "payloads"});
  EXPECT_EQ(kTeskToolFailed, run.status);
  EXPECT_FALSE(PathExists(folder));
}

TEST(TeskTool, UnreadableDatabasesGiveStatus1AndAReason) {
  struct Case {
    const char* name;
    std::function<bool(const TestCommonFolder&)> make;
    const char* reason;
  };
  auto writeFile = [](const TestCommonFolder& common,
                      const std::string& bytes) {
    return CreateFolderTree(common.TeskFolder()) == TESK_OK &&
           WriteFileBytes(common.DatabasePath(), bytes);
  };
  auto withDatabase = [](const TestCommonFolder& common, const char* sql) {
    PcdDatabase database(common.TeskFolder(), "tesk.db", kTeskSchemaVersions,
                         false, true, false, 6 /* read-write, create */);
    return database.openStatus == TESK_OK && PcdExec(&database, sql) == TESK_OK;
  };
  std::string noise;
  unsigned state = 12345;
  for (int i = 0; i < 8192; ++i) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>(state >> 24);
  }
  const Case cases[] = {
      {"newer compatibility version",
       [](const TestCommonFolder&) {
         return BuildSampleDatabase() &&
                ExecOnDatabase(
                    "UPDATE pcd_meta SET value = 4 WHERE key = "
                    "'schema_compatibility_version'");
       },
       "schema_compatibility_version 4"},
      {"random bytes",
       [&](const TestCommonFolder& common) { return writeFile(common, noise); },
       "not a database file"},
      {"empty file",
       [&](const TestCommonFolder& common) { return writeFile(common, ""); },
       "no pcd_meta"},
      {"foreign SQLite file",
       [&](const TestCommonFolder& common) {
         return withDatabase(common, "CREATE TABLE other ( x TEXT );");
       },
       "no pcd_meta"},
      {"no compatibility version",
       [](const TestCommonFolder&) {
         return BuildSampleDatabase() && ExecOnDatabase(
                                             "DELETE FROM pcd_meta WHERE key = "
                                             "'schema_compatibility_version'");
       },
       "no schema_compatibility_version"},
      {"folder named tesk.db",
       [](const TestCommonFolder& common) {
         return MakeDatabaseFolder(common.DatabasePath());
       },
       "not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCommonFolder common;
    ASSERT_TRUE(c.make(common));
    bool isFile = IsExistingFile(common.DatabasePath());
    std::string before = isFile ? ReadFileBytes(common.DatabasePath()) : "";
    for (const auto& arguments : EverySubcommand()) {
      ToolRun run = RunTool(arguments);
      EXPECT_EQ(kTeskToolFailed, run.status) << Join(arguments);
      EXPECT_EQ(1u, CountLines(run.err)) << run.err;
      EXPECT_NE(std::string::npos, run.err.find(c.reason)) << run.err;
      ExpectFailureOutput(arguments, run);
    }
    if (isFile) {
      EXPECT_EQ(before, ReadFileBytes(common.DatabasePath()));
    } else {
      EXPECT_TRUE(IsDirectory(common.DatabasePath()));
    }
  }
}

TEST(TeskTool, StatusOfANewerDatabaseShowsWhatItRead) {
  TestCommonFolder common;
  ASSERT_TRUE(BuildSampleDatabase());
  ASSERT_TRUE(
      ExecOnDatabase("UPDATE pcd_meta SET value = 4 WHERE key = "
                     "'schema_compatibility_version'"));
  ToolRun run = RunTool({"status", "--json"});
  EXPECT_EQ(kTeskToolFailed, run.status);
  JsonValue status;
  ASSERT_TRUE(ParseJson(run.out, status)) << run.out;
  EXPECT_TRUE(status["exists"].get<bool>());
  EXPECT_EQ(3, status["schema_version"].get<int64_t>());
  EXPECT_EQ(4, status["schema_compatibility_version"].get<int64_t>());
  EXPECT_FALSE(status["usable"].get<bool>());
  EXPECT_EQ(std::vector<std::string>{"ok"}, Strings(status["integrity_check"]));
  EXPECT_TRUE(status["counts"].is_null());
}

TEST(TeskTool, UsageErrorsGiveStatus64) {
  TestCommonFolder common;
  const std::vector<std::string> cases[] = {
      {},
      {"--json"},
      {"frobnicate"},
      {"status", "extra"},
      {"payloads", "--state", "1"},
      {"payloads", "--state", "two"},
      {"payloads", "--state"},
      {"payloads", "--collection"},
      {"status", "--collection", "x"},
      {"collections", "--state", "2"},
      {"collection"},
      {"collection", "a", "b"},
      {"why"},
      {"--db"},
      {"--db", "", "status"},
      {"--db=", "status"},
      {"status", "--verbose"},
      {"status", "--tsv"},
      {"payloads", "--tsv", "--json"},
      {"payloads", "--state=1"},
  };
  for (const auto& arguments : cases) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(kTeskToolUsage, run.status) << Join(arguments);
    // One line that names the problem and points at --help.
    EXPECT_EQ(1u, CountLines(run.err)) << run.err;
    EXPECT_EQ(0u, run.err.find("tesk: ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("tesk --help")) << run.err;
    if (std::find(arguments.begin(), arguments.end(), "--json") !=
        arguments.end()) {
      // The problem, as an object, before any path is formed.
      JsonValue failure;
      ASSERT_TRUE(ParseJson(run.out, failure)) << run.out;
      EXPECT_TRUE(failure["database"].is_null());
      EXPECT_NE(std::string::npos,
                run.err.find(failure["error"].get<std::string>()));
    } else {
      EXPECT_EQ("", run.out) << Join(arguments);
    }
  }
  EXPECT_NE(
      std::string::npos,
      RunTool({"status", "--verbose"}).err.find("unknown option --verbose"));
  EXPECT_FALSE(PathExists(common.TamrikFolder()));

  // After "--" a word that begins with "-" is an operand.
  ASSERT_TRUE(BuildSampleDatabase());
  ToolRun dash = RunTool({"why", "--", "-x"});
  EXPECT_EQ(kTeskToolNotRecorded, dash.status) << dash.err;
  EXPECT_NE(std::string::npos, dash.err.find("nothing names -x"));

  ToolRun help = RunTool({"--help"});
  EXPECT_EQ(kTeskToolOk, help.status);
  EXPECT_EQ(0u, help.out.find("usage: tesk"));
  EXPECT_EQ("", help.err);
}

// ---------------------------------------------------------------------------
// Reading changes nothing

TEST_F(TeskSampleTest, EverySubcommandLeavesTheFileAsItWas) {
  std::string before = ReadFileBytes(Path());
  ASSERT_FALSE(before.empty());
  for (const auto& arguments : EverySubcommand()) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(kTeskToolOk, run.status) << Join(arguments) << run.err;
    EXPECT_EQ(before, ReadFileBytes(Path())) << Join(arguments);
    EXPECT_FALSE(PathExists(Path() + "-journal")) << Join(arguments);
  }
}

// The tool applies no schema version: a version-1 file keeps its chains of
// upgrades, which version 2 would collapse, and its version.
TEST(TeskTool, VersionOneDatabaseIsReadAsItIs) {
  TestCommonFolder common;
  {
    PcdDatabase database(common.TeskFolder(), "tesk.db", kTeskSchemaVersions,
                         false, true, false, 6 /* read-write, create */);
    ASSERT_EQ(TESK_OK, database.openStatus);
    for (const char* const* statement = kTeskSchemaVersions[0];
         *statement != nullptr; ++statement) {
      ASSERT_EQ(TESK_OK, PcdExec(&database, *statement)) << *statement;
    }
    ASSERT_EQ(TESK_OK,
              PcdExec(&database,
                      "INSERT INTO upgraded_payloads VALUES ('A', 'B'), "
                      "('B', 'C')"));
    ASSERT_EQ(TESK_OK, database.Commit());
  }
  std::string before = ReadFileBytes(common.DatabasePath());

  ToolRun status = RunTool({"status"});
  EXPECT_EQ(kTeskToolOk, status.status) << status.err;
  EXPECT_EQ("1", Value(KeyValues(status.out), "schema_version"));
  JsonValue document;
  ToolRun upgrades = RunTool({"upgrades", "--json"});
  ASSERT_TRUE(ParseJson(upgrades.out, document));
  EXPECT_EQ((std::vector<std::string>{"A -> B", "B -> C"}),
            Upgrades(document["upgrades"]));
  EXPECT_EQ(before, ReadFileBytes(common.DatabasePath()));
}

TEST_F(TeskSampleTest, DbOptionReadsACopyElsewhere) {
  TestScratchFolder scratch;
  std::string copy;
  ASSERT_TRUE(JoinPath(scratch.Path(), "copy of tesk.db", copy));
  ASSERT_TRUE(WriteFileBytes(copy, ReadFileBytes(Path())));
  // The machine's database is gone; the copy is all there is.
  ASSERT_TRUE(RemoveTree(common.TamrikFolder()));

  for (const auto& db : {std::vector<std::string>{"--db", copy},
                         std::vector<std::string>{"--db=" + copy}}) {
    std::vector<std::string> arguments = db;
    arguments.push_back("payloads");
    JsonValue document = Json(arguments);
    EXPECT_EQ(copy, document["database"].get<std::string>());
    EXPECT_EQ(5u, document["payloads"].size());
  }
  // Every option takes its value after "=" too.
  EXPECT_EQ((std::vector<std::string>{kOld, kNew}),
            PayloadIDs(Json({"payloads", "--collection=" + std::string(kSuite),
                             "--state=2", "--db=" + copy})));
  ToolRun run = RunTool({"why", kOld, "--db", copy});
  EXPECT_EQ(kTeskToolOk, run.status) << run.err;
  EXPECT_FALSE(PathExists(common.TamrikFolder()));

  ToolRun missing = RunTool({"payloads"});
  EXPECT_EQ(kTeskToolFailed, missing.status);
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

TEST(TeskTool, SplitsADatabasePathIntoFolderAndName) {
  TestScratchFolder scratch;
  std::string path, folder, name;
  ASSERT_TRUE(JoinPath(scratch.Path(), "a.db", path));
  ASSERT_TRUE(TeskSplitDatabasePath(path, folder, name));
  EXPECT_EQ(scratch.Path(), folder);
  EXPECT_EQ("a.db", name);
  ASSERT_TRUE(TeskSplitDatabasePath("plain.db", folder, name));
  EXPECT_EQ(".", folder);
  EXPECT_EQ("plain.db", name);
  std::string trailing;
  ASSERT_TRUE(JoinPath(scratch.Path(), "", trailing));
  EXPECT_FALSE(TeskSplitDatabasePath(trailing + "/", folder, name));
}

// A damaged file that still reads: SQLite's own check finds the damage, and
// status reports it and fails.
TEST_F(TeskSampleTest, DamagedFileFailsStatus) {
  std::vector<std::string> rows =
      QueryRows(Path(),
                "SELECT rootpage FROM sqlite_master WHERE name = "
                "'sqlite_autoindex_vorn_payload_1'");
  std::vector<std::string> pageSize = QueryRows(Path(), "PRAGMA page_size");
  ASSERT_EQ(1u, rows.size());
  ASSERT_EQ(1u, pageSize.size());
  size_t size = static_cast<size_t>(std::stoul(pageSize[0]));
  size_t page = static_cast<size_t>(std::stoul(rows[0]));
  // One character of the writer's key in the index of payloads: its row is
  // then missing from the index.
  std::string bytes = ReadFileBytes(Path());
  size_t key = bytes.find(kWriter, (page - 1) * size);
  ASSERT_LT(key, page * size);
  bytes[key + 1] = '7';
  ASSERT_TRUE(WriteFileBytes(Path(), bytes));

  ToolRun run = RunTool({"status"});
  EXPECT_EQ(kTeskToolFailed, run.status) << run.out;
  EXPECT_EQ(1u, CountLines(run.err)) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("integrity_check")) << run.err;
  EXPECT_NE(std::string::npos,
            Value(KeyValues(run.out), "integrity_check").find("missing"))
      << run.out;
  JsonValue status;
  run = RunTool({"status", "--json"});
  ASSERT_TRUE(ParseJson(run.out, status));
  ASSERT_EQ(1u, status["integrity_check"].size());
  EXPECT_NE("ok", status["integrity_check"][0].get<std::string>());
}

// A copy taken while a write was under way comes with its journal: the
// tool neither reads the half-written file nor rolls the journal back.
TEST_F(TeskSampleTest, InterruptedWriteIsReportedAndLeftAlone) {
  TestScratchFolder scratch;
  std::string copy;
  ASSERT_TRUE(JoinPath(scratch.Path(), "tesk.db", copy));
  {
    PcdDatabase writer(common.TeskFolder(), "tesk.db", kTeskSchemaVersions,
                       false, true, false, 2 /* read-write */);
    ASSERT_EQ(TESK_OK, writer.openStatus);
    // A small cache makes the write spill pages into the file before commit.
    ASSERT_EQ(TESK_OK, PcdExec(&writer, "PRAGMA cache_size = 1"));
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(TESK_OK,
                PcdExec(&writer,
                        "INSERT INTO payload_data VALUES ('%q', 'd', '%d', "
                        "'%0200d')",
                        kWriter, i, i));
    }
    ASSERT_TRUE(IsExistingFile(Path() + "-journal"));
    ASSERT_TRUE(WriteFileBytes(copy, ReadFileBytes(Path())));
    ASSERT_TRUE(
        WriteFileBytes(copy + "-journal", ReadFileBytes(Path() + "-journal")));
    ASSERT_EQ(TESK_OK, writer.Rollback());
  }
  std::string file = ReadFileBytes(copy);
  std::string journal = ReadFileBytes(copy + "-journal");
  for (const auto& arguments : {std::vector<std::string>{"status"},
                                std::vector<std::string>{"payloads"}}) {
    std::vector<std::string> withCopy = arguments;
    withCopy.push_back("--db");
    withCopy.push_back(copy);
    ToolRun run = RunTool(withCopy);
    EXPECT_EQ(kTeskToolFailed, run.status) << run.out;
    EXPECT_EQ(1u, CountLines(run.err)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("tesk.db-journal")) << run.err;
  }
  EXPECT_EQ(file, ReadFileBytes(copy));
  EXPECT_EQ(journal, ReadFileBytes(copy + "-journal"));
}
