// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The library's connections on a file that may be hostile: SQLite's defences
// are on, a statement that works past its bound is stopped (lock waits not
// counted), a reader's bounds on time and memory, and the schema versions
// under the same bound.
#include <sqlite3.h>

#include <chrono>
#include <cstdarg>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "teskdb/defences.h"
#include "teskdb/teskquery.h"
#include "tests/teskdb/testdb.h"

namespace {

// A view whose rows never end, standing in for one of the library's tables.
std::string EndlessView(const char* name) {
  return std::string("CREATE VIEW ") + name +
         " AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
         "SELECT 'p' || x AS payloadID, printf('%.*c', 100000, 'x') AS "
         "productFamily, 'n' AS productName, '1' AS version, 's' AS signature "
         "FROM c;";
}

// A trigger whose body never ends.
std::string EndlessTrigger(const char* event, const char* table) {
  return std::string("CREATE TRIGGER planted BEFORE ") + event + " ON " +
         table +
         " BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION "
         "ALL SELECT x + 1 FROM c) SELECT x FROM c); END;";
}

// A database of the current version with one installed member.
void MakeRecordedFile(const TestCommonFolder& common) {
  ASSERT_TRUE(AddMember("collection", "payload", 2));
  ASSERT_EQ(1u, PayloadRows(common.DatabasePath()).size());
}

// Reads the rows of a one-column query through the reader.
TeskResult ReadRows(TeskReader* reader, TeskValueRows& rows,
                    const char* format, ...) {
  std::string nullColumn;
  va_list arguments;
  va_start(arguments, format);
  TeskResult r = TeskReadRows(reader, 1, rows, nullColumn, format, arguments);
  va_end(arguments);
  return r;
}

std::unique_ptr<PcdDatabase> OpenConnection(const TestCommonFolder& common) {
  return std::unique_ptr<PcdDatabase>(new PcdDatabase(
      common.TeskFolder(), "tesk.db",
      TestOpenOptions(SQLITE_OPEN_READWRITE, TestSchema::kChecked)));
}

}  // namespace

// Each defence as the library's own connection reports it, and what an
// honest file needs still passes: the schema's triggers raise their
// messages.
TEST(Defences, OnForEveryConnectionAndTheSchemasTriggersStillWork) {
  TestCommonFolder common;
  MakeRecordedFile(common);
  if (HasFatalFailure()) return;
  auto database = OpenConnection(common);
  ASSERT_TESK_OK(database->openStatus());
  sqlite3* connection = database->connection();

  int defensive = -1;
  ASSERT_EQ(SQLITE_OK, sqlite3_db_config(connection, SQLITE_DBCONFIG_DEFENSIVE,
                                         -1, &defensive));
  EXPECT_EQ(1, defensive);
  int trusted = -1;
  ASSERT_EQ(SQLITE_OK,
            sqlite3_db_config(connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1,
                              &trusted));
  EXPECT_EQ(0, trusted);
  const char* value = nullptr;
  ASSERT_TESK_OK(PcdQueryValue(database.get(), &value, "PRAGMA cell_size_check"));
  EXPECT_STREQ("1", value);

  // Every limit is lowered, and none below what the library's statements
  // and the engine's texts need.
  struct Limit {
    int id;
    int atMost;
    int atLeast;
  };
  const Limit limits[] = {
      {SQLITE_LIMIT_LENGTH, 64 << 20, 16 << 20},
      {SQLITE_LIMIT_SQL_LENGTH, 512 << 20, 64 << 20},
      {SQLITE_LIMIT_COLUMN, 100, 10},
      {SQLITE_LIMIT_EXPR_DEPTH, 100, 20},
      {SQLITE_LIMIT_COMPOUND_SELECT, 8, 0},
      {SQLITE_LIMIT_VDBE_OP, 100000, 10000},
      {SQLITE_LIMIT_FUNCTION_ARG, 16, 2},
      {SQLITE_LIMIT_ATTACHED, 0, 0},
      {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 100, 0},
      {SQLITE_LIMIT_VARIABLE_NUMBER, 100, 0},
      {SQLITE_LIMIT_TRIGGER_DEPTH, 10, 3},
  };
  for (const Limit& limit : limits) {
    const int set = sqlite3_limit(connection, limit.id, -1);
    EXPECT_LE(set, limit.atMost) << "limit " << limit.id;
    EXPECT_GE(set, limit.atLeast) << "limit " << limit.id;
  }

  // Defensive mode: even with writable_schema asked for, no statement
  // rewrites the schema's records.
  ASSERT_TESK_OK(PcdExec(database.get(), "PRAGMA writable_schema = ON"));
  EXPECT_EQ(TESK_DB_ERROR,
            PcdExec(database.get(),
                    "UPDATE sqlite_master SET sql = replace(sql, ' NOT NULL', "
                    "'') WHERE name = 'payload_data'"));
  database->Rollback();

  // The schema's own triggers run under an untrusted schema.
  EXPECT_EQ(TESK_CONSTRAINT,
            PcdExec(database.get(),
                    "INSERT INTO vorn_collection_payload (collectionID, "
                    "payloadID) VALUES ('missing', 'payload')"));
  EXPECT_EQ(TESK_CONSTRAINT,
            PcdExec(database.get(),
                    "DELETE FROM vorn_collection_payload WHERE payloadID = "
                    "'payload'"));
  database->Rollback();
  database.reset();

  // The file stays one that a plain connection reads and writes, with the
  // schema as it was.
  const std::vector<std::string> schema =
      RawQuery(common.DatabasePath(), "SELECT sql FROM sqlite_master");
  EXPECT_EQ(SQLITE_OK, RawExec(common.DatabasePath(),
                               "UPDATE vorn_payload SET version = '2' WHERE "
                               "payloadID = 'payload'"));
  EXPECT_EQ(schema,
            RawQuery(common.DatabasePath(), "SELECT sql FROM sqlite_master"));
}

// A statement that works past its bound fails with TESK_FAILED, and the
// next statement gets a bound of its own.
TEST(Defences, StatementPastItsBoundIsStoppedAndTheNextRuns) {
  TestCommonFolder common;
  MakeRecordedFile(common);
  if (HasFatalFailure()) return;
  ASSERT_EQ(SQLITE_OK,
            RawExec(common.DatabasePath(),
                    EndlessView("endless") +
                        EndlessTrigger("INSERT", "vorn_collection_payload")));
  TestStatementBound bounds(100);
  auto database = OpenConnection(common);
  ASSERT_TESK_OK(database->openStatus());

  const char* const* list = nullptr;
  EXPECT_EQ(TESK_FAILED,
            PcdQueryList(database.get(), &list,
                         "SELECT payloadID FROM endless"));
  EXPECT_EQ(nullptr, list[0]);
  const char* value = nullptr;
  EXPECT_EQ(TESK_FAILED, PcdQueryValue(database.get(), &value,
                                       "SELECT count(*) FROM endless"));

  // A change whose trigger never ends: SQLite ends the whole transaction,
  // and the change is not there.
  ASSERT_TESK_OK(database->BeginStep());
  ASSERT_TESK_OK(PcdExec(database.get(),
                         "INSERT INTO vorn_payload VALUES ('second', 'f', "
                         "'n', '1', 's')"));
  EXPECT_EQ(TESK_FAILED,
            PcdExec(database.get(),
                    "INSERT INTO vorn_collection_payload (collectionID, "
                    "payloadID) VALUES ('collection', 'second')"));
  EXPECT_NE(TESK_OK, database->Commit());
  database->Rollback();
  EXPECT_EQ(1u, PayloadRows(common.DatabasePath()).size());

  ASSERT_TESK_OK(PcdQueryValue(database.get(), &value,
                               "SELECT count(*) FROM vorn_payload"));
  EXPECT_STREQ("1", value);
}

// The wait for another connection's lock is no work: a step whose bound is
// far shorter than the wait still takes the lock once it is free.
TEST(Defences, LockWaitDoesNotCountAsWork) {
  TestCommonFolder common;
  MakeRecordedFile(common);
  if (HasFatalFailure()) return;
  TestStatementBound bounds(200);
  auto database = OpenConnection(common);
  ASSERT_TESK_OK(database->openStatus());
  OtherConnection holder(common.DatabasePath(),
                         "BEGIN IMMEDIATE; DELETE FROM payload_data;");
  ASSERT_TRUE(holder.Ok());
  std::thread release([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    holder.End();
  });
  TeskResult begun = database->BeginStep();
  release.join();
  ASSERT_TESK_OK(begun);
  EXPECT_TESK_OK(PcdExec(database.get(),
                         "UPDATE vorn_payload SET version = '3' WHERE "
                         "payloadID = 'payload'"));
  EXPECT_TESK_OK(database->Commit());
  EXPECT_EQ("payload|OtherFamily|OtherProduct|3|othersig",
            PayloadRows(common.DatabasePath())[0]);
}

// A schema version whose statement never ends is not applied: the file
// stays at the version before it, and the session works at that version.
TEST(Defences, SchemaVersionPastItsBoundLeavesTheFileAtItsVersion) {
  TestCommonFolder common;
  MakeRecordedFile(common);
  if (HasFatalFailure()) return;
  const std::string path = common.DatabasePath();
  ASSERT_EQ(SQLITE_OK,
            RawExec(path,
                    "UPDATE pcd_meta SET value = '2' WHERE key = "
                    "'schema_version';"
                    "DROP INDEX idx_vorn_collection_payload_payloadID;"
                    "DROP INDEX idx_vorn_payload_constraint_payloadIDb;"
                    "DROP INDEX idx_upgraded_payloads_payloadIDUpgraded;" +
                        EndlessTrigger("UPDATE", "pcd_meta")));
  TestStatementBound bounds(100);
  {
    TeskSession* session = nullptr;
    ASSERT_TESK_OK(TeskOpenSession(&session, false));
    EXPECT_TESK_OK(TeskSetPayloadInstallState(session, "collection",
                                              "payload", 0));
    EXPECT_TESK_OK(TeskCloseSession(session));
  }
  EXPECT_EQ((std::vector<std::string>{"2"}),
            RawQuery(path,
                     "SELECT value FROM pcd_meta WHERE key = "
                     "'schema_version'"));
  EXPECT_EQ((std::vector<std::string>{"0"}),
            RawQuery(path, "SELECT count(*) FROM sqlite_master WHERE name "
                           "LIKE 'idx_%'"));
  EXPECT_EQ((std::vector<std::string>{"collection|payload|0"}),
            MembershipRows(path));
}

// A reader's bounds: its work over its life, the rows it returns, and
// SQLite's heap while it is open (given back at its close).
TEST(Defences, ReaderStopsAtItsTimeAndMemoryBounds) {
  TestCommonFolder common;
  MakeRecordedFile(common);
  if (HasFatalFailure()) return;
  ASSERT_EQ(SQLITE_OK,
            RawExec(common.DatabasePath(),
                    EndlessView("endless") + "CREATE VIEW large AS SELECT '" +
                        std::string(2 << 20, 'x') + "' AS x;"));
  struct Case {
    const char* name;
    TeskReaderBounds bounds;
    const char* sql;
    TeskReaderBound reached;
  };
  const Case cases[] = {
      {"work", {100, 0, 0}, "SELECT count(*) FROM endless",
       TeskReaderBound::kTime},
      {"rows", {60000, 1 << 20, 0}, "SELECT productFamily FROM endless",
       TeskReaderBound::kMemory},
      // The schema is held in memory as a whole: a view of 2 MiB of SQL
      // does not fit a heap of 1 MiB.
      {"heap", {60000, 0, 1 << 20}, "SELECT count(*) FROM pcd_meta",
       TeskReaderBound::kMemory},
  };
  const sqlite3_int64 heapBefore = sqlite3_hard_heap_limit64(-1);
  const sqlite3_int64 softBefore = sqlite3_soft_heap_limit64(-1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TeskReader* opened = nullptr;
    ASSERT_TESK_OK(TeskOpenReader(common.TeskFolder(), "tesk.db", &opened,
                                  nullptr, nullptr, &c.bounds));
    TeskReaderHandle reader(opened);
    TeskValueRows rows;
    EXPECT_NE(TESK_OK, ReadRows(reader.get(), rows, "%s", c.sql));
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(c.reached, TeskReaderBoundReached(reader.get()));
    reader.reset();
    EXPECT_EQ(heapBefore, sqlite3_hard_heap_limit64(-1));
    EXPECT_EQ(softBefore, sqlite3_soft_heap_limit64(-1));
  }
}

// pcd_meta as a view without end: the first read of the schema version is
// stopped, and the session is refused instead of waiting for ever.
TEST(Defences, EndlessMetaTableRefusesTheSession) {
  TestCommonFolder common;
  MakeRecordedFile(common);
  if (HasFatalFailure()) return;
  ASSERT_EQ(SQLITE_OK,
            RawExec(common.DatabasePath(),
                    "DROP TABLE pcd_meta; CREATE VIEW pcd_meta AS WITH "
                    "RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM "
                    "c) SELECT 'k' || x AS key, x AS value FROM c;"));
  TestStatementBound bounds(100);
  TeskSession* session = nullptr;
  EXPECT_EQ(TESK_FAILED, TeskOpenSession(&session, false));
  EXPECT_EQ(nullptr, session);
}
