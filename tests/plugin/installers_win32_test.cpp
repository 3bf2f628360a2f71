// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Installers side by side under Windows file locking: several qexrun.exe
// processes start together on a machine without tesk.db, each recording a
// payload of its own, and then remove them together. However the races go,
// the file stays sound, a write that reported success is recorded, a remove
// that reported success is gone, and an installer whose change did not happen
// said why with a failed-step line (level 3).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/marker.h"
#include "platform/platform.h"
#include "teskdb/teskdb.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace {

constexpr int kInstallers = 6;

std::string Qexrun() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string self = ToUtf8(std::wstring(path, length));
  return self.substr(0, self.find_last_of("\\/") + 1) + "qexrun.exe";
}

std::string PayloadID(int installer) {
  return "{INSTALLER-" + std::to_string(installer) + "}";
}

// Runs one qexrun.exe per argument list, all started at once.
std::vector<ProcessResult> RunTogether(
    const std::vector<std::vector<std::string>>& commandLines) {
  std::vector<ProcessResult> results(commandLines.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < commandLines.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = RunProcess(commandLines[i], {}); });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

bool Logged(const ProcessResult& result, const std::string& line) {
  return result.output.find(line + "\n") != std::string::npos;
}

bool LoggedFailedStep(const ProcessResult& result) {
  return result.output.find("3\tDB006\t") != std::string::npos ||
         result.output.find("3\tDB007\t") != std::string::npos;
}

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return answer;
}

// The payloads recorded as installed in the marker collection.
std::set<std::string> InstalledPayloads() {
  std::set<std::string> payloads;
  TeskSession* session = nullptr;
  if (TeskOpenSession(&session, true) != TESK_OK) return payloads;
  const char* const* list = nullptr;
  if (TeskGetPayloadsInCollection(session, 2, MarkerCollectionID, &list) ==
      TESK_OK) {
    for (; *list != nullptr; ++list) payloads.insert(*list);
  }
  TeskCloseSession(session);
  return payloads;
}

}  // namespace

TEST(InstallersWin32, WritersAndRemoversTogetherKeepTheirWord) {
  TestCommonFolder common;

  std::vector<std::vector<std::string>> writes;
  for (int i = 0; i < kInstallers; ++i) {
    writes.push_back({Qexrun(), "CoexistenceProducts", "Family", "Product",
                      PayloadID(i), "1.0", "sig"});
  }
  std::vector<ProcessResult> written = RunTogether(writes);
  ASSERT_EQ("ok", IntegrityCheck(common.DatabasePath()));
  std::set<std::string> installed = InstalledPayloads();
  int recorded = 0;
  for (int i = 0; i < kInstallers; ++i) {
    SCOPED_TRACE(written[i].output + written[i].errors);
    // 2 exactly when the step logged a failure.
    EXPECT_EQ(LoggedFailedStep(written[i]) ? 2 : 0, written[i].exitStatus);
    bool reported = Logged(written[i],
                           "4\t\tSuccessfully set payload installState for "
                           "payload " +
                               PayloadID(i));
    bool present = installed.count(PayloadID(i)) != 0;
    if (reported) {
      EXPECT_TRUE(present);
    }
    if (!present) {
      EXPECT_TRUE(LoggedFailedStep(written[i]));
    }
    recorded += present ? 1 : 0;
  }
  EXPECT_GT(recorded, 0);
  std::printf("  %d of %d concurrent writes recorded\n", recorded, kInstallers);

  std::vector<std::vector<std::string>> removes;
  for (int i = 0; i < kInstallers; ++i) {
    removes.push_back({Qexrun(), "RemoveCoexistenceProducts", PayloadID(i)});
  }
  std::vector<ProcessResult> removed = RunTogether(removes);
  ASSERT_EQ("ok", IntegrityCheck(common.DatabasePath()));
  std::set<std::string> left = InstalledPayloads();
  std::printf("  %d of %d payloads left after the concurrent removes\n",
              static_cast<int>(left.size()), recorded);
  for (int i = 0; i < kInstallers; ++i) {
    SCOPED_TRACE(removed[i].output + removed[i].errors);
    EXPECT_EQ(LoggedFailedStep(removed[i]) ? 2 : 0, removed[i].exitStatus);
    if (Logged(removed[i],
               "4\t\tSuccessfully removed the TamrikCode " + PayloadID(i))) {
      EXPECT_EQ(0u, left.count(PayloadID(i)));
    }
    if (left.count(PayloadID(i)) != 0) {
      EXPECT_TRUE(LoggedFailedStep(removed[i]));
    }
  }
}
