// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The test executables on a machine's real common folder: a tesk.db that is
// already there stops them before anything is removed, except under Wine or
// with TESK_TESTS_USE_MACHINE_DATABASE=1. This executable runs itself, with
// TESK_TESTS_PRETEND_NOT_WINE=1 standing for a real Windows machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace {

std::string ThisTest() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return ToUtf8(std::wstring(path, length));
}

const char kMachineRecords[] = "records of the machine, not of a test";

struct GuardCase {
  const char* name;
  bool databaseThere;
  std::vector<std::pair<std::string, std::string>> environment;
  bool refused;
};

}  // namespace

// What the child runs: the first common folder of its process.
TEST(MachineDatabase, CommonFolderStartsEmpty) {
  TestCommonFolder common;
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

TEST(MachineDatabase, RefusedOutsideWineUnlessOptedIn) {
  const std::vector<GuardCase> cases = {
      {"no database", false, {{"TESK_TESTS_PRETEND_NOT_WINE", "1"}}, false},
      {"database, not Wine", true, {{"TESK_TESTS_PRETEND_NOT_WINE", "1"}}, true},
      {"database, not Wine, opt-in 0",
       true,
       {{"TESK_TESTS_PRETEND_NOT_WINE", "1"},
        {"TESK_TESTS_USE_MACHINE_DATABASE", "0"}},
       true},
      {"database, not Wine, opted in",
       true,
       {{"TESK_TESTS_PRETEND_NOT_WINE", "1"},
        {"TESK_TESTS_USE_MACHINE_DATABASE", "1"}},
       false},
      {"database, Wine", true, {}, false},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestCommonFolder common;
    if (c.databaseThere) {
      ASSERT_TRUE(CreateDirectoryW(ToUtf16(common.TamrikFolder()).c_str(),
                                   nullptr));
      ASSERT_TRUE(
          CreateDirectoryW(ToUtf16(common.TeskFolder()).c_str(), nullptr));
      ASSERT_TRUE(WriteFileBytes(common.DatabasePath(), kMachineRecords));
    }
    ProcessResult child = RunProcess(
        {ThisTest(), "--gtest_filter=MachineDatabase.CommonFolderStartsEmpty"},
        c.environment);
    if (c.refused) {
      EXPECT_EQ(2, child.exitStatus) << child.output << child.errors;
      EXPECT_EQ(0u, child.errors.find("tests: refusing to run: " +
                                      common.DatabasePath() + " exists"))
          << child.errors;
      EXPECT_NE(std::string::npos,
                child.errors.find("TESK_TESTS_USE_MACHINE_DATABASE=1"));
      EXPECT_EQ(kMachineRecords, ReadFileBytes(common.DatabasePath()));
    } else {
      EXPECT_EQ(0, child.exitStatus) << child.output << child.errors;
      EXPECT_FALSE(PathExists(common.TamrikFolder()));
    }
  }
}
