// End to end: qexrun loads the built plug-in and runs a command as an install
// step, in a process of its own whose CommonProgramFiles is the test's common
// folder. Checked: its exact stdout (one line per log call: level, tab,
// code, tab, message), its stderr, its exit status and the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/dbfixture.h"
#include "tests/support/pluginmessages.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace {

using Log = std::vector<LogEntry>;
using Rows = std::vector<std::string>;
using expect::kMarker;
using expect::kMarkerPayload;

const char kUsageLine[] =
    "usage: qexrun [--library PATH] [--then commit|rollback|none] COMMAND "
    "[ARGUMENT...]\n";

class QexrunTest : public ::testing::Test {
 protected:
  ProcessResult Qexrun(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TESK_QEXRUN);
    std::string commonFolder;
    EXPECT_TRUE(GetParentFolder(common.TamrikFolder(), commonFolder));
    return RunProcess(arguments, {{"CommonProgramFiles", commonFolder}});
  }

  // qexrun's command line for a write of id with the usual description.
  static std::vector<std::string> WriteLine(const std::string& id) {
    return {"CoexistenceProducts", "Family", "Product", id, "1.0", "sig"};
  }

  // Runs the command line and expects a successful run with these lines.
  void ExpectRun(const std::vector<std::string>& arguments, const Log& lines) {
    ProcessResult run = Qexrun(arguments);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, HostLines(lines));
    EXPECT_EQ(run.errors, "");
  }

  std::string Db() const { return common.DatabasePath(); }

  TestCommonFolder common;
};

TEST_F(QexrunTest, WriteCommitThenRemoveCommitLeaveNothingBehind) {
  ExpectRun(WriteLine("CODE1"),
            {expect::Adding("CODE1"), expect::Added("CODE1"),
             expect::StateSet("CODE1")});
  EXPECT_EQ(CollectionRows(Db()), (Rows{kMarker + "|" + kMarkerPayload}));
  EXPECT_EQ(MembershipRows(Db()), (Rows{kMarker + "|CODE1|2"}));
  EXPECT_EQ(PayloadRows(Db()), (Rows{"CODE1|Family|Product|1.0|sig"}));

  // The library named explicitly, and the commit asked for explicitly.
  ExpectRun({"--library", TESK_PLUGIN, "--then", "commit",
             "RemoveCoexistenceProducts", "CODE1"},
            {expect::Removing("CODE1"), expect::OnlyOneCollection("CODE1"),
             expect::RemovedPayload("CODE1"), expect::MarkerEmpty(),
             expect::MarkerRemoved()});
  EXPECT_TRUE(CollectionRows(Db()).empty());
  EXPECT_TRUE(MembershipRows(Db()).empty());
  EXPECT_TRUE(PayloadRows(Db()).empty());
}

TEST_F(QexrunTest, CommandNumbersWorkLikeNames) {
  ExpectRun({"0", "Family", "Product", "CODE1", "1.0", "sig"},
            {expect::Adding("CODE1"), expect::Added("CODE1"),
             expect::StateSet("CODE1")});
  ExpectRun({"1", "CODE1"},
            {expect::Removing("CODE1"), expect::OnlyOneCollection("CODE1"),
             expect::RemovedPayload("CODE1"), expect::MarkerEmpty(),
             expect::MarkerRemoved()});
  EXPECT_TRUE(CollectionRows(Db()).empty());
}

TEST_F(QexrunTest, RollbackLeavesTheDatabaseAsBefore) {
  ExpectRun(WriteLine("KEEP"), {expect::Adding("KEEP"), expect::Added("KEEP"),
                                expect::StateSet("KEEP")});
  const std::string before = DatabaseSnapshot(Db());
  std::vector<std::string> line = WriteLine("CODE1");
  line.insert(line.begin(), {"--then", "rollback"});
  ExpectRun(line, {expect::Adding("CODE1"), expect::CollectionExists(),
                   expect::Added("CODE1"), expect::StateSet("CODE1"),
                   expect::RollingBack("CODE1")});
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
}

// Without Commit or Rollback, destroying the command commits.
TEST_F(QexrunTest, DestructionCommitsWhenNeitherIsAskedFor) {
  std::vector<std::string> line = WriteLine("CODE1");
  line.insert(line.begin(), {"--then", "none"});
  ExpectRun(line, {expect::Adding("CODE1"), expect::Added("CODE1"),
                   expect::StateSet("CODE1")});
  EXPECT_EQ(MembershipRows(Db()), (Rows{kMarker + "|CODE1|2"}));
}

TEST_F(QexrunTest, TamrikCodesThatDifferInCaseAreDifferentPayloads) {
  ExpectRun(WriteLine("CODE1"),
            {expect::Adding("CODE1"), expect::Added("CODE1"),
             expect::StateSet("CODE1")});
  ExpectRun(WriteLine("code1"),
            {expect::Adding("code1"), expect::CollectionExists(),
             expect::Added("code1"), expect::StateSet("code1")});
  EXPECT_EQ(MembershipRows(Db()),
            (Rows{kMarker + "|CODE1|2", kMarker + "|code1|2"}));
}

// Arguments arrive as UTF-16 and reach the log and the database as the same
// UTF-8.
TEST_F(QexrunTest, NonAsciiArgumentsComeBackUnchanged) {
  const std::string name =
      "Pr\xC3\xB6"
      "dukt \xE2\x9C\x93";
  const std::string id = "ID-\xC3\x84";
  ExpectRun({"CoexistenceProducts", "Family", name, id, "1.0", "sig"},
            {expect::Adding(id, "Family", name), expect::Added(id),
             expect::StateSet(id)});
  EXPECT_EQ(PayloadRows(Db()), (Rows{id + "|Family|" + name + "|1.0|sig"}));
}

TEST_F(QexrunTest, ConflictingInstalledPayloadLeavesTheMemberAtStateZero) {
  ASSERT_TRUE(AddMember("othercollection", "RIVAL", 2, {"X"}));
  ProcessResult run = Qexrun(WriteLine("X"));
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output,
            "5\t\tAdding Payload X productName Product productFamily Family "
            "productVersion 1.0 productSignature sig to collection " +
                kMarker + "\n" + "4\t\tSuccessfully added payload X to " +
                "collection " + kMarker + "\n" +
                "3\tDB006\tFailed to set payload installState for payload X\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(MembershipRows(Db()),
            (Rows{kMarker + "|X|0", "othercollection|RIVAL|2"}));
}

// The factory's refusals are qexrun's exit status, with the factory's line
// and no database.
TEST_F(QexrunTest, FactoryRefusalsAreTheExitStatus) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    LogEntry line;
  };
  const Case cases[] = {
      {{"2", "F", "P", "ID", "1", "s"}, 3, expect::BadIndex()},
      {{"4294967295", "ID"}, 3, expect::BadIndex()},
      {{"00000000002", "ID"}, 3, expect::BadIndex()},
      {{"CoexistenceProducts", "F", "P", "ID", "1"},
       4,
       expect::BadCount("CoexistenceProducts")},
      {{"CoexistenceProducts", "F", "P", "ID", "1", "s", "extra"},
       4,
       expect::BadCount("CoexistenceProducts")},
      {{"RemoveCoexistenceProducts"},
       4,
       expect::BadCount("RemoveCoexistenceProducts")},
      {{"1", "ID", "extra"}, 4, expect::BadCount("RemoveCoexistenceProducts")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " with " +
                 std::to_string(c.arguments.size() - 1) + " arguments");
    ProcessResult run = Qexrun(c.arguments);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_EQ(run.output, HostLine(c.line) + "\n");
    EXPECT_EQ(run.errors, "");
  }
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

TEST_F(QexrunTest, MalformedCommandLinesGiveUsage) {
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--then", "commit"},
      {"--then"},
      {"--then", "later", "RemoveCoexistenceProducts", "ID"},
      {"--library"},
      {"--verbose", "x", "RemoveCoexistenceProducts", "ID"},
      {"Unknown", "ID"},
      {"-1", "ID"},
      {"+1", "ID"},
      {"4294967296", "ID"},
      {"99999999999999999999999", "ID"},
      {"1x", "ID"},
  };
  for (const std::vector<std::string>& line : lines) {
    std::string shown;
    for (const std::string& argument : line) shown += " " + argument;
    SCOPED_TRACE("qexrun" + shown);
    ProcessResult run = Qexrun(line);
    EXPECT_EQ(run.exitStatus, 64);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find(kUsageLine), std::string::npos) << run.errors;
  }
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

TEST_F(QexrunTest, LibraryThatCannotServeIsRefused) {
  TestScratchFolder scratch;
  std::string missing;
  ASSERT_TRUE(JoinPath(scratch.Path(), "missing.so", missing));
  for (const std::string& library :
       {missing, std::string(TESK_NO_FACTORY_LIBRARY)}) {
    SCOPED_TRACE(library);
    ProcessResult run =
        Qexrun({"--library", library, "RemoveCoexistenceProducts", "ID"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find(library), std::string::npos) << run.errors;
  }
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

}  // namespace
