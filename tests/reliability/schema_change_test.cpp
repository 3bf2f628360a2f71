// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Another connection changes the schema of tesk.db while a session is open
// (the installer that creates a new file applies versions 1 and 2 while the
// others have opened it already; a newer library may add a table). The
// library compiles its statements with the legacy sqlite3_prepare, whose
// statements do not recompile themselves: the first one after the change
// fails with SQLITE_SCHEMA unless it is prepared again. Every operation must
// run as if nothing had happened.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "commands/marker.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

struct SchemaChangeCase {
  const char* name;
  // Runs on a session whose cached schema is out of date; returns its
  // result, which must be the one given.
  std::function<TeskResult(TeskSession*)> operation;
  TeskResult expected;
};

void PrintTo(const SchemaChangeCase& c, std::ostream* os) { *os << c.name; }

const SchemaChangeCase kCases[] = {
    {"ExecInsert",  // PcdExec
     [](TeskSession* s) { return TeskAddCollection(s, "fresh", "{FRESH}"); },
     TESK_OK},
    {"QueryList",  // PcdQueryList
     [](TeskSession* s) {
       const char* const* list = nullptr;
       return TeskGetCollectionsForPayload(s, 2, "neighbour", &list);
     },
     TESK_OK},
    {"QueryValue",  // PcdQueryValue
     [](TeskSession* s) {
       const char* value = nullptr;
       return PcdQueryValue(s->database, &value,
                            "SELECT value FROM pcd_meta WHERE key = "
                            "'schema_version'");
     },
     TESK_OK},
    {"SetInstallState",  // queries and a change
     [](TeskSession* s) {
       return TeskSetPayloadInstallState(s, MarkerCollectionID, "neighbour", 0);
     },
     TESK_OK},
};

class SchemaChangeTest : public ::testing::TestWithParam<SchemaChangeCase> {};

TEST_P(SchemaChangeTest, OperationAfterAnotherConnectionChangedTheSchema) {
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  FormatLogger logger;
  ASSERT_EQ(0, RunWrite(logger, "neighbour"));

  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));  // schema loaded
  ASSERT_EQ(SQLITE_OK, RawExec(path, "CREATE TABLE added_later ( x TEXT );"));

  EXPECT_EQ(GetParam().expected, GetParam().operation(session));
  EXPECT_TESK_OK(TeskCloseSession(session));
  EXPECT_EQ("ok", IntegrityCheck(path));
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, SchemaChangeTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<SchemaChangeCase>& info) {
      return std::string(info.param.name);
    });

// The commands, each on a session opened before the change.
TEST(ReliabilitySchemaChange, CommandsBuiltBeforeTheChangeStillWork) {
  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  FormatLogger setup;
  ASSERT_EQ(0, RunWrite(setup, "neighbour"));

  FormatLogger logger;
  std::vector<QEXCommand*> commands;
  ASSERT_EQ(0,
            GetCommandObject(0,
                             {EngineString("Family"), EngineString("Product"),
                              EngineString("later"), EngineString("1.0"),
                              EngineString("signature")},
                             logger, nullptr, commands));
  ASSERT_EQ(0, GetCommandObject(1, {EngineString("neighbour")}, logger, nullptr,
                                commands));
  ASSERT_EQ(2u, commands.size());
  ASSERT_EQ(SQLITE_OK, RawExec(path, "CREATE TABLE added_later ( x TEXT );"));
  for (QEXCommand* command : commands) {
    command->Execute();
    command->Commit();
    delete command;
  }
  EXPECT_TRUE(FailureLines(logger.lines).empty());
  EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "later"));
  EXPECT_EQ(PayloadState::kAbsent, GetPayloadState(path, "neighbour"));
}

}  // namespace
}  // namespace reliability
