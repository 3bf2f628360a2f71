// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The tesk executable itself: its entry point passes the arguments (non-ASCII
// ones included) and hands back the output and the exit status of the tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/process.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

namespace {

// The common folder of the test, for the program's CommonProgramFiles.
std::string CommonFolderOf(const TestCommonFolder& common) {
  std::string root;
  EXPECT_TRUE(GetParentFolder(common.TamrikFolder(), root));
  return root;
}

}  // namespace

TEST_F(TeskSampleTest, ExecutableGivesTheToolsOutputAndStatus) {
  // Non-ASCII text and blanks in an argument.
  const std::string collection =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE2\x98\x83";
  ASSERT_TRUE(ExecOnDatabase("INSERT INTO vorn_collection VALUES ('" +
                             collection + "', '{P}', 0, 0)"));
  const std::vector<std::string> cases[] = {
      {"status"},
      {"payloads", "--json"},
      {"collection", collection, "--json"},
      {"collection", collection},
      {"why", "nothing"},
      {"status", "extra"},
  };
  for (const auto& arguments : cases) {
    ToolRun expected = RunTool(arguments);
    std::vector<std::string> command = {TESK_TOOL_EXE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessResult result =
        RunProcess(command, {{"CommonProgramFiles", CommonFolderOf(common)}});
    EXPECT_EQ(expected.status, result.exitStatus) << arguments[0];
    EXPECT_EQ(expected.out, result.output) << arguments[0];
    EXPECT_EQ(expected.err, result.errors) << arguments[0];
  }
}
