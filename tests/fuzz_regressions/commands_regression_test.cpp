// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Command behaviours that the fuzz targets got wrong once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "commands/marker.h"
#include "commands/writepayloaddata.h"
#include "platform/platform.h"
#include "tests/support/testenv.h"

namespace {

// Keeps the message of every line the command logs.
class RecordingLogger : public LogAppender {
 public:
  void LogText(int, const std::string& text) override {
    messages.push_back(text);
  }
  void Log(int, const char* format, ...) override {
    messages.push_back(format);
  }
  void LogWithCode(int, const char*, const char* format, ...) override {
    messages.push_back(format);
  }
  bool Logged(const std::string& format) const {
    for (const std::string& message : messages) {
      if (message == format) return true;
    }
    return false;
  }
  std::vector<std::string> messages;
};

// The payload row's productFamily, or "" when there is none.
std::string StoredFamily(const std::string& databasePath,
                         const std::string& payloadID) {
  sqlite3* db = nullptr;
  std::string family;
  if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT productFamily FROM vorn_payload WHERE "
                           "payloadID = ?1",
                           -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, payloadID.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) {
        family =
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return family;
}

// An engine argument with an embedded NUL reaches the database up to the NUL,
// as every string the library takes does. The check for a payload recorded
// already must compare that same text; it compared the whole argument, so a
// second write re-added the recorded payload and replaced its description.
TEST(WriteCommandRegression, RecognisesRecordedPayloadWhoseIdHoldsNul) {
  TestCommonFolder common;
  const QEXString id = ToUtf16(std::string("{ID}\0tail", 9));
  {
    RecordingLogger logger;
    QEXTESKWritePayloadDataCommand first(logger, ToUtf16("first"), ToUtf16("n"),
                                         id, ToUtf16("1"), ToUtf16("s"));
    first.Execute();
    first.Commit();
    ASSERT_TRUE(
        logger.Logged("Successfully set payload installState for payload %s"));
  }
  ASSERT_EQ("first", StoredFamily(common.DatabasePath(), "{ID}"));

  RecordingLogger logger;
  {
    QEXTESKWritePayloadDataCommand second(logger, ToUtf16("second"),
                                          ToUtf16("n"), id, ToUtf16("2"),
                                          ToUtf16("s"));
    second.Execute();
    second.Commit();
  }
  EXPECT_FALSE(logger.Logged("Successfully added payload %s to collection %s"));
  EXPECT_EQ("first", StoredFamily(common.DatabasePath(), "{ID}"));
}

}  // namespace
