// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What the demodb tests share: the test's common folder and demodb run as a
// process of its own with CommonProgramFiles pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

class DemoDbTest : public ::testing::Test {
 protected:
  // The environment of the processes: the test's common folder.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    std::string commonFolder;
    EXPECT_TRUE(GetParentFolder(common.TamrikFolder(), commonFolder));
    return {{"CommonProgramFiles", commonFolder}};
  }
  ProcessResult Demodb() { return RunProcess({TESK_DEMODB}, Environment()); }
  std::string Db() const { return common.DatabasePath(); }

  TestCommonFolder common;
};
