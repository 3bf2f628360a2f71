// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk why: everything the database says about one payload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

// Each relation is seen from both ends. kRival declares the conflict with kWriter, so kWriter
// lists it under namedBy; kNew declares the upgrade of kOld, and both show the same pair under
// upgrades. A change to the sample's constraints therefore touches two cases.
TEST_F(TeskSampleTest, WhyExplainsAPayload) {
  struct Case {
    const char* payload;
    bool recorded;
    // A membership is written as collection, state and time, joined by colons; a constraint below
    // as kind, type number and the payload at the other end.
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
    // The family is null exactly when the payload has no row of its own.
    EXPECT_EQ(c.recorded, !why["family"].is_null()) << c.payload;
    EXPECT_EQ(c.collections, Memberships(why["collections"])) << c.payload;
    EXPECT_EQ(c.declares, Constraints(why["declares"])) << c.payload;
    EXPECT_EQ(c.namedBy, Constraints(why["named_by"])) << c.payload;
    EXPECT_EQ(c.upgrades, Upgrades(why["upgrades"])) << c.payload;
    EXPECT_EQ(0u, why["collection_payload_of"].size());

    ToolRun run = RunTool({"why", c.payload});
    // kGhost succeeds as well, since being named by a constraint is enough for an answer.
    EXPECT_EQ(tesk_tool::kTeskToolOk, run.status) << run.err;
    ExpectFits(run.out);
    EXPECT_EQ(c.payload, Value(KeyValues(run.out), "payload"));
    if (!c.upgrades.empty()) {
      // The table puts two blanks on each side of the arrow, while the strings compared with the
      // JSON have one.
      EXPECT_NE(std::string::npos, run.out.find(old + "  ->  " + upgraded));
    }
  }

  // A collection payload is explained as such.
  JsonValue suitePayload = Json({"why", kSuitePayload});
  // This payload has no row either and is known only through the collection that it stands for.
  EXPECT_FALSE(suitePayload["recorded"].get<bool>());
  EXPECT_EQ(std::vector<std::string>{kSuite},
            Strings(suitePayload["collection_payload_of"]));
}
