// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The database folder gets its access rights on every open: on POSIX the
// folder is 0755 and the files in it 0644, whatever the umask made them and
// whatever anyone changed them to since.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "teskdb/teskdb.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

void OpenAndClose() {
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskCloseSession(session));
}

// With a umask that would leave both private, the first open still gives
// the folder 0755 and tesk.db 0644.
TEST(ReliabilityAccessModes, FirstOpenSetsTheModes) {
  TestCommonFolder common;
  mode_t previous = umask(077);
  OpenAndClose();
  umask(previous);
  EXPECT_EQ(0755u, ModeOf(common.TeskFolder()));
  EXPECT_EQ(0644u, ModeOf(common.DatabasePath()));
}

struct ChangedModes {
  mode_t folder;
  mode_t file;
};

void PrintTo(const ChangedModes& c, std::ostream* os) {
  char text[40];
  std::snprintf(text, sizeof(text), "folder %o, file %o",
                static_cast<unsigned>(c.folder), static_cast<unsigned>(c.file));
  *os << text;
}

class AccessModesTest : public ::testing::TestWithParam<ChangedModes> {};

// Modes changed between two opens, wider or narrower, are set back.
TEST_P(AccessModesTest, EveryOpenSetsTheModesAgain) {
  TestCommonFolder common;
  OpenAndClose();
  ASSERT_EQ(0, chmod(common.TeskFolder().c_str(), GetParam().folder));
  ASSERT_EQ(0, chmod(common.DatabasePath().c_str(), GetParam().file));
  OpenAndClose();
  EXPECT_EQ(0755u, ModeOf(common.TeskFolder()));
  EXPECT_EQ(0644u, ModeOf(common.DatabasePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, AccessModesTest,
    ::testing::Values(ChangedModes{0777, 0666}, ChangedModes{0700, 0600},
                      ChangedModes{0751, 0640}),
    [](const ::testing::TestParamInfo<ChangedModes>& info) {
      char name[32];
      std::snprintf(name, sizeof(name), "Folder%o_File%o", info.param.folder,
                    info.param.file);
      return std::string(name);
    });

}  // namespace
}  // namespace reliability
