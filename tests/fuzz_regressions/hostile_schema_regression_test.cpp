// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Files that plant SQL running without end in their own schema: a trigger
// before every membership's INSERT (a first write, and the removal's
// INSERT OR REPLACE of the state), and the payload table replaced by an
// endless recursive view. Each step on them must end, fail with DB006 and
// record nothing; each tesk subcommand must end with a failure. A watchdog
// ends the test process should any of them run on, so that a regression
// fails rather than hangs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/marker.h"
#include "commands/removepayloaddata.h"
#include "commands/writepayloaddata.h"
#include "fuzz/planted.h"
#include "platform/platform.h"
#include "teskdb/teskdb.h"
#include "tests/support/testenv.h"
#include "tools/tesk/tesk.h"

namespace {

// Far above any bound on a file's own SQL, far below ctest's timeout.
constexpr int kWatchdogSeconds = 120;

// Ends the process with a message unless it is gone within the time.
class Watchdog {
 public:
  explicit Watchdog(std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_.wait_for(lock, std::chrono::seconds(kWatchdogSeconds),
                          [this] { return finished_; })) {
        std::fprintf(stderr, "%s did not end within %d s\n", what_.c_str(),
                     kWatchdogSeconds);
        std::fflush(stderr);
        std::_Exit(1);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

// Keeps the code of every LogWithCode call.
class CodeLogger : public LogAppender {
 public:
  void LogText(int, const std::string&) override {}
  void Log(int, const char*, ...) override {}
  void LogWithCode(int, const char* code, const char*, ...) override {
    codes.push_back(code != nullptr ? code : "");
  }
  bool Logged(const std::string& code) const {
    for (const std::string& logged : codes) {
      if (logged == code) return true;
    }
    return false;
  }
  std::vector<std::string> codes;
};

const char kInstalled[] = "{C0DE0001-0000-0000-0000-000000000000}";
const char kNewPayload[] = "{C0DE0002-0000-0000-0000-000000000000}";

void Require(TeskResult r) { ASSERT_EQ(TESK_OK, r); }

// A recorded tesk.db: the marker collection with kInstalled installed in it.
void RecordInstalledPayload() {
  TeskSession* session = nullptr;
  Require(TeskOpenSession(&session, false));
  Require(TeskAddCollection(session, MarkerCollectionID,
                            MarkerCollectionPayloadID));
  Require(TeskAddPayloadToCollection(session, MarkerCollectionID, kInstalled,
                                     "family", "name", "1.0", "sig", nullptr,
                                     nullptr));
  Require(TeskSetPayloadInstallState(session, MarkerCollectionID, kInstalled,
                                     kTeskStateInstalled));
  Require(TeskCommit(session));
  Require(TeskCloseSession(session));
}

void Plant(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(SQLITE_OK, rc) << message;
}

// The rows of a query read with no bound of ours: only for tables that the
// planted SQL leaves alone.
std::vector<std::string> Rows(const std::string& path, const char* sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          const unsigned char* text = sqlite3_column_text(statement, i);
          rows.push_back(text != nullptr ? reinterpret_cast<const char*>(text)
                                         : "<null>");
        }
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

const char kMemberships[] =
    "SELECT collectionID, payloadID, installState FROM vorn_collection_payload "
    "ORDER BY collectionID, payloadID";

// The write of a new payload meets the trigger at its first membership.
TEST(HostileSchemaRegression, WriteUnderEndlessTriggerFailsAndRecordsNothing) {
  TestCommonFolder common;
  RecordInstalledPayload();
  Plant(common.DatabasePath(), kPlantEndlessInsertTrigger);
  const std::vector<std::string> before =
      Rows(common.DatabasePath(), kMemberships);
  CodeLogger logger;
  {
    Watchdog watchdog("the write under the planted trigger");
    QEXTESKWritePayloadDataCommand command(
        logger, ToUtf16("family"), ToUtf16("name"), ToUtf16(kNewPayload),
        ToUtf16("1.0"), ToUtf16("sig"));
    command.Execute();
    command.Commit();
  }
  EXPECT_TRUE(logger.Logged("DB006"));
  EXPECT_EQ(before, Rows(common.DatabasePath(), kMemberships));
  EXPECT_TRUE(Rows(common.DatabasePath(),
                   "SELECT payloadID FROM vorn_payload WHERE payloadID = "
                   "'{C0DE0002-0000-0000-0000-000000000000}'")
                  .empty());
}

// The removal of CODE1 sets its state with INSERT OR REPLACE, which fires
// the trigger.
TEST(HostileSchemaRegression, RemovalUnderEndlessTriggerFailsAndKeepsTheRow) {
  TestCommonFolder common;
  RecordInstalledPayload();
  Plant(common.DatabasePath(), kPlantEndlessInsertTrigger);
  const std::vector<std::string> before =
      Rows(common.DatabasePath(), kMemberships);
  ASSERT_EQ(3u, before.size());
  CodeLogger logger;
  {
    Watchdog watchdog("the removal under the planted trigger");
    QEXTESKRemovePayloadDataCommand command(logger, ToUtf16(kInstalled));
    command.Execute();
    command.Commit();
  }
  EXPECT_TRUE(logger.Logged("DB006"));
  EXPECT_EQ(before, Rows(common.DatabasePath(), kMemberships));
}

// Every subcommand that reads payloads meets the endless view; each must end
// with a failure and say why, as text and as JSON.
TEST(HostileSchemaRegression, TeskEndsOnAnEndlessPayloadView) {
  TestCommonFolder common;
  RecordInstalledPayload();
  Plant(common.DatabasePath(), kPlantEndlessPayloadView);
  // Each of the ten runs meets the bound: a short one keeps the test short.
  const tesk_tool::TeskToolBounds defaults = tesk_tool::TeskToolGetBounds();
  tesk_tool::TeskToolBounds bounds = defaults;
  bounds.workMs = 1000;
  tesk_tool::TeskToolSetBounds(bounds);
  struct Restore {
    tesk_tool::TeskToolBounds bounds;
    ~Restore() { tesk_tool::TeskToolSetBounds(bounds); }
  } restore{defaults};
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"payloads"},     {"why", kInstalled},
      {"is-installed", kInstalled}, {"verify"},
  };
  for (const auto& command : commands) {
    for (bool json : {false, true}) {
      std::vector<std::string> arguments = command;
      if (json) arguments.insert(arguments.begin(), "--json");
      SCOPED_TRACE(command[0] + (json ? " --json" : ""));
      std::string out, err;
      int status;
      {
        Watchdog watchdog("tesk " + command[0] + " on the endless view");
        status = tesk_tool::TeskToolMain(arguments, out, err);
      }
      EXPECT_EQ(tesk_tool::kTeskToolFailed, status);
      EXPECT_EQ(0u, err.rfind("tesk: ", 0)) << err;
      if (json) {
        EXPECT_NE(std::string::npos, out.find("\"error\"")) << out;
      }
    }
  }
}

}  // namespace
