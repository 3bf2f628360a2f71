// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The library when memory runs out. This executable defines the arena's
// allocation (PcdArenaAlloc) itself and replaces the global operator new
// (tests/support/allocationhook.h), so that a chosen allocation fails: the n-th arena block, or the n-th allocation of
// either kind. Every entry point then returns a result (3 for no memory), no
// exception leaves the library, and nothing leaks (the sanitizer build checks
// the leaks at exit).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "engine/qexengine.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/pcdseam.h"
#include "teskdb/teskdb.h"
#include "tests/support/allocationhook.h"
#include "tests/support/testenv.h"
#include "tests/teskdb/testdb.h"

namespace {

// While armed, counts allocations (arena blocks only, or every allocation)
// and fails the one numbered failAt (from 1); failed tells whether it came.
struct MemoryTrap : AllocationHook {
  bool armed = false;
  bool arenaOnly = true;
  long count = 0;
  long failAt = 0;
  bool failed = false;

  bool Counts() {
    if (!armed) return false;
    if (++count != failAt) return false;
    failed = true;
    return true;
  }
  bool Fails(size_t) override { return !arenaOnly && Counts(); }
};
MemoryTrap trap;

class Armed {
 public:
  Armed(bool arenaOnly, long failAt) {
    trap.armed = true;
    trap.arenaOnly = arenaOnly;
    trap.count = 0;
    trap.failAt = failAt;
    trap.failed = false;
    SetAllocationHook(&trap);
  }
  ~Armed() {
    SetAllocationHook(nullptr);
    trap.armed = false;
  }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

}  // namespace

void* PcdArenaAlloc(size_t size) {
  if (trap.Counts()) return nullptr;
  return std::malloc(size);
}

namespace {

// A logger that allocates nothing, so that every failed allocation is one of
// the plug-in's own.
class FixedLogger : public LogAppender {
 public:
  struct Line {
    int level;
    char code[8];
    char message[512];
  };
  static constexpr int kMaxLines = 32;

  void LogText(int level, const std::string& text) override {
    Add(level, "", "%s", text.c_str());
  }
  void Log(int level, const char* format, ...) override {
    va_list arguments;
    va_start(arguments, format);
    AddV(level, "", format, arguments);
    va_end(arguments);
  }
  void LogWithCode(int level, const char* code, const char* format,
                   ...) override {
    va_list arguments;
    va_start(arguments, format);
    AddV(level, code, format, arguments);
    va_end(arguments);
  }

  bool HasCode() const {
    for (int i = 0; i < count; ++i) {
      if (lines[i].code[0] != '\0') return true;
    }
    return false;
  }
  bool HasMessage(const char* message) const {
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(lines[i].message, message) == 0) return true;
    }
    return false;
  }

  Line lines[kMaxLines];
  int count = 0;

 private:
  void Add(int level, const char* code, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    AddV(level, code, format, arguments);
    va_end(arguments);
  }
  void AddV(int level, const char* code, const char* format,
            va_list arguments) {
    if (count == kMaxLines) return;
    Line& line = lines[count++];
    line.level = level;
    std::snprintf(line.code, sizeof(line.code), "%s", code);
    std::vsnprintf(line.message, sizeof(line.message), format, arguments);
  }
};

const int kReadWriteCreate = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

std::unique_ptr<PcdDatabase> OpenScratch(const TestScratchFolder& scratch) {
  return std::unique_ptr<PcdDatabase>(
      new PcdDatabase(scratch.Path(), "tesk.db",
                      TestOpenOptions(kReadWriteCreate, TestSchema::kChecked)));
}

// A failed block of PcdQueryList: a string gives 3 with the shared empty
// list, the final block 3 with a null list. The query returns the two
// pcd_meta keys: arena blocks 1 and 2 are the strings, block 3 the list.
TEST(MemoryTest, QueryListBlockThatCannotBeAllocated) {
  TestScratchFolder scratch;
  auto database = OpenScratch(scratch);
  ASSERT_TESK_OK(database->openStatus());
  const char* const* empty = nullptr;
  ASSERT_EQ(TESK_NOT_FOUND,
            PcdQueryList(database.get(), &empty,
                         "SELECT key FROM pcd_meta WHERE key = 'none'"));
  ASSERT_NE(nullptr, empty);
  ASSERT_EQ(nullptr, empty[0]);

  struct {
    long failAt;
    bool nullList;
  } const cases[] = {{1, false}, {2, false}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAt);
    const char* const* list = nullptr;
    TeskResult r;
    {
      Armed armed(true, c.failAt);
      r = PcdQueryList(database.get(), &list,
                       "SELECT key FROM pcd_meta ORDER BY key");
      EXPECT_TRUE(trap.failed);
    }
    EXPECT_EQ(TESK_NO_MEMORY, r);
    EXPECT_EQ(c.nullList ? nullptr : empty, list);
  }
  // Unarmed, the same query works on the same connection.
  const char* const* list = nullptr;
  ASSERT_TESK_OK(PcdQueryList(database.get(), &list,
                              "SELECT key FROM pcd_meta ORDER BY key"));
  EXPECT_STREQ("schema_compatibility_version", list[0]);
  EXPECT_STREQ("schema_version", list[1]);
  EXPECT_EQ(nullptr, list[2]);
}

// Each string that a query hands out is an arena block of its own, and every
// block stays until the connection goes: a hundred values, a hundred blocks,
// each still readable after the others.
TEST(MemoryTest, EachReturnedStringIsABlockOfItsOwn) {
  TestScratchFolder scratch;
  auto database = OpenScratch(scratch);
  ASSERT_TESK_OK(database->openStatus());
  std::vector<const char*> values;
  {
    Armed counting(true, 0);  // counts, fails none
    for (int i = 0; i < 100; ++i) {
      const char* value = nullptr;
      ASSERT_TESK_OK(
          PcdQueryValue(database.get(), &value, "SELECT 'later %d'", i));
      values.push_back(value);
    }
    EXPECT_EQ(100, trap.count);
  }
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ("later " + std::to_string(i), values[i]);
  }
}

TEST(MemoryTest, QueryValueAndCollectionInfoGiveNoMemory) {
  TestCommonFolder common;
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskAddCollection(session, MarkerCollectionID,
                                   MarkerCollectionPayloadID));

  const char* value = nullptr;
  {
    Armed armed(true, 1);
    EXPECT_EQ(TESK_NO_MEMORY,
              PcdQueryValue(session->database, &value,
                            "SELECT value FROM pcd_meta WHERE key = "
                            "'schema_version'"));
  }
  EXPECT_EQ(nullptr, value);
  for (long failAt : {1L, 2L}) {  // the two strings of the record
    TeskCollectionInfo info = {};
    Armed armed(true, failAt);
    EXPECT_EQ(TESK_NO_MEMORY,
              TeskGetCollectionInfo(session, MarkerCollectionID, &info));
    EXPECT_TRUE(trap.failed);
  }
  EXPECT_TESK_OK(TeskCloseSession(session));
}

// Every allocation of opening a session, failed one at a time: no session is
// made, and the result and reason say which allocation failed. The session's
// record (the first) and the connection object give TESK_FAILED, each with a
// reason of its own; any other (forming and copying paths, the connection's
// own work) gives TESK_NO_MEMORY.
TEST(MemoryTest, OpeningASessionWithoutMemory) {
  struct SizeTrap : AllocationHook {
    size_t size = 0;  // fail the first allocation of this size
    bool failed = false;
    bool Fails(size_t requested) override {
      if (failed || requested != size) return false;
      failed = true;
      return true;
    }
  };
  {
    TestCommonFolder common;
    SizeTrap connection;
    connection.size = sizeof(PcdDatabase);
    SetAllocationHook(&connection);
    TeskSession* session = nullptr;
    PcdFailure reason = PcdFailure::kNone;
    TeskResult r = PcdOpenSession(&session, false, &reason);
    SetAllocationHook(nullptr);
    ASSERT_TRUE(connection.failed);
    EXPECT_EQ(TESK_FAILED, r);
    EXPECT_EQ(nullptr, session);
    EXPECT_EQ(static_cast<int>(PcdFailure::kNoMemory),
              static_cast<int>(reason));
  }

  long allocations = 0;
  bool sawNoMemory = false;
  int failedConnections = 0;
  for (long failAt = 0;; ++failAt) {  // 0: an unarmed run that counts
    TestCommonFolder common;
    TeskSession* session = nullptr;
    PcdFailure reason = PcdFailure::kNone;
    TeskResult r;
    {
      Armed armed(false, failAt);
      r = PcdOpenSession(&session, false, &reason);
      if (failAt == 0) allocations = trap.count;
    }
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " +
                 std::to_string(allocations));
    if (failAt == 0) {
      ASSERT_TESK_OK(r);
      ASSERT_GT(allocations, 2);
    } else if (failAt == 1) {
      EXPECT_EQ(TESK_FAILED, r);
      EXPECT_EQ(static_cast<int>(PcdFailure::kNoSessionRecord),
                static_cast<int>(reason));
    } else if (r != TESK_OK) {
      EXPECT_EQ(static_cast<int>(PcdFailure::kNoMemory),
                static_cast<int>(reason));
      // TESK_FAILED once: the connection object, as the case above shows.
      if (r == TESK_FAILED) {
        ++failedConnections;
      } else {
        EXPECT_EQ(TESK_NO_MEMORY, r);
        sawNoMemory = true;
      }
    }
    if (r != TESK_OK) {
      EXPECT_EQ(nullptr, session);
    } else {
      EXPECT_TESK_OK(TeskCloseSession(session));
    }
    if (failAt > allocations || HasFailure()) break;
  }
  EXPECT_TRUE(sawNoMemory);
  EXPECT_EQ(1, failedConnections);
}

// Every allocation of a whole command, failed one at a time: the factory's
// result, Execute, Commit and destruction return normally, and the log tells
// the truth about the file. Either no failure line is logged, the success
// line is, and the record is complete; or a failure line is logged and the
// payload is not recorded as the step wanted it (a failed Execute's earlier
// changes are committed by destruction, as callers rely on). A factory that
// reports no memory built no command and changed nothing.
struct SweepCase {
  const char* name;
  bool remove;
  bool arenaOnly;
};

class MemorySweepTest : public ::testing::TestWithParam<SweepCase> {};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

QEXString Engine(const char* ascii) {
  return QEXString(ascii, ascii + std::strlen(ascii));
}

std::string InstallState(const std::string& path) {
  std::vector<std::string> rows = RawQuery(
      path,
      "SELECT installState FROM vorn_collection_payload WHERE payloadID = "
      "'target'");
  return rows.empty() ? "absent" : rows[0];
}

TEST_P(MemorySweepTest, EveryFailedAllocationIsAResult) {
  const SweepCase& c = GetParam();
  const char* success = c.remove ? "Successfully removed the TamrikCode target"
                                 : "Successfully set payload installState for "
                                   "payload target";
  const std::vector<QEXString> arguments =
      c.remove
          ? std::vector<QEXString>{Engine("target")}
          : std::vector<QEXString>{Engine("F"), Engine("N"), Engine("target"),
                                   Engine("1"), Engine("S")};
  long allocations = 0;
  int failedRuns = 0;
  for (long failAt = 0;; ++failAt) {  // 0: an unarmed run that counts
    TestCommonFolder common;
    const std::string path = common.DatabasePath();
    {
      // A neighbour in the marker collection, and the payload to remove.
      TeskSession* session = nullptr;
      ASSERT_TESK_OK(TeskOpenSession(&session, false));
      ASSERT_TESK_OK(TeskAddCollection(session, MarkerCollectionID,
                                       MarkerCollectionPayloadID));
      for (const char* id : {"neighbour", "target"}) {
        if (!c.remove && std::strcmp(id, "target") == 0) continue;
        ASSERT_TESK_OK(TeskAddPayloadToCollection(session, MarkerCollectionID,
                                                  id, "F", "N", "1", "S",
                                                  nullptr, nullptr));
        ASSERT_TESK_OK(
            TeskSetPayloadInstallState(session, MarkerCollectionID, id, 2));
      }
      ASSERT_TESK_OK(TeskCloseSession(session));
    }
    const std::string before = InstallState(path);

    FixedLogger logger;
    std::vector<QEXCommand*> commands;
    commands.reserve(4);
    int result = -1;
    bool threw = false;
    {
      Armed armed(c.arenaOnly, failAt);
      try {
        result = GetCommandObject(c.remove ? 1 : 0, arguments, logger, nullptr,
                                  commands);
        if (result == 0) {
          commands[0]->Execute();
          commands[0]->Commit();
          delete commands[0];
        }
      } catch (...) {
        threw = true;
      }
      if (failAt == 0) allocations = trap.count;
    }
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " +
                 std::to_string(allocations));
    EXPECT_FALSE(threw) << "an exception left the plug-in";
    const std::string after = InstallState(path);
    if (result != 0) {
      EXPECT_EQ(6, result);
      EXPECT_EQ(before, after);
    } else if (!logger.HasCode()) {
      EXPECT_TRUE(logger.HasMessage(success));
      EXPECT_EQ(c.remove ? "absent" : "2", after);
    } else {
      ++failedRuns;
      EXPECT_NE(c.remove ? "absent" : "2", after);
    }
    EXPECT_EQ("ok", RawQuery(path, "PRAGMA integrity_check")[0]);
    if (failAt > allocations || HasFailure()) break;
  }
  std::printf("%s: %ld allocations failed one at a time, %d logged a failure\n",
              c.name, allocations, failedRuns);
  EXPECT_GT(allocations, 0);
  EXPECT_GT(failedRuns, 0);
}

const SweepCase kSweepCases[] = {
    {"WriteArena", false, true},
    {"WriteEveryAllocation", false, false},
    {"RemoveArena", true, true},
    {"RemoveEveryAllocation", true, false},
};

INSTANTIATE_TEST_SUITE_P(Teskdb, MemorySweepTest,
                         ::testing::ValuesIn(kSweepCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
