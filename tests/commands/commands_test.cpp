// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The write and remove commands, constructed directly: the exact log of each
// operation (operation, level, code, message) and what tesk.db holds after
// Execute, Commit, Rollback and destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "commands/removepayloaddata.h"
#include "commands/writepayloaddata.h"
#include "platform/platform.h"
#include "tests/support/dbfixture.h"
#include "tests/support/pluginmessages.h"
#include "tests/support/recordinglogger.h"
#include "tests/support/testenv.h"

namespace {

using Log = std::vector<LogEntry>;
using expect::kMarker;
using expect::kMarkerPayload;

class CommandsTest : public ::testing::Test {
 protected:
  std::string Db() const { return common.DatabasePath(); }

  std::unique_ptr<QEXCommand> Write(const std::string& id,
                                    const std::string& family = "Family",
                                    const std::string& name = "Product",
                                    const std::string& version = "1.0",
                                    const std::string& signature = "sig") {
    return std::make_unique<QEXTESKWritePayloadDataCommand>(
        logger, ToUtf16(family), ToUtf16(name), ToUtf16(id), ToUtf16(version),
        ToUtf16(signature));
  }

  std::unique_ptr<QEXCommand> Remove(const std::string& id) {
    return std::make_unique<QEXTESKRemovePayloadDataCommand>(logger,
                                                             ToUtf16(id));
  }

  // A write of id that the engine commits, as a prepared state; its log is
  // dropped.
  void Installed(const std::string& id) {
    std::unique_ptr<QEXCommand> command = Write(id);
    command->Execute();
    command->Commit();
    command.reset();
    logger.Take();
  }

  TestCommonFolder common;
  RecordingLogger logger;
};

// ---- the write command ----

TEST_F(CommandsTest, WriteCreatesTheMarkerCollectionAndCommitMakesItDurable) {
  std::unique_ptr<QEXCommand> write = Write("CODE1");
  EXPECT_EQ(write->GetName(), "QEXTESKWritePayloadDataCommand");
  EXPECT_TRUE(write->Execute());
  // No "already exists" line: the collection was created.
  EXPECT_EQ(logger.Take(), (Log{expect::Adding("CODE1"), expect::Added("CODE1"),
                                expect::StateSet("CODE1")}));
  // Still in the command's open transaction.
  EXPECT_TRUE(CollectionRows(Db()).empty());

  EXPECT_TRUE(write->Commit());
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_EQ(CollectionRows(Db()),
            (std::vector<std::string>{kMarker + "|" + kMarkerPayload}));
  EXPECT_EQ(MembershipRows(Db()),
            (std::vector<std::string>{kMarker + "|CODE1|2"}));
  EXPECT_EQ(PayloadRows(Db()),
            (std::vector<std::string>{"CODE1|Family|Product|1.0|sig"}));

  write.reset();
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_EQ(MembershipRows(Db()),
            (std::vector<std::string>{kMarker + "|CODE1|2"}));
}

TEST_F(CommandsTest, WriteIntoTheExistingMarkerCollection) {
  Installed("FIRST");
  std::unique_ptr<QEXCommand> write =
      Write("SECOND", "Fam", "Name", "2.5", "signature 2");
  write->Execute();
  EXPECT_EQ(logger.Take(),
            (Log{expect::Adding("SECOND", "Fam", "Name", "2.5", "signature 2"),
                 expect::CollectionExists(), expect::Added("SECOND"),
                 expect::StateSet("SECOND")}));
  write->Commit();
  write.reset();
  EXPECT_EQ(
      MembershipRows(Db()),
      (std::vector<std::string>{kMarker + "|FIRST|2", kMarker + "|SECOND|2"}));
  EXPECT_EQ(PayloadRows(Db()),
            (std::vector<std::string>{"FIRST|Family|Product|1.0|sig",
                                      "SECOND|Fam|Name|2.5|signature 2"}));
}

TEST_F(CommandsTest, WriteOfAnInstalledPayloadChangesNothing) {
  Installed("CODE1");
  const std::string before = DatabaseSnapshot(Db());

  std::unique_ptr<QEXCommand> write =
      Write("CODE1", "New family", "New name", "9.9", "new sig");
  EXPECT_TRUE(write->Execute());
  EXPECT_EQ(
      logger.Take(),
      (Log{expect::Adding("CODE1", "New family", "New name", "9.9", "new sig"),
           expect::CollectionExists()}));
  EXPECT_TRUE(write->Commit());
  EXPECT_TRUE(write->Commit());
  write.reset();
  EXPECT_TRUE(logger.Take().empty());
  // The description and the timestamps stay those of the first write.
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
}

TEST_F(CommandsTest, WriteOfAMemberAtStateZeroReplacesItsDescription) {
  // A marker collection made by someone else keeps its collectionPayloadID.
  ASSERT_TRUE(AddMember(kMarker, "CODE1", 0));
  std::unique_ptr<QEXCommand> write =
      Write("CODE1", "Family", "Product", "1.1", "sig2");
  write->Execute();
  EXPECT_EQ(logger.Take(),
            (Log{expect::Adding("CODE1", "Family", "Product", "1.1", "sig2"),
                 expect::CollectionExists(), expect::Added("CODE1"),
                 expect::StateSet("CODE1")}));
  write->Commit();
  write.reset();
  EXPECT_EQ(CollectionRows(Db()),
            (std::vector<std::string>{kMarker + "|{" + kMarker + "}"}));
  EXPECT_EQ(MembershipRows(Db()),
            (std::vector<std::string>{kMarker + "|CODE1|2"}));
  EXPECT_EQ(PayloadRows(Db()),
            (std::vector<std::string>{"CODE1|Family|Product|1.1|sig2"}));
}

TEST_F(CommandsTest, TamrikCodesThatDifferInCaseAreDifferentPayloads) {
  Installed("CODE1");
  std::unique_ptr<QEXCommand> write = Write("code1");
  write->Execute();
  EXPECT_EQ(logger.Take(),
            (Log{expect::Adding("code1"), expect::CollectionExists(),
                 expect::Added("code1"), expect::StateSet("code1")}));
  write->Commit();
  write.reset();
  EXPECT_EQ(
      MembershipRows(Db()),
      (std::vector<std::string>{kMarker + "|CODE1|2", kMarker + "|code1|2"}));
}

// A conflicting installed payload refuses the state: DB006, and Execute
// rolls back the step's earlier changes (the marker collection, the payload
// at state 0) before it returns, so that neither Commit nor destruction
// records any of it.
TEST_F(CommandsTest, ConflictRecordsNothingOfTheStep) {
  ASSERT_TRUE(AddMember("othercollection", "RIVAL", 2, {"CODE1"}));
  const std::string before = DatabaseSnapshot(Db());
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "Commit, then destruction" : "destruction only");
    std::unique_ptr<QEXCommand> write = Write("CODE1");
    EXPECT_TRUE(write->Execute());
    EXPECT_EQ(logger.Take(),
              (Log{expect::Adding("CODE1"), expect::Added("CODE1"),
                   expect::StateFailed("CODE1")}));
    if (commit) {
      EXPECT_TRUE(write->Commit());
    }
    write.reset();
    EXPECT_TRUE(logger.Take().empty());
    EXPECT_EQ(DatabaseSnapshot(Db()), before);
  }
}

TEST_F(CommandsTest, RollbackAfterWriteLeavesTheDatabaseAsBefore) {
  ASSERT_TRUE(AddMember("othercollection", "KEEP", 2));
  const std::string before = DatabaseSnapshot(Db());

  std::unique_ptr<QEXCommand> write = Write("CODE1");
  write->Execute();
  EXPECT_TRUE(write->Rollback());
  // A Commit after the Rollback finds nothing to commit.
  EXPECT_TRUE(write->Commit());
  write.reset();
  EXPECT_EQ(logger.Take(),
            (Log{expect::Adding("CODE1"), expect::Added("CODE1"),
                 expect::StateSet("CODE1"), expect::RollingBack("CODE1")}));
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
}

// Another connection reading when the engine commits: COMMIT stays busy past
// the 2 s timeout and the command says so. The step is rolled back, so
// destruction, once the reader is done, commits nothing of it.
TEST_F(CommandsTest, WriteReportsAFailedCommitAndRecordsNothing) {
  std::unique_ptr<QEXCommand> write = Write("CODE1");
  write->Execute();
  logger.Take();
  OtherConnection reader(Db(), "BEGIN; SELECT count(*) FROM vorn_collection;");
  ASSERT_TRUE(reader.Ok());
  EXPECT_TRUE(write->Commit());
  EXPECT_EQ(logger.Take(), (Log{expect::WriteCommitFailed("CODE1")}));
  reader.End();
  write.reset();
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_TRUE(MembershipRows(Db()).empty());
  EXPECT_TRUE(CollectionRows(Db()).empty());
  EXPECT_TRUE(PayloadRows(Db()).empty());
}

// Destroyed without Commit or Rollback, a command that succeeded commits its
// step then; with another connection reading past the busy timeout that
// commit fails, and the command logs the line that its Commit logs. The step
// is rolled back, so the line means that nothing of it was recorded.
TEST_F(CommandsTest, DestructionLogsTheCommitThatFails) {
  Installed("KEEP");
  const std::string before = DatabaseSnapshot(Db());
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "remove" : "write");
    std::unique_ptr<QEXCommand> command =
        remove ? Remove("KEEP") : Write("CODE1");
    command->Execute();
    logger.Take();
    OtherConnection reader(Db(), "BEGIN; SELECT count(*) FROM vorn_payload;");
    ASSERT_TRUE(reader.Ok());
    command.reset();
    EXPECT_EQ(logger.Take(),
              (Log{remove ? expect::RemoveCommitFailed("KEEP")
                          : expect::WriteCommitFailed("CODE1")}));
    reader.End();
    EXPECT_EQ(DatabaseSnapshot(Db()), before);
  }
}

// A lookup of the marker collection that fails (here busy behind another
// connection's exclusive lock) is reported, and nothing changes.
TEST_F(CommandsTest, WriteReportsAFailedCollectionLookup) {
  std::unique_ptr<QEXCommand> write = Write("CODE1");
  OtherConnection locker(Db(), "BEGIN EXCLUSIVE;");
  ASSERT_TRUE(locker.Ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(write->Execute());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(logger.Take(),
            (Log{expect::Adding("CODE1"), expect::AddFailed("CODE1")}));
  // The lookup gave up after the busy timeout, not at once.
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  locker.End();
  write->Commit();
  write.reset();
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_TRUE(CollectionRows(Db()).empty());
}

// Another connection writing: the step takes the write lock before its first
// lookup, so it waits there, gives up and changes nothing.
TEST_F(CommandsTest, WriteWaitsForAnotherWriterFromItsFirstLookup) {
  std::unique_ptr<QEXCommand> write = Write("CODE1");
  OtherConnection writer(Db(), "BEGIN IMMEDIATE;");
  ASSERT_TRUE(writer.Ok());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(write->Execute());
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(1500));
  EXPECT_EQ(logger.Take(),
            (Log{expect::Adding("CODE1"), expect::AddFailed("CODE1")}));
  writer.End();
  write->Commit();
  write.reset();
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_TRUE(CollectionRows(Db()).empty());
}

// ---- the remove command ----

TEST_F(CommandsTest, RemoveOfTheOnlyMemberRemovesTheMarkerCollection) {
  Installed("CODE1");
  std::unique_ptr<QEXCommand> remove = Remove("CODE1");
  EXPECT_EQ(remove->GetName(), "QEXTESKRemovePayloadDataCommand");
  EXPECT_TRUE(remove->Execute());
  EXPECT_EQ(logger.Take(),
            (Log{expect::Removing("CODE1"), expect::OnlyOneCollection("CODE1"),
                 expect::RemovedPayload("CODE1"), expect::MarkerEmpty(),
                 expect::MarkerRemoved()}));
  // Not committed yet.
  EXPECT_EQ(MembershipRows(Db()),
            (std::vector<std::string>{kMarker + "|CODE1|2"}));

  EXPECT_TRUE(remove->Commit());
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_TRUE(CollectionRows(Db()).empty());
  EXPECT_TRUE(MembershipRows(Db()).empty());
  EXPECT_TRUE(PayloadRows(Db()).empty());
  remove.reset();
  EXPECT_TRUE(CollectionRows(Db()).empty());
}

// A member left in the marker collection keeps it, whatever its state.
class RemoveWithMemberLeftTest : public CommandsTest,
                                 public ::testing::WithParamInterface<int> {};

TEST_P(RemoveWithMemberLeftTest, KeepsTheMarkerCollection) {
  Installed("CODE1");
  ASSERT_TRUE(AddMember(kMarker, "LEFT", GetParam()));
  std::unique_ptr<QEXCommand> remove = Remove("CODE1");
  remove->Execute();
  EXPECT_EQ(logger.Take(),
            (Log{expect::Removing("CODE1"), expect::OnlyOneCollection("CODE1"),
                 expect::RemovedPayload("CODE1")}));
  remove->Commit();
  remove.reset();
  EXPECT_EQ(CollectionRows(Db()),
            (std::vector<std::string>{kMarker + "|" + kMarkerPayload}));
  EXPECT_EQ(MembershipRows(Db()),
            (std::vector<std::string>{kMarker + "|LEFT|" +
                                      std::to_string(GetParam())}));
  EXPECT_EQ(
      PayloadRows(Db()),
      (std::vector<std::string>{"LEFT|OtherFamily|OtherProduct|2.0|othersig"}));
}

INSTANTIATE_TEST_SUITE_P(States, RemoveWithMemberLeftTest,
                         ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "State" + std::to_string(info.param);
                         });

TEST_F(CommandsTest, RemoveLeavesAPayloadInstalledInTwoCollections) {
  Installed("CODE1");
  ASSERT_TRUE(AddMember("othercollection", "CODE1", 2));
  const std::string before = DatabaseSnapshot(Db());
  std::unique_ptr<QEXCommand> remove = Remove("CODE1");
  EXPECT_TRUE(remove->Execute());
  EXPECT_EQ(logger.Take(),
            (Log{expect::Removing("CODE1"), expect::MultipleCollections()}));
  EXPECT_TRUE(remove->Commit());
  remove.reset();
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
}

TEST_F(CommandsTest, RemoveLeavesAPayloadInstalledOnlyElsewhere) {
  ASSERT_TRUE(AddMember("othercollection", "CODE1", 2));
  ASSERT_TRUE(AddMember(kMarker, "CODE1", 0));
  const std::string before = DatabaseSnapshot(Db());
  std::unique_ptr<QEXCommand> remove = Remove("CODE1");
  EXPECT_TRUE(remove->Execute());
  EXPECT_EQ(logger.Take(), (Log{expect::Removing("CODE1")}));
  remove->Commit();
  remove.reset();
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
}

TEST_F(CommandsTest, RemoveOfAPayloadThatIsNotInstalledFindsNoCollection) {
  Installed("CODE1");
  ASSERT_TRUE(AddMember(kMarker, "ZERO", 0));
  const std::string before = DatabaseSnapshot(Db());
  // A member at state 0 only, a code that the database does not hold, and a
  // recorded code in other letter case.
  for (const std::string id : {"ZERO", "UNKNOWN", "code1"}) {
    SCOPED_TRACE(id);
    std::unique_ptr<QEXCommand> remove = Remove(id);
    EXPECT_TRUE(remove->Execute());
    EXPECT_EQ(logger.Take(),
              (Log{expect::Removing(id), expect::NoCollections(id)}));
    remove->Commit();
  }
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
}

TEST_F(CommandsTest, RollbackAfterRemoveLeavesTheDatabaseAsBefore) {
  Installed("CODE1");
  const std::string before = DatabaseSnapshot(Db());
  std::unique_ptr<QEXCommand> remove = Remove("CODE1");
  remove->Execute();
  EXPECT_TRUE(remove->Rollback());
  EXPECT_TRUE(remove->Commit());
  remove.reset();
  EXPECT_EQ(logger.Take(),
            (Log{expect::Removing("CODE1"), expect::OnlyOneCollection("CODE1"),
                 expect::RemovedPayload("CODE1"), expect::MarkerEmpty(),
                 expect::MarkerRemoved(), expect::RollingBack("CODE1")}));
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
}

TEST_F(CommandsTest, RemoveReportsAFailedCommitAndRemovesNothing) {
  Installed("CODE1");
  const std::string before = DatabaseSnapshot(Db());
  std::unique_ptr<QEXCommand> remove = Remove("CODE1");
  remove->Execute();
  logger.Take();
  OtherConnection reader(Db(), "BEGIN; SELECT count(*) FROM vorn_payload;");
  ASSERT_TRUE(reader.Ok());
  EXPECT_TRUE(remove->Commit());
  EXPECT_EQ(logger.Take(), (Log{expect::RemoveCommitFailed("CODE1")}));
  reader.End();
  remove.reset();
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
}

// Another connection writing: the remove waits for the write lock at its
// first lookup, gives up, and removes nothing.
TEST_F(CommandsTest, RemoveWaitsForAnotherWriterFromItsFirstLookup) {
  Installed("CODE1");
  const std::string before = DatabaseSnapshot(Db());
  std::unique_ptr<QEXCommand> remove = Remove("CODE1");
  OtherConnection writer(Db(), "BEGIN IMMEDIATE;");
  ASSERT_TRUE(writer.Ok());
  EXPECT_TRUE(remove->Execute());
  EXPECT_EQ(logger.Take(),
            (Log{expect::Removing("CODE1"),
                 expect::Coded(3, "DB006",
                               "Failed to remove the TamrikCode CODE1")}));
  writer.End();
  remove->Commit();
  remove.reset();
  EXPECT_TRUE(logger.Take().empty());
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
}

// ---- no session ----

enum class Unopenable { kFolderNamedTeskDb, kCompatibilityVersion3 };

class NoSessionTest : public CommandsTest,
                      public ::testing::WithParamInterface<Unopenable> {
 protected:
  void SetUp() override {
    if (GetParam() == Unopenable::kFolderNamedTeskDb) {
      ASSERT_TRUE(MakeDatabaseFolder(Db()));
    } else {
      ASSERT_TRUE(MakeTooNewDatabase(Db()));
      bytes = ReadFileBytes(Db());
      ASSERT_FALSE(bytes.empty());
    }
  }
  // The database is left as it was.
  void TearDown() override {
    if (GetParam() == Unopenable::kFolderNamedTeskDb) {
      EXPECT_TRUE(IsDirectory(Db()));
    } else {
      EXPECT_EQ(ReadFileBytes(Db()), bytes);
    }
  }
  std::string bytes;
};

TEST_P(NoSessionTest, WriteReportsTheMissingSession) {
  std::unique_ptr<QEXCommand> write = Write("CODE1");
  EXPECT_TRUE(write->Execute());
  EXPECT_EQ(logger.Take(),
            (Log{expect::Adding("CODE1"), expect::NoSession("CODE1")}));
  EXPECT_TRUE(write->Rollback());
  EXPECT_EQ(logger.Take(), (Log{expect::RollingBack("CODE1")}));
  EXPECT_TRUE(write->Commit());
  write.reset();
  EXPECT_TRUE(logger.Take().empty());
}

TEST_P(NoSessionTest, RemoveReportsTheMissingSession) {
  std::unique_ptr<QEXCommand> remove = Remove("CODE1");
  EXPECT_TRUE(remove->Execute());
  EXPECT_EQ(logger.Take(),
            (Log{expect::Removing("CODE1"), expect::NoSession("CODE1")}));
  EXPECT_TRUE(remove->Rollback());
  EXPECT_EQ(logger.Take(), (Log{expect::RollingBack("CODE1")}));
  EXPECT_TRUE(remove->Commit());
  remove.reset();
  EXPECT_TRUE(logger.Take().empty());
}

INSTANTIATE_TEST_SUITE_P(Databases, NoSessionTest,
                         ::testing::Values(Unopenable::kFolderNamedTeskDb,
                                           Unopenable::kCompatibilityVersion3),
                         [](const ::testing::TestParamInfo<Unopenable>& info) {
                           return info.param == Unopenable::kFolderNamedTeskDb
                                      ? "FolderNamedTeskDb"
                                      : "CompatibilityVersion3";
                         });

}  // namespace
