// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Damaged and foreign files where tesk.db or its folders should be: each
// gives a clear failure through the session and both commands, and the file
// stays byte-for-byte as it was. A zero-length tesk.db is a new database.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "platform/platform.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

constexpr size_t kPageSize = 4096;  // SQLite's default, which tesk.db uses

// Deterministic bytes: the raw output of a fixed-seed mt19937, which the C++
// standard defines exactly.
std::string RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>(generator() & 0xFF);
  }
  return bytes;
}

// A database as the commands leave it: three payloads in the marker
// collection, so that every table's pages exist.
void MakeValidDatabase() {
  for (const char* id : {"present-1", "present-2", "present-3"}) {
    FormatLogger logger;
    ASSERT_EQ(0, RunWrite(logger, id));
    ASSERT_TRUE(FailureLines(logger.lines).empty());
  }
}

// The thing that stands where the commands look, as it was before the test:
// the bytes of a file, or "<folder>" for a folder.
std::string Describe(const std::string& path) {
  if (IsDirectory(path)) return "<folder>";
  if (!PathExists(path)) return "<missing>";
  return ReadFileBytes(path);
}

struct DamageCase {
  const char* name;
  // Changes what MakeValidDatabase left; returns the path that must stay as
  // it was.
  std::function<std::string(const TestCommonFolder&)> damage;
  TeskResult openResult;
  // The failure line of each command: its code and its message.
  const char* writeCode;
  const char* writeMessage;
  const char* removeCode;
  const char* removeMessage;
};

std::string Rewrite(const TestCommonFolder& common,
                    const std::function<void(std::string&)>& change) {
  std::string bytes = ReadFileBytes(common.DatabasePath());
  change(bytes);
  EXPECT_TRUE(WriteFileBytes(common.DatabasePath(), bytes));
  return common.DatabasePath();
}

const char kWriteNoSession[] =
    "Failed to add payload new-payload to collection "
    "ecfdecfdecfdecfdecfdecfdecfdecf, tesk session uninitialized";
const char kRemoveNoSession[] =
    "Failed to add payload present-1 to collection "
    "ecfdecfdecfdecfdecfdecfdecfdecf, tesk session uninitialized";

const DamageCase kDamageCases[] = {
    {"RandomBytes",
     [](const TestCommonFolder& common) {
       std::string path = common.DatabasePath();
       EXPECT_TRUE(WriteFileBytes(path, RandomBytes(4 * kPageSize, 1)));
       return path;
     },
     TESK_IO_ERROR, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"SqliteHeaderThenRandomBytes",
     [](const TestCommonFolder& common) {
       return Rewrite(common, [](std::string& bytes) {
         std::string noise = RandomBytes(bytes.size() - 16, 2);
         bytes.replace(16, noise.size(), noise);
       });
     },
     TESK_IO_ERROR, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"TruncatedInsideTheHeader",
     [](const TestCommonFolder& common) {
       return Rewrite(common, [](std::string& bytes) { bytes.resize(60); });
     },
     TESK_IO_ERROR, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"TruncatedToTheFirstPage",
     [](const TestCommonFolder& common) {
       return Rewrite(common,
                      [](std::string& bytes) { bytes.resize(kPageSize); });
     },
     TESK_IO_ERROR, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"TruncatedToHalf",
     [](const TestCommonFolder& common) {
       return Rewrite(common, [](std::string& bytes) {
         bytes.resize(bytes.size() / kPageSize / 2 * kPageSize);
       });
     },
     TESK_IO_ERROR, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"MiddlePagesOverwritten",
     [](const TestCommonFolder& common) {
       return Rewrite(common, [](std::string& bytes) {
         // Pages 3 to the last but one; page 1 (the schema) and page 2
         // (pcd_meta) stay readable.
         size_t from = 2 * kPageSize;
         size_t to = bytes.size() - kPageSize;
         std::string noise = RandomBytes(to - from, 3);
         bytes.replace(from, noise.size(), noise);
       });
     },
     TESK_IO_ERROR, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"NewerCompatibilityVersion",
     [](const TestCommonFolder& common) {
       EXPECT_EQ(0, RawExec(common.DatabasePath(),
                            "UPDATE pcd_meta SET value = '4' WHERE key = "
                            "'schema_compatibility_version'"));
       return common.DatabasePath();
     },
     TESK_SCHEMA_TOO_NEW, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"NoCompatibilityVersion",
     [](const TestCommonFolder& common) {
       EXPECT_EQ(0, RawExec(common.DatabasePath(),
                            "DELETE FROM pcd_meta WHERE key = "
                            "'schema_compatibility_version'"));
       return common.DatabasePath();
     },
     TESK_NOT_FOUND, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"FolderInPlaceOfTheDatabase",
     [](const TestCommonFolder& common) {
       EXPECT_TRUE(RemoveTree(common.DatabasePath()));
       EXPECT_TESK_OK(CreateFolder(common.DatabasePath()));
       return common.DatabasePath();
     },
     TESK_FAILED, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"FileInPlaceOfTheTeskFolder",
     [](const TestCommonFolder& common) {
       EXPECT_TRUE(RemoveTree(common.TeskFolder()));
       EXPECT_TRUE(WriteFileBytes(common.TeskFolder(), "not a folder\n"));
       return common.TeskFolder();
     },
     TESK_IO_ERROR, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
    {"FileInPlaceOfTheTamrikFolder",
     [](const TestCommonFolder& common) {
       EXPECT_TRUE(RemoveTree(common.TamrikFolder()));
       EXPECT_TRUE(WriteFileBytes(common.TamrikFolder(), "not a folder\n"));
       return common.TamrikFolder();
     },
     TESK_IO_ERROR, "DB007", kWriteNoSession, "DB007", kRemoveNoSession},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamagedFileTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFileTest, FailsClearlyAndLeavesTheFileAsItWas) {
  const DamageCase& c = GetParam();
  TestCommonFolder common;
  MakeValidDatabase();
  if (HasFatalFailure()) return;
  std::string guarded = c.damage(common);
  std::string before = Describe(guarded);

  TeskSession* session = nullptr;
  EXPECT_EQ(c.openResult, TeskOpenSession(&session, false));
  EXPECT_EQ(c.openResult == TESK_OK, session != nullptr);
  if (session != nullptr) {
    EXPECT_TESK_OK(TeskCloseSession(session));
  }

  FormatLogger writeLog;
  EXPECT_EQ(0, RunWrite(writeLog, "new-payload"));
  std::vector<LoggedLine> writeFailures = FailureLines(writeLog.lines);
  ASSERT_EQ(1u, writeFailures.size());
  EXPECT_EQ(3, writeFailures[0].level);
  EXPECT_EQ(c.writeCode, writeFailures[0].code);
  EXPECT_EQ(c.writeMessage, writeFailures[0].message);
  // The failure ends Execute: no line claims a success after it.
  EXPECT_EQ(c.writeMessage, writeLog.lines.back().message);

  FormatLogger removeLog;
  EXPECT_EQ(0, RunRemove(removeLog, "present-1"));
  std::vector<LoggedLine> removeFailures = FailureLines(removeLog.lines);
  ASSERT_EQ(1u, removeFailures.size());
  EXPECT_EQ(3, removeFailures[0].level);
  EXPECT_EQ(c.removeCode, removeFailures[0].code);
  EXPECT_EQ(c.removeMessage, removeFailures[0].message);
  EXPECT_EQ(c.removeMessage, removeLog.lines.back().message);

  EXPECT_TRUE(before == Describe(guarded)) << "the damaged file was changed";
  EXPECT_FALSE(PathExists(common.DatabasePath() + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(Reliability, DamagedFileTest,
                         ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           return std::string(info.param.name);
                         });

// A zero-length tesk.db (a crash right after SQLite created the file) is a
// new, empty database: the schema is created and both commands work.
TEST(ReliabilityDamagedFile, ZeroLengthDatabaseIsANewDatabase) {
  TestCommonFolder common;
  ASSERT_TESK_OK(CreateFolderTree(common.TeskFolder()));
  ASSERT_TRUE(WriteFileBytes(common.DatabasePath(), ""));

  FormatLogger writeLog;
  ASSERT_EQ(0, RunWrite(writeLog, "payload"));
  EXPECT_TRUE(FailureLines(writeLog.lines).empty());
  EXPECT_EQ("Successfully set payload installState for payload payload",
            writeLog.lines.back().message);
  EXPECT_EQ(PayloadState::kInstalled,
            GetPayloadState(common.DatabasePath(), "payload"));
  std::vector<Row> version;
  ASSERT_TRUE(RawRows(common.DatabasePath(),
                      "SELECT value FROM pcd_meta WHERE key = "
                      "'schema_version'",
                      version));
  EXPECT_EQ(std::vector<Row>{Row{"3"}}, version);

  FormatLogger removeLog;
  ASSERT_EQ(0, RunRemove(removeLog, "payload"));
  EXPECT_TRUE(FailureLines(removeLog.lines).empty());
  EXPECT_EQ(PayloadState::kAbsent,
            GetPayloadState(common.DatabasePath(), "payload"));
  EXPECT_EQ("ok", IntegrityCheck(common.DatabasePath()));
}

}  // namespace
}  // namespace reliability
