// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The connection to tesk.db: opening, the statement helpers with their
// implicit transaction, commit with its flush, and the string arena.
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/teskdb/testdb.h"

namespace {

const int kReadWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

std::unique_ptr<PcdDatabase> OpenDatabase(const std::string& folder,
                                          const PcdStatementList* versions,
                                          bool checkSchema = true) {
  return std::unique_ptr<PcdDatabase>(
      new PcdDatabase(folder, "tesk.db",
                      TestOpenOptions(kReadWrite,
                                      checkSchema ? TestSchema::kChecked
                                                  : TestSchema::kUnchecked,
                                      versions)));
}

// A connection on a fresh database of the current version.
class PcdDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database = OpenDatabase(common.TeskFolder(), kTeskSchemaVersions);
    ASSERT_TESK_OK(database->openStatus());
    ASSERT_NE(nullptr, database->connection());
  }
  bool InTransaction() const {
    return sqlite3_get_autocommit(database->connection()) == 0;
  }
  std::string Path() const { return common.DatabasePath(); }

  TestCommonFolder common;
  std::unique_ptr<PcdDatabase> database;
};

// Counts its calls and fails (SQLITE_ERROR) at the calls that the test chose.
struct FlakyFunction {
  int calls = 0;
  int failFrom = 0;  // calls numbered from 1; fail those in [failFrom, failTo]
  int failTo = 0;
  static void Run(sqlite3_context* context, int, sqlite3_value** values) {
    auto self = static_cast<FlakyFunction*>(sqlite3_user_data(context));
    ++self->calls;
    if (self->calls >= self->failFrom && self->calls <= self->failTo) {
      sqlite3_result_error(context, "flaky", -1);
      return;
    }
    sqlite3_result_value(context, values[0]);
  }
};

}  // namespace

TEST(PcdDatabaseOpen, NewFileCreatesFoldersAndRunsEveryVersion) {
  TestCommonFolder common;
  ASSERT_FALSE(PathExists(common.TamrikFolder()));
  auto database = OpenDatabase(common.TeskFolder(), kTeskSchemaVersions);
  ASSERT_TESK_OK(database->openStatus());
  EXPECT_TRUE(IsDirectory(common.TeskFolder()));
  EXPECT_TRUE(IsExistingFile(common.DatabasePath()));
  EXPECT_NE(0, sqlite3_get_autocommit(database->connection()));
  const char* value = nullptr;
  ASSERT_TESK_OK(PcdQueryValue(database.get(), &value,
                               "SELECT group_concat(key || '=' || value) FROM "
                               "(SELECT * FROM pcd_meta ORDER BY key)"));
  EXPECT_STREQ("schema_compatibility_version=1,schema_version=3", value);
}

TEST(PcdDatabaseOpen, CurrentFileRunsNothing) {
  TestCommonFolder common;
  OpenDatabase(common.TeskFolder(), kTeskSchemaVersions);
  const std::string before = ReadFileBytes(common.DatabasePath());
  ASSERT_FALSE(before.empty());

  auto database = OpenDatabase(common.TeskFolder(), kTeskSchemaVersions);
  ASSERT_TESK_OK(database->openStatus());
  EXPECT_NE(0, sqlite3_get_autocommit(database->connection()));
  database.reset();
  EXPECT_EQ(before, ReadFileBytes(common.DatabasePath()));
}

TEST(PcdDatabaseOpen, PathBeyondLimitGivesInvalidArgument) {
  TestCommonFolder common;
  // A folder of 255 units leaves no room for "tesk.db" within 260.
  const size_t room = 255 - ToUtf16(common.TamrikFolder()).size() - 1;
  std::string folder;
  ASSERT_TRUE(JoinPath(common.TamrikFolder(), std::string(room, 'f'), folder));
  ASSERT_EQ(255u, ToUtf16(folder).size());
  auto database = OpenDatabase(folder, kTeskSchemaVersions);
  EXPECT_EQ(TESK_INVALID_ARGUMENT, database->openStatus());
  EXPECT_EQ(nullptr, database->connection());
  EXPECT_FALSE(PathExists(folder));
}

// The target version is the number of versions in the connection's table: a
// table of version 1 alone brings a new file to version 1 and no further, and
// has no statement list for version 2.
TEST(PcdDatabaseOpen, TargetVersionFollowsTheTable) {
  TestCommonFolder common;
  const PcdStatementList versionOneOnly[] = {kTeskSchemaVersions[0], nullptr};
  auto database = OpenDatabase(common.TeskFolder(), versionOneOnly);
  ASSERT_TESK_OK(database->openStatus());
  EXPECT_EQ(TESK_NO_SCHEMA_VERSION, database->ApplySchemaVersion(2));
  database.reset();
  EXPECT_EQ(std::vector<std::string>{"1"},
            RawQuery(common.DatabasePath(),
                     "SELECT value FROM pcd_meta WHERE key = "
                     "'schema_version'"));
  EXPECT_EQ(1, PcdTargetSchemaVersion(versionOneOnly));
  EXPECT_EQ(0, PcdTargetSchemaVersion(versionOneOnly + 1));
}

TEST(PcdDatabaseOpen, FileThatIsNoDatabaseIsLeftAlone) {
  TestCommonFolder common;
  ASSERT_TESK_OK(CreateFolderTree(common.TeskFolder()));
  const std::string garbage(4096, 'x');
  ASSERT_TRUE(WriteFileBytes(common.DatabasePath(), garbage));

  // Reading pcd_meta fails with an I/O error, not with a missing table: the
  // open fails with it and the file is not touched.
  auto database = OpenDatabase(common.TeskFolder(), kTeskSchemaVersions);
  EXPECT_EQ(TESK_IO_ERROR, database->openStatus());
  EXPECT_EQ(nullptr, database->connection());
  database.reset();
  EXPECT_EQ(garbage, ReadFileBytes(common.DatabasePath()));
}

TEST(PcdDatabaseOpen, ApplySchemaVersionRefusals) {
  TestCommonFolder common;
  const char* const broken[] = {"CREATE TABLE probe (x);",
                                "INSERT INTO no_such_table VALUES (1);",
                                nullptr};
  const PcdStatementList versions[] = {broken, nullptr};
  auto database = OpenDatabase(common.TeskFolder(), versions, false);
  ASSERT_TESK_OK(database->openStatus());

  EXPECT_EQ(TESK_INVALID_ARGUMENT, database->ApplySchemaVersion(0));
  EXPECT_EQ(TESK_NO_SCHEMA_VERSION, database->ApplySchemaVersion(2));
  // A failing statement rolls the whole version back and gives its own
  // result (no such table: 12).
  EXPECT_EQ(TESK_DB_ERROR, database->ApplySchemaVersion(1));
  EXPECT_NE(0, sqlite3_get_autocommit(database->connection()));
  const char* value = nullptr;
  EXPECT_EQ(TESK_NOT_FOUND,
            PcdQueryValue(database.get(), &value,
                          "SELECT name FROM sqlite_master WHERE name = "
                          "'probe'"));

  ASSERT_TESK_OK(database->Close());
  EXPECT_EQ(TESK_FAILED, database->ApplySchemaVersion(1));
}

TEST_F(PcdDatabaseTest, ExecResults) {
  struct Case {
    const char* statement;
    TeskResult expected;
  };
  const Case cases[] = {
      {"INSERT INTO pcd_meta (key, value) VALUES ('schema_version', 9)",
       TESK_CONSTRAINT},
      {"INSERT INTO pcd_meta (key, value) VALUES ('new', NULL)",
       TESK_CONSTRAINT},
      {"INSERT INTO no_such_table VALUES (1)", TESK_DB_ERROR},
      {"INSERT INTO", TESK_DB_ERROR},
      {"   ", TESK_DB_ERROR},
      {"", TESK_DB_ERROR},
      {"SELECT * FROM pcd_meta", TESK_OK},
      {"UPDATE pcd_meta SET value = value WHERE key = 'none'", TESK_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, PcdExec(database.get(), "%s", c.statement))
        << "'" << c.statement << "'";
  }
  EXPECT_EQ(TESK_INVALID_ARGUMENT, PcdExec(database.get(), nullptr));
  EXPECT_EQ(TESK_INVALID_ARGUMENT, PcdExec(nullptr, "SELECT 1"));
}

// SQLite's own judgement of a statement decides, not its first word: every
// statement that can change the file opens the transaction, whatever its
// spelling, and no read does.
TEST_F(PcdDatabaseTest, OnlyChangingStatementsOpenTheTransaction) {
  struct Case {
    const char* statement;
    bool opens;
  };
  const Case cases[] = {
      {"INSERT OR REPLACE INTO pcd_meta (key, value) VALUES ('k', 'upper')",
       true},
      {"INSERT INTO pcd_meta (key, value) VALUES ('k2', 'upper')", true},
      {"UPDATE pcd_meta SET value = 'upper' WHERE key = 'k'", true},
      {"DELETE FROM pcd_meta WHERE key = 'k'", true},
      {"insert or replace into pcd_meta (key, value) values ('k', 'lower')",
       true},
      {" INSERT OR REPLACE INTO pcd_meta (key, value) VALUES ('k', 'blank')",
       true},
      {"REPLACE INTO pcd_meta (key, value) VALUES ('k', 'replace')", true},
      {"WITH v(x) AS (SELECT 'with') INSERT OR REPLACE INTO pcd_meta (key, "
       "value) SELECT 'k', x FROM v",
       true},
      {"CREATE TABLE extra (x)", true},
      {"SELECT value FROM pcd_meta", false},
      {"select value from pcd_meta", false},
      {" SELECT value FROM pcd_meta", false},
      {"WITH v(x) AS (SELECT 1) SELECT x FROM v", false},
  };
  for (const Case& c : cases) {
    ASSERT_TESK_OK(PcdExec(database.get(), "%s", c.statement)) << c.statement;
    EXPECT_EQ(c.opens, InTransaction()) << c.statement;
    ASSERT_TESK_OK(database->Rollback());
    ASSERT_FALSE(InTransaction());
  }

  // Inside the transaction the change stays private until the commit, and
  // a rollback undoes it whatever its spelling.
  ASSERT_TESK_OK(PcdExec(database.get(),
                         "insert or replace into pcd_meta (key, value) "
                         "values ('k', 'lower')"));
  ASSERT_TESK_OK(database->Rollback());
  EXPECT_TRUE(
      RawQuery(Path(), "SELECT value FROM pcd_meta WHERE key = 'k'").empty());
  ASSERT_TESK_OK(PcdExec(database.get(),
                         "INSERT OR REPLACE INTO pcd_meta (key, value) VALUES "
                         "('k', 'upper')"));
  EXPECT_TRUE(
      RawQuery(Path(), "SELECT value FROM pcd_meta WHERE key = 'k'").empty());
  ASSERT_TESK_OK(database->Commit());
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(std::vector<std::string>{"upper"},
            RawQuery(Path(), "SELECT value FROM pcd_meta WHERE key = 'k'"));
}

// A step's transaction is immediate: it holds the write lock before the
// step reads anything, so another writer cannot begin, while a reader still
// reads the last committed state until the commit.
TEST_F(PcdDatabaseTest, StepTakesTheWriteLockBeforeItsFirstRead) {
  ASSERT_TESK_OK(database->BeginStep());
  EXPECT_TRUE(InTransaction());
  // Begun already: the step goes on in the same transaction.
  ASSERT_TESK_OK(database->BeginStep());
  const char* value = nullptr;
  ASSERT_EQ(TESK_NOT_FOUND,
            PcdQueryValue(database.get(), &value,
                          "SELECT value FROM pcd_meta WHERE key = 'k'"));
  EXPECT_TRUE(InTransaction());
  {
    OtherConnection writer(Path(), "PRAGMA busy_timeout = 0; BEGIN IMMEDIATE;");
    EXPECT_FALSE(writer.Ok()) << "another writer began beside the step";
  }
  ASSERT_TESK_OK(PcdExec(database.get(),
                         "INSERT INTO pcd_meta (key, value) VALUES ('k', 's')"));
  // A reader is not blocked, and sees the state before the step.
  EXPECT_EQ(std::vector<std::string>{"0"},
            RawQuery(Path(), "SELECT count(*) FROM pcd_meta WHERE key = 'k'"));
  ASSERT_TESK_OK(database->Commit());
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(std::vector<std::string>{"s"},
            RawQuery(Path(), "SELECT value FROM pcd_meta WHERE key = 'k'"));
  OtherConnection writer(Path(), "PRAGMA busy_timeout = 0; BEGIN IMMEDIATE;");
  EXPECT_TRUE(writer.Ok()) << "the commit left the write lock held";
}

TEST_F(PcdDatabaseTest, FormatsQuoteTextValues) {
  const char* tricky = "it's'); DROP TABLE pcd_meta; --";
  ASSERT_TESK_OK(PcdExec(database.get(),
                         "INSERT INTO pcd_meta (key, value) VALUES ('%q', "
                         "'%q')",
                         tricky, "100%"));
  const char* value = nullptr;
  ASSERT_TESK_OK(PcdQueryValue(database.get(), &value,
                               "SELECT value FROM pcd_meta WHERE key = '%q'",
                               tricky));
  EXPECT_STREQ("100%", value);
}

TEST_F(PcdDatabaseTest, QueriesWithoutRows) {
  const char* const* first = nullptr;
  const char* const* second = nullptr;
  EXPECT_EQ(TESK_NOT_FOUND,
            PcdQueryList(database.get(), &first,
                         "SELECT value FROM pcd_meta WHERE key = 'none'"));
  EXPECT_EQ(TESK_NOT_FOUND,
            PcdQueryList(database.get(), &second,
                         "SELECT key, value FROM pcd_meta WHERE 0"));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, first[0]);
  EXPECT_EQ(first, second) << "not the shared empty list";

  const char* value = "unchanged";
  EXPECT_EQ(TESK_NOT_FOUND,
            PcdQueryValue(database.get(), &value,
                          "SELECT value FROM pcd_meta WHERE key = 'none'"));
  EXPECT_EQ(nullptr, value);
}

TEST_F(PcdDatabaseTest, QueryListEntriesRunRowByRow) {
  const char* const* list = nullptr;
  ASSERT_TESK_OK(PcdQueryList(database.get(), &list,
                              "SELECT 'a', NULL, 'c' UNION ALL SELECT 'd', "
                              "'e', 'f'"));
  ASSERT_NE(nullptr, list);
  EXPECT_STREQ("a", list[0]);
  EXPECT_EQ(nullptr, list[1]);
  EXPECT_STREQ("c", list[2]);
  EXPECT_STREQ("d", list[3]);
  EXPECT_STREQ("e", list[4]);
  EXPECT_STREQ("f", list[5]);
  EXPECT_EQ(nullptr, list[6]);

  // Numbers come as their text; an empty text is not a null entry.
  ASSERT_TESK_OK(PcdQueryList(database.get(), &list, "SELECT 42, ''"));
  EXPECT_STREQ("42", list[0]);
  ASSERT_NE(nullptr, list[1]);
  EXPECT_STREQ("", list[1]);
  EXPECT_EQ(nullptr, list[2]);
}

TEST_F(PcdDatabaseTest, QueryValueReadsFirstColumnOfFirstRow) {
  const char* value = nullptr;
  ASSERT_TESK_OK(PcdQueryValue(database.get(), &value,
                               "SELECT 'one', 'x' UNION ALL SELECT 'two', "
                               "'y'"));
  EXPECT_STREQ("one", value);
  value = "unchanged";
  ASSERT_TESK_OK(PcdQueryValue(database.get(), &value, "SELECT NULL"));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(TESK_DB_ERROR,
            PcdQueryValue(database.get(), &value, "SELECT * FROM no_such"));
  EXPECT_STREQ("", value);
  EXPECT_EQ(TESK_INVALID_ARGUMENT,
            PcdQueryValue(database.get(), nullptr, "SELECT 1"));
  EXPECT_EQ(TESK_INVALID_ARGUMENT,
            PcdQueryList(database.get(), nullptr, "SELECT 1"));
}

TEST_F(PcdDatabaseTest, ReturnedStringsLiveUntilDestruction) {
  const char* first = nullptr;
  const char* const* list = nullptr;
  ASSERT_TESK_OK(PcdQueryValue(database.get(), &first, "SELECT 'first'"));
  ASSERT_TESK_OK(PcdQueryList(database.get(), &list, "SELECT 'l1', 'l2'"));
  for (int i = 0; i < 100; ++i) {
    const char* other = nullptr;
    ASSERT_TESK_OK(
        PcdQueryValue(database.get(), &other, "SELECT 'later %d'", i));
  }
  EXPECT_STREQ("first", first);
  EXPECT_EQ((std::vector<std::string>{"l1", "l2"}), Entries(list));
}

TEST_F(PcdDatabaseTest, QueryListStepsAgainAfterAnError) {
  FlakyFunction flaky;
  ASSERT_EQ(SQLITE_OK, sqlite3_create_function(
                           database->connection(), "flaky", 1, SQLITE_UTF8,
                           &flaky, FlakyFunction::Run, nullptr, nullptr));
  const char* query =
      "SELECT flaky(x) FROM (SELECT 'a' AS x UNION ALL SELECT 'b' UNION ALL "
      "SELECT 'c')";

  // The second row fails once; the rows of the first attempt are dropped.
  flaky.failFrom = 2;
  flaky.failTo = 2;
  const char* const* list = nullptr;
  ASSERT_TESK_OK(PcdQueryList(database.get(), &list, query));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Entries(list));
  EXPECT_EQ(5, flaky.calls);

  // An error that persists ends after a bounded number of attempts.
  flaky = FlakyFunction();
  flaky.failFrom = 1;
  flaky.failTo = 1000;
  EXPECT_EQ(TESK_DB_ERROR, PcdQueryList(database.get(), &list, query));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(nullptr, list[0]);
  EXPECT_EQ(4, flaky.calls) << "one attempt and three retries";

  // An error that persists after rows were read leaves none of them.
  flaky = FlakyFunction();
  flaky.failFrom = 2;
  flaky.failTo = 1000;
  EXPECT_EQ(TESK_DB_ERROR, PcdQueryList(database.get(), &list, query));
  EXPECT_EQ(nullptr, list[0]);
}

namespace {

// Counts the statements that SQLite compiles on a connection: the authorizer
// sees each compilation of a SELECT once.
int CountSelects(void* count, int action, const char*, const char*,
                 const char*, const char*) {
  if (action == SQLITE_SELECT) ++*static_cast<int*>(count);
  return SQLITE_OK;
}

// Counts the statements that start running on a connection.
int CountRuns(unsigned, void* count, void*, void*) {
  ++*static_cast<int*>(count);
  return 0;
}

}  // namespace

// Another connection drops a table that this one still knows. The first
// attempt meets the changed schema and is compiled again once; the second
// fails for a reason of its own (the table is gone), and that ends it: a
// change met by an earlier attempt does not make an unrelated failure run
// again.
TEST_F(PcdDatabaseTest, SchemaChangeRetriesOnlyAttemptsThatMetOne) {
  ASSERT_TESK_OK(PcdExec(database.get(), "CREATE TABLE doomed (x)"));
  ASSERT_TESK_OK(database->Commit());
  const char* value = nullptr;
  ASSERT_EQ(TESK_NOT_FOUND,
            PcdQueryValue(database.get(), &value, "SELECT x FROM doomed"));
  ASSERT_EQ(SQLITE_OK, RawExec(Path(), "DROP TABLE doomed"));

  int compiled = 0;
  sqlite3_set_authorizer(database->connection(), CountSelects, &compiled);
  EXPECT_EQ(TESK_DB_ERROR,
            PcdQueryValue(database.get(), &value, "SELECT x FROM doomed"));
  EXPECT_EQ(2, compiled);
  sqlite3_set_authorizer(database->connection(), nullptr, nullptr);
}

// A list query re-steps its statement after SQLITE_ERROR, inside one
// attempt, apart from the runner's retry after a schema change. A statement
// that met a changed schema fails those re-steps without running: the
// runner compiles it again, and it runs twice in all.
TEST_F(PcdDatabaseTest, ListQueryAfterASchemaChangeRunsOncePerCompilation) {
  ASSERT_TESK_OK(PcdExec(database.get(), "CREATE TABLE kept (x)"));
  ASSERT_TESK_OK(PcdExec(database.get(), "INSERT INTO kept VALUES ('a')"));
  ASSERT_TESK_OK(database->Commit());
  const char* const* list = nullptr;
  ASSERT_TESK_OK(PcdQueryList(database.get(), &list, "SELECT x FROM kept"));
  ASSERT_EQ(SQLITE_OK, RawExec(Path(), "CREATE TABLE added_later (y)"));

  int compiled = 0;
  int runs = 0;
  sqlite3_set_authorizer(database->connection(), CountSelects, &compiled);
  sqlite3_trace_v2(database->connection(), SQLITE_TRACE_STMT, CountRuns,
                   &runs);
  EXPECT_TESK_OK(PcdQueryList(database.get(), &list, "SELECT x FROM kept"));
  EXPECT_EQ(std::vector<std::string>{"a"}, Entries(list));
  EXPECT_EQ(2, compiled);
  EXPECT_EQ(2, runs);
  sqlite3_trace_v2(database->connection(), 0, nullptr, nullptr);
  sqlite3_set_authorizer(database->connection(), nullptr, nullptr);
}

TEST_F(PcdDatabaseTest, ClosedConnectionAnswersWithoutWork) {
  ASSERT_TESK_OK(
      PcdExec(database.get(), "INSERT INTO pcd_meta VALUES ('pending', 'x')"));
  ASSERT_TESK_OK(database->Close());
  EXPECT_EQ(TESK_FAILED, database->openStatus());
  EXPECT_EQ(nullptr, database->connection());

  EXPECT_EQ(TESK_FAILED,
            PcdExec(database.get(), "INSERT INTO pcd_meta VALUES ('k', 'v')"));
  EXPECT_EQ(TESK_FAILED, PcdExec(database.get(), "select 1"));
  const char* const* list = nullptr;
  EXPECT_EQ(TESK_NOT_FOUND, PcdQueryList(database.get(), &list, "SELECT 1"));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(nullptr, list[0]);
  const char* value = nullptr;
  EXPECT_EQ(TESK_NOT_FOUND, PcdQueryValue(database.get(), &value, "SELECT 1"));
  EXPECT_TESK_OK(database->Commit());
  EXPECT_TESK_OK(database->Rollback());
  EXPECT_TESK_OK(database->Close());

  // Closing rolled back what was pending.
  EXPECT_EQ(
      std::vector<std::string>{"0"},
      RawQuery(Path(), "SELECT count(*) FROM pcd_meta WHERE key = 'pending'"));
}

// The flush follows each change once. Opening a new file leaves it pending;
// a Commit flushes it, and one with nothing changed since asks for no flush
// again. A commit of changes (the step's, or of a transaction that a caller
// began itself) leaves none pending once Commit returns; a read, a rollback
// or a fresh open of the unchanged file make none.
TEST_F(PcdDatabaseTest, CommitFlushesOnlyWhatChangedSinceTheLastFlush) {
  EXPECT_TRUE(database->flushPending()) << "a new file";
  ASSERT_TESK_OK(database->Commit());
  EXPECT_FALSE(database->flushPending());

  struct Case {
    const char* name;
    std::vector<const char*> statements;
    bool pendingBeforeCommit;
  };
  const Case cases[] = {
      {"nothing", {}, false},
      {"a read", {"SELECT count(*) FROM pcd_meta"}, false},
      {"a change", {"INSERT INTO pcd_meta VALUES ('a', 'x')"}, false},
      {"a caller's own transaction",
       {"BEGIN", "INSERT INTO pcd_meta VALUES ('b', 'x')", "COMMIT"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* statement : c.statements) {
      ASSERT_TESK_OK(PcdExec(database.get(), "%s", statement));
    }
    EXPECT_EQ(c.pendingBeforeCommit, database->flushPending());
    ASSERT_TESK_OK(database->Commit());
    EXPECT_FALSE(database->flushPending());
  }

  ASSERT_TESK_OK(
      PcdExec(database.get(), "INSERT INTO pcd_meta VALUES ('c', 'x')"));
  ASSERT_TESK_OK(database->Rollback());
  EXPECT_FALSE(database->flushPending());
  ASSERT_TESK_OK(database->Commit());

  database = OpenDatabase(common.TeskFolder(), kTeskSchemaVersions);
  ASSERT_TESK_OK(database->openStatus());
  EXPECT_FALSE(database->flushPending()) << "a current file, unchanged";
  EXPECT_EQ((std::vector<std::string>{"a", "b"}),
            RawQuery(Path(), "SELECT key FROM pcd_meta WHERE value = 'x' "
                             "ORDER BY key"));
}

// The flush of tesk.db beside the connection that holds it open: it succeeds
// in the middle of a write transaction and after the commit, and the
// connection keeps its write lock (on POSIX a closed descriptor would drop
// it; on Windows a handle that shares too little cannot be opened at all).
TEST_F(PcdDatabaseTest, FlushBesideTheOpenConnectionSucceedsAndKeepsItsLock) {
  ASSERT_TESK_OK(
      PcdExec(database.get(), "INSERT INTO pcd_meta VALUES ('k', 'v')"));
  ASSERT_TRUE(InTransaction());
  EXPECT_TESK_OK(FlushFile(Path()));
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(Path().c_str(), &other,
                                       SQLITE_OPEN_READWRITE, nullptr));
  EXPECT_EQ(SQLITE_BUSY,
            sqlite3_exec(other, "INSERT INTO pcd_meta VALUES ('other', 'v')",
                         nullptr, nullptr, nullptr));
  EXPECT_TESK_OK(database->Commit());
  EXPECT_TESK_OK(FlushFile(Path()));
  EXPECT_EQ(SQLITE_OK,
            sqlite3_exec(other, "INSERT INTO pcd_meta VALUES ('other', 'v')",
                         nullptr, nullptr, nullptr));
  sqlite3_close(other);
  EXPECT_EQ((std::vector<std::string>{"k", "other"}),
            RawQuery(Path(), "SELECT key FROM pcd_meta WHERE value = 'v' "
                             "ORDER BY key"));
}

TEST_F(PcdDatabaseTest, FailingCommitKeepsTransactionAndSkipsFlush) {
  ASSERT_TESK_OK(
      PcdExec(database.get(), "INSERT INTO pcd_meta VALUES ('k', 'v')"));

  // A reader in the middle of a read transaction keeps the commit from
  // taking the exclusive lock; without a timeout the commit fails at once.
  sqlite3* reader = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(Path().c_str(), &reader,
                                       SQLITE_OPEN_READWRITE, nullptr));
  ASSERT_EQ(SQLITE_OK,
            sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM pcd_meta;",
                         nullptr, nullptr, nullptr));
  sqlite3_busy_timeout(database->connection(), 0);

  EXPECT_EQ(TESK_BUSY, database->Commit());
  EXPECT_TRUE(InTransaction());
  EXPECT_TRUE(database->flushPending());

  ASSERT_EQ(SQLITE_OK,
            sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr));
  sqlite3_close(reader);
  EXPECT_TESK_OK(database->Commit());
  EXPECT_FALSE(InTransaction());
  EXPECT_FALSE(database->flushPending());
  EXPECT_EQ(std::vector<std::string>{"v"},
            RawQuery(Path(), "SELECT value FROM pcd_meta WHERE key = 'k'"));
}

TEST_F(PcdDatabaseTest, RollbackUndoesTheTransaction) {
  EXPECT_TESK_OK(database->Rollback());
  ASSERT_TESK_OK(
      PcdExec(database.get(), "INSERT INTO pcd_meta VALUES ('k', 'v')"));
  ASSERT_TESK_OK(PcdExec(database.get(),
                         "UPDATE pcd_meta SET value = 'w' WHERE key = 'k'"));
  EXPECT_TESK_OK(database->Rollback());
  EXPECT_FALSE(InTransaction());
  const char* value = nullptr;
  EXPECT_EQ(TESK_NOT_FOUND,
            PcdQueryValue(database.get(), &value,
                          "SELECT value FROM pcd_meta WHERE key = 'k'"));
}

// Numbers in pcd_meta and the timestamps come from a shared file: read as
// atoi reads them, but a value beyond int is clamped, not overflowed.
TEST(PcdReadIntTest, ReadsLikeAtoiAndClamps) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"2", 2},
      {"  \t\n 42", 42},
      {"+7", 7},
      {"-13", -13},
      {"12abc", 12},
      {"1 2", 1},
      {"abc", 0},
      {"-", 0},
      {"+-3", 0},
      {" - 3", 0},
      {"0003", 3},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 2147483647},
      {"-2147483649", -2147483647 - 1},
      {"99999999999999999999999999", 2147483647},
      {"-99999999999999999999999999x", -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, PcdReadInt(c.text))
        << (c.text != nullptr ? c.text : "(null)");
  }
}

// A trigger's RAISE(ROLLBACK) ends the whole transaction, not just its
// statement. The connection notices that the transaction it began is gone:
// the next statement, any statement, and Commit fail with 1, so that nothing
// passes for the whole step; Rollback ends the step, and the connection then
// works again. RAISE(ABORT) undoes only its statement and leaves the
// transaction standing.
TEST_F(PcdDatabaseTest, TransactionEndedBySqliteFailsUntilRollback) {
  // One statement per call: a helper compiles only the first of a text.
  ASSERT_TESK_OK(PcdExec(database.get(), "CREATE TABLE guarded (x)"));
  ASSERT_TESK_OK(PcdExec(database.get(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON guarded WHEN "
                         "NEW.x = 'rollback' BEGIN SELECT RAISE(ROLLBACK, "
                         "'refused'); END"));
  ASSERT_TESK_OK(PcdExec(database.get(),
                         "CREATE TRIGGER refuse_abort BEFORE INSERT ON guarded "
                         "WHEN NEW.x = 'abort' BEGIN SELECT RAISE(ABORT, "
                         "'refused'); END"));
  // The schema changes opened a transaction of their own.
  ASSERT_TESK_OK(database->Commit());
  const char* value = nullptr;

  ASSERT_TESK_OK(
      PcdExec(database.get(), "INSERT INTO guarded VALUES ('%q')", "first"));
  EXPECT_EQ(TESK_CONSTRAINT,
            PcdExec(database.get(), "INSERT INTO guarded VALUES ('abort')"));
  EXPECT_TRUE(InTransaction());
  EXPECT_TESK_OK(
      PcdQueryValue(database.get(), &value, "SELECT count(*) FROM guarded"));
  EXPECT_STREQ("1", value);

  EXPECT_EQ(TESK_CONSTRAINT,
            PcdExec(database.get(), "INSERT INTO guarded VALUES ('rollback')"));
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(TESK_FAILED,
            PcdExec(database.get(), "INSERT INTO guarded VALUES ('later')"));
  EXPECT_EQ(TESK_FAILED, PcdQueryValue(database.get(), &value,
                                       "SELECT count(*) FROM guarded"));
  const char* const* list = nullptr;
  EXPECT_EQ(TESK_FAILED,
            PcdQueryList(database.get(), &list, "SELECT x FROM guarded"));
  TeskSession session{database.get()};
  TeskCollectionInfo info;
  EXPECT_EQ(TESK_FAILED, TeskGetCollectionInfo(&session, "c", &info));
  EXPECT_EQ(TESK_FAILED, database->Commit());
  EXPECT_EQ(TESK_FAILED, database->Commit());
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(std::vector<std::string>{"0"},
            RawQuery(Path(), "SELECT count(*) FROM guarded"));

  EXPECT_TESK_OK(database->Rollback());
  EXPECT_TESK_OK(
      PcdExec(database.get(), "INSERT INTO guarded VALUES ('%q')", "again"));
  EXPECT_TESK_OK(database->Commit());
  EXPECT_EQ(std::vector<std::string>{"again"},
            RawQuery(Path(), "SELECT x FROM guarded"));
}

// A transaction that this connection did not open implicitly (a statement
// "BEGIN" of its caller) is the caller's to end; the check concerns only the
// transaction of a step.
TEST_F(PcdDatabaseTest, CallersOwnTransactionIsNotTakenForALostOne) {
  ASSERT_TESK_OK(PcdExec(database.get(), "BEGIN"));
  ASSERT_TESK_OK(PcdExec(database.get(), "COMMIT"));
  EXPECT_TESK_OK(database->CheckTransaction());
  EXPECT_TESK_OK(PcdExec(
      database.get(), "INSERT INTO pcd_meta (key, value) VALUES ('k', 'v')"));
  EXPECT_TESK_OK(database->Commit());
  EXPECT_TESK_OK(database->CheckTransaction());
}

namespace {

// What an authorizer refuses: every transaction statement of one kind
// ("BEGIN", "ROLLBACK"), and the creation of one schema object. Refused
// BEGINs show that a version never runs without its transaction: it would
// stop midway and leave its earlier statements committed.
struct Refusals {
  const char* transaction;
  const char* object;
};

int Refuse(void* context, int action, const char* first, const char*,
           const char*, const char*) {
  const Refusals* refusals = static_cast<const Refusals*>(context);
  if (action == SQLITE_TRANSACTION && first != nullptr &&
      std::strcmp(first, refusals->transaction) == 0) {
    return SQLITE_DENY;
  }
  if ((action == SQLITE_CREATE_TRIGGER || action == SQLITE_CREATE_INDEX) &&
      first != nullptr && std::strcmp(first, refusals->object) == 0) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

Refusals gRefusals = {"BEGIN", nullptr};

// Installed for every connection that the test process opens while a test
// needs it (sqlite3_auto_extension), so that the library's own open meets
// the refusals.
int InstallRefusals(sqlite3* db, char**, const void*) {
  sqlite3_set_authorizer(db, Refuse, &gRefusals);
  return SQLITE_OK;
}

struct RefusalsForEveryConnection {
  explicit RefusalsForEveryConnection(const char* object,
                                      const char* transaction = "BEGIN") {
    gRefusals = {transaction, object};
    sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(InstallRefusals));
  }
  ~RefusalsForEveryConnection() {
    sqlite3_cancel_auto_extension(
        reinterpret_cast<void (*)(void)>(InstallRefusals));
  }
};

}  // namespace

// A version whose BEGIN fails is not applied: no statement of it runs, and
// the BEGIN's own result (here 11, refused) is returned.
TEST(PcdDatabaseOpen, VersionWhoseBeginFailsIsNotApplied) {
  TestCommonFolder common;
  auto database = OpenDatabase(common.TeskFolder(), kTeskSchemaVersions, false);
  ASSERT_TESK_OK(database->openStatus());
  Refusals refusals = {"BEGIN", "ctd_vorn_collection_payload"};
  sqlite3_set_authorizer(database->connection(), Refuse, &refusals);
  EXPECT_EQ(TESK_ACCESS_DENIED, database->ApplySchemaVersion(1));
  EXPECT_NE(0, sqlite3_get_autocommit(database->connection()));
  database.reset();
  EXPECT_EQ(
      std::vector<std::string>{"0"},
      RawQuery(common.DatabasePath(), "SELECT count(*) FROM sqlite_master"));
}

// At open: a version-2 file whose version 3 cannot begin stays at version 2,
// byte for byte, and the connection opens at that version (version 3 is the
// first pending one). When the version fails at a statement and its
// ROLLBACK fails as well, and so does the one that ends what opening left
// open, the open fails with a reason of its own, the file unchanged all the
// same. A new file whose version 1 cannot begin gets no schema at all.
TEST(PcdDatabaseOpen, OpenLeavesAVersionWhoseBeginFailsUnapplied) {
  TestCommonFolder common;
  const PcdStatementList upTo2[] = {kTeskSchemaVersions[0],
                                    kTeskSchemaVersions[1], nullptr};
  OpenDatabase(common.TeskFolder(), upTo2);
  const std::string before = ReadFileBytes(common.DatabasePath());
  ASSERT_FALSE(before.empty());
  const struct {
    const char* transaction;
    const char* object;
    TeskResult status;
    PcdFailure failure;
  } cases[] = {
      {"BEGIN", "idx_vorn_payload_constraint_payloadIDb", TESK_OK,
       PcdFailure::kNone},
      {"ROLLBACK", "idx_vorn_collection_payload_payloadID", TESK_FAILED,
       PcdFailure::kOpeningTransaction},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transaction);
    {
      RefusalsForEveryConnection refusals(c.object, c.transaction);
      auto database = OpenDatabase(common.TeskFolder(), kTeskSchemaVersions);
      EXPECT_EQ(c.status, database->openStatus());
      EXPECT_EQ(static_cast<int>(c.failure),
                static_cast<int>(database->failure()));
    }
    EXPECT_EQ(before, ReadFileBytes(common.DatabasePath()));
  }

  TestCommonFolder fresh;
  {
    RefusalsForEveryConnection refusals("ctd_vorn_collection_payload");
    auto database = OpenDatabase(fresh.TeskFolder(), kTeskSchemaVersions);
  }
  EXPECT_EQ(
      std::vector<std::string>{"0"},
      RawQuery(fresh.DatabasePath(), "SELECT count(*) FROM sqlite_master"));
}

// The failures that share a result are told apart by the reason that the
// connection records: a later version that cannot be applied, a statement on
// a closed connection and one after a lost transaction all give their own.
TEST(PcdDatabaseOpen, EachFailureRecordsAReasonOfItsOwn) {
  TestCommonFolder common;
  const char* const broken[] = {"CREATE TABLE broken (", nullptr};
  const PcdStatementList laterVersionBroken[] = {kTeskSchemaVersions[0], broken,
                                                 nullptr};
  auto database = OpenDatabase(common.TeskFolder(), laterVersionBroken);
  EXPECT_EQ(TESK_DB_ERROR, database->openStatus());
  EXPECT_EQ(PcdFailure::kSchemaUpgrade, database->failure());

  database = OpenDatabase(common.TeskFolder(), kTeskSchemaVersions);
  ASSERT_TESK_OK(database->openStatus());
  EXPECT_EQ(PcdFailure::kNone, database->failure());
  ASSERT_TESK_OK(PcdExec(database.get(), "CREATE TABLE guarded (x)"));
  ASSERT_TESK_OK(PcdExec(database.get(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON guarded "
                         "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END"));
  EXPECT_EQ(TESK_CONSTRAINT,
            PcdExec(database.get(), "INSERT INTO guarded VALUES (1)"));
  EXPECT_EQ(PcdFailure::kNone, database->failure());
  EXPECT_EQ(TESK_FAILED,
            PcdExec(database.get(), "INSERT INTO guarded VALUES (2)"));
  EXPECT_EQ(PcdFailure::kTransactionLost, database->failure());

  ASSERT_TESK_OK(database->Rollback());
  ASSERT_TESK_OK(database->Close());
  EXPECT_EQ(TESK_FAILED,
            PcdExec(database.get(), "INSERT INTO guarded VALUES (3)"));
  EXPECT_EQ(PcdFailure::kNotOpen, database->failure());
}
