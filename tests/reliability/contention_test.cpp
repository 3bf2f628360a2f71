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
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/marker.h"
#include "plugin/qexengine.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

enum class Hold { kReader, kImmediate, kExclusive };
enum class Moment { kOpenCurrent, kOpenVersion1, kFirstChange, kCommit };
enum class Outcome { kRecorded, kNothing };

// Shorter and longer than the busy timeout. The longer one leaves about a
// second either way: a statement that starts waiting just after the holder
// took the lock gives up at 2 s, before the holder lets go at 3 s, and one
// that starts waiting at 2 s (after an upgrade that gave up) gets the lock.
constexpr int kShortHoldMs = 500;
constexpr int kLongHoldMs = 3000;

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
  bool longHold;
  Outcome expected;
};

std::string CaseName(const ContentionCase& c) {
  return std::string(c.remove ? "Remove" : "Write") + "_" + HoldName(c.hold) +
         "_" + MomentName(c.moment) + (c.longHold ? "_Long" : "_Short");
}

void PrintTo(const ContentionCase& c, std::ostream* os) { *os << CaseName(c); }

// The outcome of each holder, moment and hold, the same for both commands
// (each one reads first, then changes, then commits):
// - a reader lets every statement run but the COMMIT, which must wait for
//   it to end: held long, the COMMIT of the command (or of the version-1
//   file's upgrade at open) gives up;
// - an IMMEDIATE holder lets reads run and makes the first change wait:
//   held long, the change gives up; at the open of a version-1 file the
//   upgrade gives up first, the file opens at version 1 and the change that
//   follows 2 s later gets the lock;
// - an EXCLUSIVE holder makes every statement wait: held long, opening
//   gives up reading pcd_meta, and after the open the first lookup does;
// - at the commit moment an IMMEDIATE or EXCLUSIVE holder cannot take its
//   lock while the command holds the write lock: it waits for the commit.
Outcome Expected(Hold hold, Moment moment, bool longHold) {
  if (!longHold) return Outcome::kRecorded;
  if (moment == Moment::kCommit && hold != Hold::kReader) {
    return Outcome::kRecorded;
  }
  if (moment == Moment::kOpenVersion1 && hold == Hold::kImmediate) {
    return Outcome::kRecorded;
  }
  return Outcome::kNothing;
}

std::vector<ContentionCase> AllCases() {
  std::vector<ContentionCase> cases;
  for (bool remove : {false, true}) {
    for (Hold hold : {Hold::kReader, Hold::kImmediate, Hold::kExclusive}) {
      for (Moment moment : {Moment::kOpenCurrent, Moment::kOpenVersion1,
                            Moment::kFirstChange, Moment::kCommit}) {
        for (bool longHold : {false, true}) {
          cases.push_back({remove, hold, moment, longHold,
                           Expected(hold, moment, longHold)});
        }
      }
    }
  }
  return cases;
}

const char kTarget[] = "target";

// Version 1 as it was: schema_version 1 and no version-2 triggers.
void MakeVersion1(const std::string& path) {
  ASSERT_EQ(SQLITE_OK, RawExec(path,
                               "UPDATE pcd_meta SET value = '1' WHERE key = "
                               "'schema_version';"
                               "DROP TRIGGER insert_upgraded_payloads;"
                               "DROP TRIGGER update_upgraded_payloads;"));
}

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
  if (c.moment == Moment::kOpenVersion1) {
    MakeVersion1(path);
    if (HasFatalFailure()) return;
  }
  const Snapshot before = TakeSnapshot(path);
  const std::string versionBefore = SchemaVersion(path);
  std::map<std::string, PayloadState> statesBefore;
  ASSERT_TRUE(GetPayloadStates(path, statesBefore));

  const int holdMs = c.longHold ? kLongHoldMs : kShortHoldMs;
  std::unique_ptr<Holder> holder;
  auto hold = [&] { holder.reset(new Holder(path, c.hold, holdMs)); };

  FormatLogger logger;
  std::vector<QEXString> arguments =
      c.remove ? std::vector<QEXString>{EngineString(kTarget)}
               : std::vector<QEXString>{EngineString("F"), EngineString("N"),
                                        EngineString(kTarget),
                                        EngineString("1.0"), EngineString("S")};
  std::vector<QEXCommand*> commands;
  const bool atOpen =
      c.moment == Moment::kOpenCurrent || c.moment == Moment::kOpenVersion1;
  if (atOpen) {
    hold();
    ASSERT_TRUE(holder->WaitHeld());
  }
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
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, ContentionTest, ::testing::ValuesIn(AllCases()),
    [](const ::testing::TestParamInfo<ContentionCase>& info) {
      return CaseName(info.param);
    });

}  // namespace
}  // namespace reliability
