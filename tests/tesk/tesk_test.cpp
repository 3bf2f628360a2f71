// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk's entry point: the usage errors of every subcommand and their status.
#include "tools/tesk/tesk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/testenv.h"
#include "tests/tesk/teskfixture.h"

// Every case must fail the same way: the usage status, and a single line on the error stream. The
// cases cover a missing subcommand, a missing or surplus operand, an option that the subcommand
// does not take, and an empty path in both spellings of --db.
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
    EXPECT_EQ(tesk_tool::kTeskToolUsage, run.status) << Join(arguments);
    // One line that names the problem and points at --help.
    EXPECT_EQ(1u, CountLines(run.err)) << run.err;
    // A result of 0 from find means that the line begins with the prefix, not merely that it
    // contains it.
    EXPECT_EQ(0u, run.err.find("tesk: ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("tesk --help")) << run.err;
    if (std::find(arguments.begin(), arguments.end(), "--json") !=
        arguments.end()) {
      // The problem, as an object, before any path is formed.
      JsonValue failure;
      ASSERT_TRUE(ParseJson(run.out, failure)) << run.out;
      EXPECT_TRUE(failure["database"].is_null());
      // The message in the object must appear word for word within the line on the error stream.
      EXPECT_NE(std::string::npos,
                run.err.find(failure["error"].get<std::string>()));
    } else {
      EXPECT_EQ("", run.out) << Join(arguments);
    }
  }
  EXPECT_NE(
      std::string::npos,
      RunTool({"status", "--verbose"}).err.find("unknown option --verbose"));
  // This has to stand before the sample is built, which creates the folder: it shows that none of
  // the runs above did.
  EXPECT_FALSE(PathExists(common.TamrikFolder()));

  // After "--" a word that begins with "-" is an operand.
  ASSERT_TRUE(BuildSampleDatabase());
  ToolRun dash = RunTool({"why", "--", "-x"});
  // The status tells the two readings apart: taken as an option, -x would be a usage error.
  EXPECT_EQ(tesk_tool::kTeskToolNotRecorded, dash.status) << dash.err;
  EXPECT_NE(std::string::npos, dash.err.find("nothing names -x"));

  ToolRun help = RunTool({"--help"});
  EXPECT_EQ(tesk_tool::kTeskToolOk, help.status);
  EXPECT_EQ(0u, help.out.find("usage: tesk"));
  EXPECT_EQ("", help.err);
}
