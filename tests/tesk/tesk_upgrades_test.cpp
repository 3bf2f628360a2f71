// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk upgrades: every original with its upgrade.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

TEST_F(TeskSampleTest, UpgradesListOriginalToUpgrade) {
  JsonValue document = Json({"upgrades"});
  EXPECT_EQ(std::vector<std::string>{std::string(kOld) + " -> " + kNew},
            Upgrades(document["upgrades"]));

  ToolRun run = RunTool({"upgrades"});
  ASSERT_EQ(tesk_tool::kTeskToolOk, run.status);
  ExpectFits(run.out);
  // The heading and its 36 blanks take 44 columns, the same as an identifier of 38 characters and
  // the arrow with two blanks on each side, so UPGRADE stands above the second identifier.
  EXPECT_EQ(
      (std::vector<std::string>{"ORIGINAL" + std::string(36, ' ') + "UPGRADE",
                                std::string(kOld) + "  ->  " + kNew}),
      Lines(run.out));
}
