// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Sessions: opening on the machine's database location, commit, rollback,
// close, the refusals of opening, and two sessions sharing one file.
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/teskdb/testdb.h"

namespace {

// A handle value that no successful or failed open leaves behind.
TeskSession* const kUntouched = reinterpret_cast<TeskSession*>(0x1);

// Opens and closes through the public calls, so the file carries each version of
// kTeskSchemaVersions. An ASSERT failing in here returns from this helper alone; the calling test
// runs on.
void MakeCurrentDatabase() {
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskCloseSession(session));
}

// A file as the library of an older version wrote it: the first versions of
// the table, then no schema_compatibility_version row.
void MakeOlderFileWithoutCompatibility(const TestCommonFolder& common,
                                       int versions) {
  // The tables borrow the leading entries of the real one and must end in nullptr, which marks
  // where a table stops. A versions value of 1 picks the first; anything else picks the second, so
  // callers pass 1 or 2.
  const PcdStatementList upTo1[] = {kTeskSchemaVersions[0], nullptr};
  const PcdStatementList upTo2[] = {kTeskSchemaVersions[0],
                                    kTeskSchemaVersions[1], nullptr};
  {
    // The inner scope closes this connection before the raw statements below work on the same
    // file.
    PcdDatabase database(
        common.TeskFolder(), "tesk.db",
        TestOpenOptions(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        TestSchema::kChecked, versions == 1 ? upTo1 : upTo2));
    ASSERT_TESK_OK(database.openStatus());
  }
  // Proves that the file stopped at the version asked for, since a file at another version would
  // make the cases built on it test something else.
  ASSERT_EQ(std::vector<std::string>{std::to_string(versions)},
            RawQuery(common.DatabasePath(),
                     "SELECT value FROM pcd_meta WHERE key = "
                     "'schema_version'"));
  ASSERT_EQ(SQLITE_OK, RawExec(common.DatabasePath(),
                               "DELETE FROM pcd_meta WHERE key = "
                               "'schema_compatibility_version'"));
}

}  // namespace

// No folder is set up, as a null handle has to be refused before a database matters. Opening is
// tried both writable and read-only.
TEST(Session, NullHandlesGiveInvalidArgument) {
  EXPECT_EQ(TESK_INVALID_ARGUMENT, TeskOpenSession(nullptr, false));
  EXPECT_EQ(TESK_INVALID_ARGUMENT, TeskOpenSession(nullptr, true));
  EXPECT_EQ(TESK_INVALID_ARGUMENT, TeskCloseSession(nullptr));
  EXPECT_EQ(TESK_INVALID_ARGUMENT, TeskCommit(nullptr));
  EXPECT_EQ(TESK_INVALID_ARGUMENT, TeskRollback(nullptr));
  EXPECT_EQ(TESK_INVALID_ARGUMENT, TeskBeginStep(nullptr));
}

// The handle starts as kUntouched, so the two ASSERT_NE checks tell a real session from one set to
// null and from one never written. The file has to exist as soon as the open returns, and a commit
// or rollback with nothing pending succeeds.
TEST(Session, OpensOnTheCommonFolder) {
  TestCommonFolder common;
  TeskSession* session = kUntouched;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_NE(nullptr, session);
  ASSERT_NE(kUntouched, session);
  EXPECT_TRUE(IsExistingFile(common.DatabasePath()));
  EXPECT_TESK_OK(session->database->openStatus());
  EXPECT_TESK_OK(TeskCommit(session));
  EXPECT_TESK_OK(TeskRollback(session));
  EXPECT_TESK_OK(TeskCloseSession(session));
}

// Each case gets a fresh folder, puts it into the state to be refused, then opens it twice: once
// through the public call for the result, once through PcdOpenSession for the reason. Neither may
// hand out a session.
TEST(Session, RefusedOpensLeaveNoSession) {
  struct Case {
    const char* name;
    std::function<void(const TestCommonFolder&)> prepare;
    bool readOnly;
    TeskResult expected;
    // Set where prepare leaves a regular file whose bytes can be compared; the cases with a
    // folder, or nothing, at the database path leave it false.
    bool fileUnchanged;
    PcdFailure reason;  // what the result alone does not tell
  };
  const Case cases[] = {
      {"compatibility version 4",
       [](const TestCommonFolder& common) {
         MakeCurrentDatabase();
         ASSERT_EQ(SQLITE_OK,
                   RawExec(common.DatabasePath(),
                           "UPDATE pcd_meta SET value = '4' WHERE key = "
                           "'schema_compatibility_version'"));
       },
       false, TESK_SCHEMA_TOO_NEW, true, PcdFailure::kSchemaTooNew},
      {"compatibility version 4 read-only",
       [](const TestCommonFolder& common) {
         MakeCurrentDatabase();
         // The value has a leading space and a trailing letter, yet the refusal expected is the
         // one for a plain 4: the leading number counts and the rest is ignored.
         ASSERT_EQ(SQLITE_OK,
                   RawExec(common.DatabasePath(),
                           "UPDATE pcd_meta SET value = ' 4x' WHERE key = "
                           "'schema_compatibility_version'"));
       },
       true, TESK_SCHEMA_TOO_NEW, true, PcdFailure::kSchemaTooNew},
      {"schema version 3 without compatibility row",
       [](const TestCommonFolder& common) {
         MakeCurrentDatabase();
         ASSERT_EQ(SQLITE_OK, RawExec(common.DatabasePath(),
                                      "DELETE FROM pcd_meta WHERE key = "
                                      "'schema_compatibility_version'"));
       },
       false, TESK_NOT_FOUND, true, PcdFailure::kCompatibilityRead},
      // Upgraded, such a file would still lack the row, and every later open
      // would refuse it with the record that this one made; it is refused
      // before anything is applied, as a version-3 file without the row is.
      {"schema version 1 without compatibility row",
       [](const TestCommonFolder& common) {
         MakeOlderFileWithoutCompatibility(common, 1);
       },
       false, TESK_NOT_FOUND, true, PcdFailure::kCompatibilityRead},
      {"schema version 2 without compatibility row",
       [](const TestCommonFolder& common) {
         MakeOlderFileWithoutCompatibility(common, 2);
       },
       false, TESK_NOT_FOUND, true, PcdFailure::kCompatibilityRead},
      {"schema version 1 without compatibility row, read-only",
       [](const TestCommonFolder& common) {
         MakeOlderFileWithoutCompatibility(common, 1);
       },
       true, TESK_NOT_FOUND, true, PcdFailure::kCompatibilityRead},
      {"folder in place of the file",
       [](const TestCommonFolder& common) {
         ASSERT_TESK_OK(CreateFolderTree(common.DatabasePath()));
       },
       false, TESK_FAILED, false, PcdFailure::kFolderInFilePlace},
      {"file in place of the database folder",
       [](const TestCommonFolder& common) {
         // The parent folder has to exist before a plain file can be written where the database
         // folder belongs.
         ASSERT_TESK_OK(CreateFolderTree(common.TamrikFolder()));
         ASSERT_TRUE(WriteFileBytes(common.TeskFolder(), "file"));
       },
       false, TESK_IO_ERROR, false, PcdFailure::kFolderCreation},
      {"read-only without a file", [](const TestCommonFolder&) {}, true,
       TESK_ACCESS_DENIED, false, PcdFailure::kSqliteOpen},
      {"a file that is not SQLite",
       [](const TestCommonFolder& common) {
         // SQLite reads the header at the first access, not when opening, so the failure shows up
         // in reading the schema version and not as kSqliteOpen. The content must not be empty,
         // because SQLite takes an empty file for a new database.
         ASSERT_TESK_OK(CreateFolderTree(common.TeskFolder()));
         ASSERT_TRUE(WriteFileBytes(common.DatabasePath(),
                                    std::string(4096, 'x')));
       },
       false, TESK_IO_ERROR, true, PcdFailure::kSchemaVersionRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCommonFolder common;
    c.prepare(common);
    // Read after prepare, so that its edits belong to the baseline and only the opens can cause a
    // difference.
    const std::string before =
        c.fileUnchanged ? ReadFileBytes(common.DatabasePath()) : "";

    TeskSession* session = kUntouched;
    EXPECT_EQ(c.expected, TeskOpenSession(&session, c.readOnly));
    EXPECT_EQ(nullptr, session);
    // Asked again, the session names its reason as well.
    PcdFailure reason = PcdFailure::kNone;
    // The second open also shows that the first refusal left nothing behind that changes the
    // answer.
    EXPECT_EQ(c.expected, PcdOpenSession(&session, c.readOnly, &reason));
    EXPECT_EQ(nullptr, session);
    EXPECT_EQ(static_cast<int>(c.reason), static_cast<int>(reason));
    if (c.fileUnchanged) {
      // An empty baseline would let the comparison pass without proving anything.
      ASSERT_FALSE(before.empty());
      EXPECT_EQ(before, ReadFileBytes(common.DatabasePath()));
    }
  }
}

// A tesk.db that the checks before the first open refuse (here one with a
// second name) gives TESK_ACCESS_DENIED, as SQLite's own refusal does; the
// reason tells that the checks refused it.
TEST(Session, FileThatFailsTheChecksIsRefusedBeforeSqlite) {
  TestCommonFolder common;
  MakeCurrentDatabase();
  TestStagedLinkCount staged("tesk.db", 2);
  TeskSession* session = kUntouched;
  PcdFailure reason = PcdFailure::kNone;
  EXPECT_EQ(TESK_ACCESS_DENIED, PcdOpenSession(&session, false, &reason));
  EXPECT_EQ(nullptr, session);
  EXPECT_EQ(static_cast<int>(PcdFailure::kFileCheck), static_cast<int>(reason));
}

// The folder is made even for a read-only open, but SQLite creates no file in that mode, so the
// open fails and leaves the folder empty of a database.
TEST(Session, ReadOnlyWithoutFileCreatesFolderOnly) {
  TestCommonFolder common;
  TeskSession* session = kUntouched;
  EXPECT_EQ(TESK_ACCESS_DENIED, TeskOpenSession(&session, true));
  EXPECT_EQ(nullptr, session);
  EXPECT_TRUE(IsDirectory(common.TeskFolder()));
  EXPECT_FALSE(PathExists(common.DatabasePath()));
}

TEST(Session, ReadOnlySessionReadsButRefusesChanges) {
  TestCommonFolder common;
  MakeCurrentDatabase();
  ASSERT_EQ(SQLITE_OK,
            RawExec(common.DatabasePath(),
                    "INSERT INTO vorn_collection VALUES ('c', 'cp', 5, 6)"));
  // Taken after the raw insert; from here on the read, the refused change, the rollback and the
  // close must leave every byte alone.
  const std::string before = ReadFileBytes(common.DatabasePath());

  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, true));
  TeskCollectionInfo info = {};
  ASSERT_TESK_OK(TeskGetCollectionInfo(session, "c", &info));
  EXPECT_STREQ("cp", info.collectionPayloadID);
  // The refusal comes with the change, not with the open, and the session can still be rolled back
  // and closed afterwards.
  EXPECT_EQ(TESK_ACCESS_DENIED, TeskAddCollection(session, "d", "dp"));
  EXPECT_TESK_OK(TeskRollback(session));
  EXPECT_TESK_OK(TeskCloseSession(session));
  EXPECT_EQ(before, ReadFileBytes(common.DatabasePath()));
}

// The first change starts the transaction by itself. Query sees nothing of the pending row, so it
// looks at the file from outside that transaction, and the row shows up there only after the
// commit.
TEST_F(SessionTest, CommitMakesChangesDurable) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  EXPECT_TRUE(InTransaction());
  EXPECT_EQ(std::vector<std::string>{}, Query("SELECT * FROM vorn_collection"));
  ASSERT_TESK_OK(TeskCommit(session));
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(std::vector<std::string>{"c"},
            Query("SELECT collectionID FROM vorn_collection"));

  // The session goes on: the next change opens a new transaction.
  ASSERT_TESK_OK(TeskAddCollection(session, "d", "dp"));
  EXPECT_TRUE(InTransaction());
  ASSERT_TESK_OK(TeskRollback(session));
  EXPECT_FALSE(InTransaction());
  EXPECT_EQ(std::vector<std::string>{"c"},
            Query("SELECT collectionID FROM vorn_collection"));
}

TEST_F(SessionTest, RollbackDiscardsChanges) {
  // Rolling back before any change is allowed and does nothing.
  EXPECT_TESK_OK(TeskRollback(session));
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(TeskAddPayloadToCollection(session, "c", "p", "f", "n", "v",
                                            "s", nullptr, nullptr));
  // Both additions sit in one transaction, so one rollback drops the collection and its payload
  // together. The lookup then gives TESK_NOT_FOUND, not an empty list.
  ASSERT_TESK_OK(TeskRollback(session));
  const char* const* list = nullptr;
  EXPECT_EQ(TESK_NOT_FOUND,
            TeskGetPayloadsInCollection(session, kTeskStateAny, "c", &list));
  // Shows that the rolled-back rows are gone for good and that a later commit does not bring them
  // back.
  ASSERT_TESK_OK(TeskCommit(session));
  EXPECT_EQ(std::vector<std::string>{"0"},
            Query("SELECT count(*) FROM vorn_payload"));
}

TEST_F(SessionTest, CloseCommitsPendingChanges) {
  ASSERT_TESK_OK(TeskAddCollection(session, "c", "cp"));
  ASSERT_TESK_OK(TeskAddPayloadToCollection(session, "c", "p", "f", "n", "v",
                                            "s", nullptr, nullptr));
  EXPECT_TESK_OK(TeskCloseSession(session));
  // The pointer outlives the test body, and a closed session must not be used again.
  session = nullptr;
  // The payload was added without setting a state, so its row holds install state 0.
  EXPECT_EQ(std::vector<std::string>{"c|p|0"},
            Query("SELECT collectionID, payloadID, installState FROM "
                  "vorn_collection_payload"));
}

// While one session holds an uncommitted change, another session's change
// waits for the busy timeout and is then refused; once the first commits,
// the second goes through.
TEST_F(SessionTest, SecondWriterWaitsThenGetsBusy) {
  // Opened before the first session changes anything, so the open itself does not meet the pending
  // transaction.
  TeskSession* other = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&other, false));
  ASSERT_TESK_OK(TeskAddCollection(session, "first", "fp"));

  // Reads are not blocked by the pending change, and do not see it.
  TeskCollectionInfo info = {};
  EXPECT_EQ(TESK_NOT_FOUND, TeskGetCollectionInfo(other, "first", &info));

  const auto start = std::chrono::steady_clock::now();
  // Both sessions run on this one thread, so nobody can commit during the wait; it runs its full
  // length and ends in TESK_BUSY.
  EXPECT_EQ(TESK_BUSY, TeskAddCollection(other, "second", "sp"));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The wait shows that the busy timeout is set; its length is SQLite's.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));

  ASSERT_TESK_OK(TeskCommit(session));
  // The refused session needs no rollback or reopening: the same call succeeds once the lock is
  // free.
  EXPECT_TESK_OK(TeskAddCollection(other, "second", "sp"));
  // No explicit commit is made for this session; closing it writes "second", which the query below
  // relies on.
  EXPECT_TESK_OK(TeskCloseSession(other));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}),
            Query("SELECT collectionID FROM vorn_collection ORDER BY 1"));
}
