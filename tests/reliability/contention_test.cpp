// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Another installer holds tesk.db while a command runs: a reader inside
// "BEGIN; SELECT ...", "BEGIN IMMEDIATE" or "BEGIN EXCLUSIVE", taken at one
// moment of the command's life and held shorter or longer than the 2 s busy
// timeout. The engine reads the log to decide whether the step worked, so in
// every case the log and the file agree: either the success lines are logged
// and the record is complete, or a DB006/DB007 line is logged and nothing of
// the step is in the file. The holder is a connection of its own on a thread
// of its own; SQLite's locking between connections is the same within a
// process as between processes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/marker.h"
#include "engine/qexengine.h"
#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "teskdb/teskquery.h"
#include "tests/reliability/reltest.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

enum class Hold { kReader, kImmediate, kExclusive };
// The moments: the open of a current file, the open of a file of version 1
// or 2 that the first write upgrades, the first change, the commit.
enum class Moment {
  kOpenCurrent,
  kOpenVersion1,
  kOpenVersion2,
  kFirstChange,
  kCommit
};
enum class Outcome { kRecorded, kNothing };

// Shorter and longer than the busy timeout. The longer one leaves about a
// second either way: a statement that starts waiting just after the holder
// took the lock gives up at 2 s, before the holder lets go at 3 s, and one
// that starts waiting at 2 s (after an upgrade that gave up) gets the lock.
constexpr int kShortHoldMs = 500;
constexpr int kLongHoldMs = 3000;
// Longer than two busy timeouts: the one case in which a command meets the
// timeout twice (a version-1 file's upgrade, then the first change) gives up
// both times.
constexpr int kLongerHoldMs = 5000;

const char* HoldName(Hold hold) {
  switch (hold) {
    case Hold::kReader:
      return "Reader";
    case Hold::kImmediate:
      return "Immediate";
    case Hold::kExclusive:
      return "Exclusive";
  }
  return "?";
}

const char* MomentName(Moment moment) {
  switch (moment) {
    case Moment::kOpenCurrent:
      return "OpenCurrent";
    case Moment::kOpenVersion1:
      return "OpenVersion1";
    case Moment::kOpenVersion2:
      return "OpenVersion2";
    case Moment::kFirstChange:
      return "FirstChange";
    case Moment::kCommit:
      return "Commit";
  }
  return "?";
}

// Another installer's connection: takes its lock on a thread of its own,
// holds it for holdMs, then ends its transaction. While this connection's
// session holds the write lock, an IMMEDIATE or EXCLUSIVE holder waits for it
// (up to 10 s) and holds its lock afterwards.
class Holder {
 public:
  Holder(const std::string& path, Hold hold, int holdMs) {
    thread = std::thread([this, path, hold, holdMs] {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
          SQLITE_OK) {
        sqlite3_close(db);
        state = kFailed;
        return;
      }
      sqlite3_busy_timeout(db, 10000);
      const char* begin = hold == Hold::kReader
                              ? "BEGIN; SELECT count(*) FROM sqlite_master;"
                          : hold == Hold::kImmediate ? "BEGIN IMMEDIATE;"
                                                     : "BEGIN EXCLUSIVE;";
      state = kTrying;
      if (sqlite3_exec(db, begin, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        state = kFailed;
        return;
      }
      state = kHeld;
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      state = kReleased;
    });
  }
  ~Holder() { Join(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Waits until the lock is held; false when taking it failed.
  bool WaitHeld() {
    while (state == kStarting || state == kTrying) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return state != kFailed;
  }
  // Waits until the holder is asking for its lock.
  void WaitTrying() {
    while (state == kStarting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // True when the holder took its lock and let it go again.
  bool Join() {
    if (thread.joinable()) thread.join();
    return state == kReleased;
  }

 private:
  enum { kStarting, kTrying, kHeld, kReleased, kFailed };
  std::atomic<int> state{kStarting};
  std::thread thread;
};

struct ContentionCase {
  bool remove;  // the remove command, else the write command
  Hold hold;
  Moment moment;
  int holdMs;
  Outcome expected;
};

std::string CaseName(const ContentionCase& c) {
  return std::string(c.remove ? "Remove" : "Write") + "_" + HoldName(c.hold) +
         "_" + MomentName(c.moment) +
         (c.holdMs == kShortHoldMs  ? "_Short"
          : c.holdMs == kLongHoldMs ? "_Long"
                                    : "_Longer");
}

void PrintTo(const ContentionCase& c, std::ostream* os) { *os << CaseName(c); }

// The outcome of each holder, moment and hold, the same for both commands
// (each one reads at open, then begins its step with "BEGIN IMMEDIATE",
// looks up, changes and commits):
// - a reader lets every statement run but the COMMIT, which must wait for
//   it to end: held long, the COMMIT of the command (or of the version-1
//   file's upgrade at open) gives up;
// - an IMMEDIATE holder lets the open's reads run and makes the step's
//   BEGIN wait: held long, it gives up; at the open of a version-1 or
//   version-2 file the upgrade gives up first, the file opens at the
//   version it had and the step's BEGIN 2 s later gets the lock, unless the
//   holder holds past both waits;
// - an EXCLUSIVE holder makes every statement wait: held long, opening
//   gives up reading pcd_meta, and after the open the first lookup does;
// - at the commit moment an IMMEDIATE or EXCLUSIVE holder cannot take its
//   lock while the command holds the write lock: it waits for the commit.
Outcome Expected(Hold hold, Moment moment, int holdMs) {
  if (holdMs < 2000) return Outcome::kRecorded;
  if (moment == Moment::kCommit && hold != Hold::kReader) {
    return Outcome::kRecorded;
  }
  const bool upgradeAtOpen =
      moment == Moment::kOpenVersion1 || moment == Moment::kOpenVersion2;
  if (upgradeAtOpen && hold == Hold::kImmediate) {
    return holdMs < 4000 ? Outcome::kRecorded : Outcome::kNothing;
  }
  return Outcome::kNothing;
}

std::vector<ContentionCase> AllCases() {
  std::vector<ContentionCase> cases;
  for (bool remove : {false, true}) {
    for (Hold hold : {Hold::kReader, Hold::kImmediate, Hold::kExclusive}) {
      for (Moment moment :
           {Moment::kOpenCurrent, Moment::kOpenVersion1, Moment::kOpenVersion2,
            Moment::kFirstChange, Moment::kCommit}) {
        const bool upgradeAtOpen =
            moment == Moment::kOpenVersion1 || moment == Moment::kOpenVersion2;
        for (int holdMs : {kShortHoldMs, kLongHoldMs, kLongerHoldMs}) {
          if (holdMs == kLongerHoldMs &&
              !(hold == Hold::kImmediate && upgradeAtOpen)) {
            continue;
          }
          cases.push_back(
              {remove, hold, moment, holdMs, Expected(hold, moment, holdMs)});
        }
      }
    }
  }
  return cases;
}

const char kTarget[] = "target";

std::string SchemaVersion(const std::string& path) {
  std::vector<Row> rows;
  if (!RawRows(path, "SELECT value FROM pcd_meta WHERE key = 'schema_version'",
               rows) ||
      rows.size() != 1 || rows[0].size() != 1) {
    return "unreadable";
  }
  return rows[0][0];
}

bool HasLine(const std::vector<LoggedLine>& lines, const std::string& message) {
  for (const LoggedLine& line : lines) {
    if (line.message == message) return true;
  }
  return false;
}

class ContentionTest : public ::testing::TestWithParam<ContentionCase> {};

TEST_P(ContentionTest, LogAndFileAgree) {
  const ContentionCase& c = GetParam();
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  MakeNeighbourRows(path);
  if (HasFatalFailure()) return;
  if (c.remove) {
    FormatLogger setup;
    ASSERT_EQ(0, RunWrite(setup, kTarget));
    ASSERT_TRUE(FailureLines(setup.lines).empty());
  }
  if (c.moment == Moment::kOpenVersion1) MakeVersion1(path);
  if (c.moment == Moment::kOpenVersion2) MakeVersion2(path);
  if (HasFatalFailure()) return;
  const Snapshot before = TakeSnapshot(path);
  const std::string versionBefore = SchemaVersion(path);
  std::map<std::string, PayloadState> statesBefore;
  ASSERT_TRUE(GetPayloadStates(path, statesBefore));

  const int holdMs = c.holdMs;
  std::unique_ptr<Holder> holder;
  auto hold = [&] { holder.reset(new Holder(path, c.hold, holdMs)); };

  FormatLogger logger;
  std::vector<QEXString> arguments =
      c.remove ? std::vector<QEXString>{EngineString(kTarget)}
               : std::vector<QEXString>{EngineString("F"), EngineString("N"),
                                        EngineString(kTarget),
                                        EngineString("1.0"), EngineString("S")};
  std::vector<QEXCommand*> commands;
  const bool atOpen = c.moment == Moment::kOpenCurrent ||
                      c.moment == Moment::kOpenVersion1 ||
                      c.moment == Moment::kOpenVersion2;
  if (atOpen) {
    hold();
    ASSERT_TRUE(holder->WaitHeld());
  }
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(0, GetCommandObject(c.remove ? 1 : 0, arguments, logger, nullptr,
                                commands));
  ASSERT_EQ(1u, commands.size());
  std::unique_ptr<QEXCommand> command(commands[0]);
  if (c.moment == Moment::kFirstChange) {
    hold();
    ASSERT_TRUE(holder->WaitHeld());
  }
  command->Execute();
  if (c.moment == Moment::kCommit) {
    hold();
    // An IMMEDIATE or EXCLUSIVE holder waits for this session's write lock.
    if (c.hold == Hold::kReader) {
      ASSERT_TRUE(holder->WaitHeld());
    } else {
      holder->WaitTrying();
    }
  }
  command->Commit();
  command.reset();
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_TRUE(holder->Join()) << "the holder could not take its lock";

  const std::vector<LoggedLine> failures = FailureLines(logger.lines);
  const std::string success =
      c.remove ? std::string("Successfully removed the TamrikCode ") + kTarget
               : std::string(
                     "Successfully set payload installState for "
                     "payload ") +
                     kTarget;
  std::string log;
  for (const LoggedLine& line : logger.lines) log += line.message + "\n";
  SCOPED_TRACE(log);

  std::map<std::string, PayloadState> statesAfter;
  ASSERT_TRUE(GetPayloadStates(path, statesAfter));
  if (c.expected == Outcome::kRecorded) {
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(HasLine(logger.lines, success));
    EXPECT_EQ(c.remove ? PayloadState::kAbsent : PayloadState::kInstalled,
              GetPayloadState(path, kTarget));
    // The earlier rows are intact.
    statesBefore.erase(kTarget);
    statesAfter.erase(kTarget);
    EXPECT_EQ(statesBefore, statesAfter);
  } else {
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(3, failures[0].level);
    // The failure is the last word: nothing claims a success after it (the
    // success lines of Execute come before a failed commit).
    EXPECT_EQ(failures.back().message, logger.lines.back().message);
    // Nothing of the step is in the file, and the earlier rows are intact.
    EXPECT_TRUE(before == TakeSnapshot(path)) << "the file was changed";
    EXPECT_EQ(versionBefore, SchemaVersion(path));
  }
  EXPECT_EQ("ok", IntegrityCheck(path));
  // A figure for the documentation: how long the command took from its
  // construction to its destruction (at the commit moment with the 100 ms
  // given to the holder to ask for its lock).
  std::printf(
      "contention %s: %s, %s, %lld ms\n", CaseName(c).c_str(),
      c.expected == Outcome::kRecorded ? "recorded" : "nothing",
      failures.empty() ? "-" : failures.back().code.c_str(),
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(ended - started)
              .count()));
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, ContentionTest, ::testing::ValuesIn(AllCases()),
    [](const ::testing::TestParamInfo<ContentionCase>& info) {
      return CaseName(info.param);
    });

}  // namespace
}  // namespace reliability

namespace reliability {
namespace {

// A file that this library must refuse stays refused, and untouched, while
// another installer holds it: the compatibility check is not skipped because
// the read of pcd_meta waited.
struct RefusalCase {
  const char* name;
  const char* damage;  // applied to a valid file
  Hold hold;
};

const RefusalCase kRefusalCases[] = {
    {"CompatibilityAboveTarget_Reader",
     "UPDATE pcd_meta SET value = '4' WHERE key = "
     "'schema_compatibility_version';",
     Hold::kReader},
    {"CompatibilityAboveTarget_Immediate",
     "UPDATE pcd_meta SET value = '4' WHERE key = "
     "'schema_compatibility_version';",
     Hold::kImmediate},
    {"CompatibilityAboveTarget_Exclusive",
     "UPDATE pcd_meta SET value = '4' WHERE key = "
     "'schema_compatibility_version';",
     Hold::kExclusive},
    {"NoCompatibilityRow_Reader",
     "DELETE FROM pcd_meta WHERE key = 'schema_compatibility_version';",
     Hold::kReader},
    {"NoCompatibilityRow_Immediate",
     "DELETE FROM pcd_meta WHERE key = 'schema_compatibility_version';",
     Hold::kImmediate},
    {"NoCompatibilityRow_Exclusive",
     "DELETE FROM pcd_meta WHERE key = 'schema_compatibility_version';",
     Hold::kExclusive},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HeldRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HeldRefusalTest, RefusedWithDB007AndLeftByteIdentical) {
  const RefusalCase& c = GetParam();
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  MakeNeighbourRows(path);
  if (HasFatalFailure()) return;
  ASSERT_EQ(SQLITE_OK, RawExec(path, c.damage));
  const std::string bytes = ReadFileBytes(path);
  ASSERT_FALSE(bytes.empty());

  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "remove" : "write");
    FormatLogger logger;
    {
      // Held for as long as the command runs; the EXCLUSIVE holder longer
      // than the busy timeout, so that the read of pcd_meta gives up.
      Holder holder(path, c.hold,
                    c.hold == Hold::kExclusive ? kLongHoldMs : 1000);
      ASSERT_TRUE(holder.WaitHeld());
      if (remove) {
        EXPECT_EQ(0, RunRemove(logger, "neighbour"));
      } else {
        EXPECT_EQ(0, RunWrite(logger, kTarget));
      }
      EXPECT_TRUE(holder.Join());
    }
    const std::vector<LoggedLine> failures = FailureLines(logger.lines);
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ("DB007", failures[0].code);
    EXPECT_TRUE(bytes == ReadFileBytes(path)) << "the file was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, HeldRefusalTest,
                         ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

// A schema version whose COMMIT fails (a reader holds the file past the busy
// timeout) is rolled back: the open fails with the COMMIT's result, no lock
// of this connection is left behind, and a later open upgrades normally.
// For a version-1 file the failing version is the first pending one; for a
// new file it is version 1.
TEST(ReliabilityContention, FailedVersionCommitLeavesNoTransaction) {
  for (bool newFile : {true, false}) {
    SCOPED_TRACE(newFile ? "new file" : "version-1 file");
    TestCommonFolder common;
    const std::string path = common.DatabasePath();
    if (newFile) {
      ASSERT_TESK_OK(CreateFolderTree(common.TeskFolder()));
      ASSERT_TRUE(WriteFileBytes(path, ""));
    } else {
      MakeNeighbourRows(path);
      if (HasFatalFailure()) return;
      MakeVersion1(path);
      if (HasFatalFailure()) return;
    }
    const std::string bytes = ReadFileBytes(path);
    {
      Holder reader(path, Hold::kReader, kLongHoldMs);
      ASSERT_TRUE(reader.WaitHeld());
      std::unique_ptr<PcdDatabase> database(new PcdDatabase(
          common.TeskFolder(), "tesk.db",
          TestOpenOptions(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          TestSchema::kChecked)));
      EXPECT_EQ(TESK_BUSY, database->openStatus());
      EXPECT_EQ(nullptr, database->connection());
      // The reader still holds the file; a writer that left its transaction
      // open would make this fail.
      EXPECT_EQ(SQLITE_OK, RawExec(path, "BEGIN IMMEDIATE; ROLLBACK;"));
      EXPECT_TRUE(reader.Join());
    }
    EXPECT_TRUE(bytes == ReadFileBytes(path)) << "the file was changed";

    TeskSession* session = nullptr;
    ASSERT_TESK_OK(TeskOpenSession(&session, false));
    EXPECT_TESK_OK(TeskCloseSession(session));
    EXPECT_EQ(std::to_string(TeskTargetSchemaVersion()), SchemaVersion(path));
    EXPECT_EQ("ok", IntegrityCheck(path));
  }
}

// Another writer whose lock comes between the versions that an open applies:
// on a version-1 file, version 2 commits, and a BEGIN IMMEDIATE taken just
// as version 3 begins makes its first change give up. Version 3 is not the
// first pending version, so the open fails (14, the commands' DB007), and the
// file stays at version 2: the versions that an open applied are not the
// step's record. The holder is started from an authorizer, which SQLite asks
// when it prepares version 3's "BEGIN".
struct BetweenVersions {
  std::string path;
  int begins = 0;
  std::unique_ptr<Holder> holder;
};
BetweenVersions* gBetweenVersions = nullptr;

int HoldAtSecondBegin(void* context, int action, const char* first, const char*,
                      const char*, const char*) {
  auto state = static_cast<BetweenVersions*>(context);
  if (action == SQLITE_TRANSACTION && first != nullptr &&
      std::string(first) == "BEGIN" && ++state->begins == 2) {
    state->holder.reset(new Holder(state->path, Hold::kImmediate, kLongHoldMs));
    state->holder->WaitHeld();
  }
  return SQLITE_OK;
}

// Arms the first connection opened after it is installed: the opener's.
int ArmOpener(sqlite3* db, char**, const void*) {
  if (gBetweenVersions != nullptr) {
    sqlite3_set_authorizer(db, HoldAtSecondBegin, gBetweenVersions);
    gBetweenVersions = nullptr;
  }
  return SQLITE_OK;
}

TEST(ReliabilityContention, WriterBetweenVersionsFailsTheOpenAtVersion2) {
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  MakeNeighbourRows(path);
  if (HasFatalFailure()) return;
  MakeVersion1(path);
  if (HasFatalFailure()) return;
  std::map<std::string, PayloadState> statesBefore;
  ASSERT_TRUE(GetPayloadStates(path, statesBefore));

  BetweenVersions state;
  state.path = path;
  gBetweenVersions = &state;
  sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(ArmOpener));
  FormatLogger logger;
  const int factory = RunWrite(logger, kTarget);
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(ArmOpener));
  gBetweenVersions = nullptr;
  ASSERT_EQ(0, factory);
  ASSERT_NE(nullptr, state.holder);
  EXPECT_TRUE(state.holder->Join());

  const std::vector<LoggedLine> failures = FailureLines(logger.lines);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ("DB007", failures[0].code);
  EXPECT_EQ("2", SchemaVersion(path));
  std::map<std::string, PayloadState> statesAfter;
  ASSERT_TRUE(GetPayloadStates(path, statesAfter));
  EXPECT_EQ(statesBefore, statesAfter);
  EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(path, kTarget));
  EXPECT_EQ("ok", IntegrityCheck(path));
}

// The remove command when removing the payload (step 8) fails after its
// state was set to 0: message 7, and Execute rolls the state 0 back before it
// returns, so that neither Commit, Rollback nor destruction records it.
TEST(ReliabilityContention, RemoveWhosePayloadRemovalFails) {
  for (bool rollback : {false, true}) {
    SCOPED_TRACE(rollback ? "rollback" : "no rollback");
    TestCommonFolder common;
    const std::string path = common.DatabasePath();
    FormatLogger setup;
    ASSERT_EQ(0, RunWrite(setup, kTarget));
    ASSERT_EQ(SQLITE_OK,
              RawExec(path,
                      "CREATE TRIGGER refuse_payload_delete BEFORE DELETE ON "
                      "vorn_payload BEGIN SELECT RAISE(ABORT, 'refused'); "
                      "END;"));
    const std::string state =
        "SELECT installState FROM vorn_collection_payload WHERE payloadID = "
        "'target'";

    FormatLogger logger;
    std::vector<QEXCommand*> commands;
    ASSERT_EQ(0, GetCommandObject(1, {EngineString(kTarget)}, logger, nullptr,
                                  commands));
    std::unique_ptr<QEXCommand> command(commands[0]);
    command->Execute();
    const std::vector<LoggedLine> failures = FailureLines(logger.lines);
    ASSERT_EQ(1u, failures.size());
    EXPECT_EQ("DB006", failures[0].code);
    EXPECT_EQ("Failed to remove the TamrikCode target", failures[0].message);
    EXPECT_EQ(failures[0].message, logger.lines.back().message);

    command->Commit();  // hasChanges is false: nothing is committed
    std::vector<Row> rows;
    ASSERT_TRUE(RawRows(path, state, rows));
    EXPECT_EQ(std::vector<Row>{Row{"2"}}, rows) << "Commit committed";
    if (rollback) command->Rollback();
    command.reset();
    ASSERT_TRUE(RawRows(path, state, rows));
    EXPECT_EQ(std::vector<Row>{Row{"2"}}, rows);
    EXPECT_EQ("ok", IntegrityCheck(path));
  }
}

// Message 11: the emptied marker collection cannot be removed. The
// payload's removal stays and is committed; the collection stays.
TEST(ReliabilityContention, RemoveReportsACollectionThatCannotBeRemoved) {
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  FormatLogger setup;
  ASSERT_EQ(0, RunWrite(setup, kTarget));
  ASSERT_EQ(SQLITE_OK,
            RawExec(path,
                    "CREATE TRIGGER refuse_collection_delete BEFORE DELETE ON "
                    "vorn_collection BEGIN SELECT RAISE(ABORT, 'refused'); "
                    "END;"));
  FormatLogger logger;
  ASSERT_EQ(0, RunRemove(logger, kTarget));
  std::vector<std::string> messages;
  for (const LoggedLine& line : logger.lines) messages.push_back(line.message);
  EXPECT_EQ((std::vector<std::string>{
                "Removing Payload target from collection " +
                    std::string(MarkerCollectionID),
                "Only one collection contains this TamrikCode, proceeding "
                "with the removal of target",
                "Successfully removed the TamrikCode target",
                "Found no TamrikCodes in the marker collection, proceeding "
                "with the removal",
                "Failed to remove the collection"}),
            messages);
  EXPECT_EQ(4, logger.lines.back().level);
  EXPECT_EQ("", logger.lines.back().code);
  EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(path, kTarget));
  std::vector<Row> rows;
  ASSERT_TRUE(RawRows(path, "SELECT collectionID FROM vorn_collection", rows));
  EXPECT_EQ(std::vector<Row>{Row{MarkerCollectionID}}, rows);
}

}  // namespace
}  // namespace reliability
