// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// End to end: qexrun loads the built plug-in and runs a command as an install
// step, in a process of its own whose CommonProgramFiles is the test's common
// folder. Checked: its exact stdout (one line per log call: level, tab,
// code, tab, message, or one JSON object per call), its stderr, its exit
// status and the database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/dbfixture.h"
#include "tests/support/pluginmessages.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"
#include "tests/support/visibletext.h"

namespace {

using Log = std::vector<LogEntry>;
using Rows = std::vector<std::string>;
using expect::kMarker;
using expect::kMarkerPayload;

const char kUsageLine[] =
    "usage: qexrun [--library PATH] [--then commit|rollback|none] [--json] "
    "COMMAND [ARGUMENT...]\n";

class QexrunTest : public ::testing::Test {
 protected:
  ProcessResult Qexrun(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TESK_QEXRUN);
    return RunProcess(arguments, {{"CommonProgramFiles", CommonFolder()}});
  }

  std::string CommonFolder() const {
    std::string commonFolder;
    EXPECT_TRUE(GetParentFolder(common.TamrikFolder(), commonFolder));
    return commonFolder;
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

// With --then none the commit happens at destruction; a reader that holds
// the file past the busy timeout makes it fail. The command logs DB006 for
// it, so qexrun exits 2, and nothing of the step is recorded.
TEST_F(QexrunTest, DestructionWhoseCommitFailsLogsDB006) {
  ExpectRun(WriteLine("KEEP"), {expect::Adding("KEEP"), expect::Added("KEEP"),
                                expect::StateSet("KEEP")});
  const std::string before = DatabaseSnapshot(Db());
  OtherConnection reader(Db(), "BEGIN; SELECT count(*) FROM vorn_payload;");
  ASSERT_TRUE(reader.Ok());
  std::vector<std::string> line = WriteLine("CODE1");
  line.insert(line.begin(), {"--then", "none"});
  ProcessResult run = Qexrun(line);
  reader.End();
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.output,
            HostLines({expect::Adding("CODE1"), expect::CollectionExists(),
                       expect::Added("CODE1"), expect::StateSet("CODE1"),
                       expect::WriteCommitFailed("CODE1")}));
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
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

// The refused state ends Execute with DB006, and the command rolls its step
// back before it returns: neither the payload nor the marker collection that
// the step had made is left for destruction to commit.
TEST_F(QexrunTest, ConflictingInstalledPayloadRecordsNothingOfTheStep) {
  ASSERT_TRUE(AddMember("othercollection", "RIVAL", 2, {"X"}));
  ProcessResult run = Qexrun(WriteLine("X"));
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.output,
            "5\t\tAdding Payload X productName Product productFamily Family "
            "productVersion 1.0 productSignature sig to collection " +
                kMarker + "\n" + "4\t\tSuccessfully added payload X to " +
                "collection " + kMarker + "\n" +
                "3\tDB006\tFailed to set payload installState for payload X\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(MembershipRows(Db()), (Rows{"othercollection|RIVAL|2"}));
  EXPECT_EQ(CollectionRows(Db()), (Rows{"othercollection|{othercollection}"}));
  EXPECT_EQ(PayloadRows(Db()),
            (Rows{"RIVAL|OtherFamily|OtherProduct|2.0|othersig"}));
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
      {"--library=", "RemoveCoexistenceProducts", "ID"},
      {"--then=", "RemoveCoexistenceProducts", "ID"},
      {"--then=later", "RemoveCoexistenceProducts", "ID"},
      {"--json"},
      {"--json", "--"},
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

// The exit status tells the outcome of a command that ran: 0 when no line of
// level 3 or lower was logged, 2 when one was, whatever --then asked for.
TEST_F(QexrunTest, ExitStatusTellsWhetherTheCommandLoggedAFailure) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
    int status;
    std::string line;  // a line the output must hold
  };
  auto damaged = [this]() {
    ASSERT_TRUE(MakeDatabaseFolder(common.TeskFolder()));
    std::string garbage;
    for (int k = 0; k < 256; ++k) garbage += "not a database\n";
    ASSERT_TRUE(WriteFileBytes(Db(), garbage));
  };
  const Case cases[] = {
      {"a write", nullptr, WriteLine("CODE1"), 0,
       HostLine(expect::StateSet("CODE1"))},
      {"a remove of what is not recorded",
       nullptr,
       {"RemoveCoexistenceProducts", "CODE1"},
       0,
       "No collections found"},
      {"a rolled-back write",
       nullptr,
       {"--then", "rollback", "CoexistenceProducts", "F", "P", "CODE1", "1",
        "s"},
       0,
       HostLine(expect::RollingBack("CODE1"))},
      {"a file in place of the Tamrik folder (DB007)",
       [this]() { ASSERT_TRUE(WriteFileBytes(common.TamrikFolder(), "x")); },
       WriteLine("CODE1"), 2, HostLine(expect::NoSession("CODE1"))},
      {"a folder in place of tesk.db (DB007), a remove",
       [this]() { ASSERT_TRUE(MakeDatabaseFolder(Db())); },
       {"--then", "rollback", "RemoveCoexistenceProducts", "CODE1"},
       2,
       HostLine(expect::NoSession("CODE1"))},
      {"a schema too new (DB007)",
       [this]() { ASSERT_TRUE(MakeTooNewDatabase(Db())); },
       {"--then", "none", "CoexistenceProducts", "F", "P", "CODE1", "1", "s"},
       2,
       HostLine(expect::NoSession("CODE1"))},
      {"a damaged file (DB007)", damaged, WriteLine("CODE1"), 2,
       HostLine(expect::NoSession("CODE1"))},
      {"a damaged file (DB007), a remove",
       damaged,
       {"RemoveCoexistenceProducts", "CODE1"},
       2,
       "3\tDB007\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(RemoveTree(common.TamrikFolder()));
    if (c.prepare) c.prepare();
    ProcessResult run = Qexrun(c.arguments);
    EXPECT_EQ(run.exitStatus, c.status);
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    EXPECT_EQ(run.errors, "");
  }
}

namespace {

// The uid and gid that the test runs qexrun as when it runs as root.
constexpr const char* kNobody = "65534";

// Copies qexrun and the plug-in beside it into folder (made readable and
// searchable by everyone), so that another user can run them although the
// build tree may lie in a folder only its owner can enter (a clone in root's
// 0700 home). Returns the copy of qexrun, or "" when a copy failed.
std::string CopyQexrunForOtherUsers(const std::string& folder) {
  const std::string qexrun = folder + "/qexrun";
  const std::string library = TESK_PLUGIN;
  const std::string plugin =
      folder + "/" + library.substr(library.find_last_of('/') + 1);
  if (::chmod(folder.c_str(), 0755) != 0 ||
      !WriteFileBytes(qexrun, ReadFileBytes(TESK_QEXRUN)) ||
      !WriteFileBytes(plugin, ReadFileBytes(library)) ||
      ::chmod(qexrun.c_str(), 0755) != 0 || ::chmod(plugin.c_str(), 0644) != 0) {
    return "";
  }
  return qexrun;
}

}  // namespace

// Run as an ordinary user, a write fails where the database file or its
// folder is not writable; the log stays as it is and one line on standard
// error names what is not writable. As root (for whom every file is
// writable) qexrun runs as nobody, through setpriv, from a copy that nobody
// can read; where nobody cannot even reach that copy (a TMPDIR inside a
// closed folder) the test is skipped with the reason.
TEST_F(QexrunTest, FailureOnAnUnwritableLocationGivesOneHint) {
  std::vector<std::string> runner = {TESK_QEXRUN};
  TestScratchFolder copies;
  if (::geteuid() == 0) {
    const std::string copy = CopyQexrunForOtherUsers(copies.Path());
    ASSERT_NE("", copy) << "cannot copy qexrun into " << copies.Path();
    runner = {"setpriv", std::string("--reuid=") + kNobody,
              std::string("--regid=") + kNobody, "--clear-groups", copy};
    std::vector<std::string> version = runner;
    version.push_back("--version");
    ProcessResult probe = RunProcess(version, {});
    if (probe.exitStatus != 0) {
      GTEST_SKIP() << "uid " << kNobody << " cannot run the copy of qexrun in "
                   << copies.Path() << " (status " << probe.exitStatus
                   << "): " << probe.errors;
    }
  }
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string blocked;  // what the hint must name
    std::string line;     // a line the output must hold
  };
  const std::string folder = CommonFolder();
  const std::string tesk = common.TeskFolder();
  const Case cases[] = {
      {"a read-only tesk.db",
       [&]() {
         ExpectRun(WriteLine("CODE1"),
                   {expect::Adding("CODE1"), expect::Added("CODE1"),
                    expect::StateSet("CODE1")});
         ASSERT_EQ(0, ::chmod(Db().c_str(), 0444));
         ASSERT_EQ(0, ::chmod(tesk.c_str(), 0755));
       },
       Db(), HostLine(expect::AddFailed("CODE2"))},
      {"a read-only tesk folder",
       [&]() {
         ASSERT_TRUE(MakeDatabaseFolder(tesk));
         ASSERT_EQ(0, ::chmod(tesk.c_str(), 0555));
       },
       tesk, "\tDB00"},
      {"a read-only common folder",
       [&]() { ASSERT_EQ(0, ::chmod(folder.c_str(), 0555)); }, folder,
       HostLine(expect::NoSession("CODE2"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(RemoveTree(common.TamrikFolder()));
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0755));
    c.prepare();
    std::vector<std::string> arguments = WriteLine("CODE2");
    arguments.insert(arguments.begin(), runner.begin(), runner.end());
    ProcessResult run = RunProcess(arguments, {{"CommonProgramFiles", folder}});
    ::chmod(folder.c_str(), 0755);
    ::chmod(tesk.c_str(), 0755);
    EXPECT_EQ(run.exitStatus, 2) << run.errors;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    EXPECT_EQ(run.errors, "qexrun: " + c.blocked +
                              " is not writable by this user; installers run "
                              "this step as root\n");
  }
}

// Another connection holds the write lock: the step waits, logs DB006 and
// exits 2; nothing of it is recorded.
TEST_F(QexrunTest, WriteLockHeldElsewhereExitsWithTheFailureStatus) {
  ExpectRun(WriteLine("CODE1"),
            {expect::Adding("CODE1"), expect::Added("CODE1"),
             expect::StateSet("CODE1")});
  sqlite3* holder = nullptr;
  ASSERT_EQ(
      sqlite3_open_v2(Db().c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ProcessResult run = Qexrun(WriteLine("CODE2"));
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.output,
            HostLines({expect::Adding("CODE2"), expect::AddFailed("CODE2")}));
  EXPECT_EQ(MembershipRows(Db()), (Rows{kMarker + "|CODE1|2"}));
}

TEST_F(QexrunTest, HelpGoesToStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    for (bool afterOptions : {false, true}) {
      SCOPED_TRACE(std::string(option) + (afterOptions ? " after --json" : ""));
      std::vector<std::string> line = {option, "RemoveCoexistenceProducts"};
      if (afterOptions) line.insert(line.begin(), {"--json", "--then=none"});
      ProcessResult run = Qexrun(line);
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(run.errors, "");
      EXPECT_EQ(run.output.find(kUsageLine), 0u) << run.output;
      for (const char* part :
           {"CoexistenceProducts (0)", "RemoveCoexistenceProducts (1)",
            "--library PATH", "--then WHAT", "--json", "--version",
            "Exit status:", "\n  0   ", "\n  1   ", "\n  2   ", "\n  3   ",
            "\n  4   ", "\n  6   ", "\n  64  ", "\n  74  "}) {
        EXPECT_NE(run.output.find(part), std::string::npos) << part;
      }
    }
  }
  // Nothing was run.
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

TEST_F(QexrunTest, VersionNamesThePluginAndSqlite) {
  const std::string expected = std::string("QEXCmdTesk ") + TESK_VERSION +
                               "\nSQLite " + sqlite3_libversion() + "\n";
  // The library is not loaded for it: a path that cannot load does not matter.
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"--version"},
        std::vector<std::string>{"--library=/no/such.so", "--version"}}) {
    ProcessResult run = Qexrun(line);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.errors, "");
  }
}

TEST_F(QexrunTest, UnknownOptionIsNamedInOneLine) {
  for (const char* option : {"--foo", "--json=yes", "-x", "--library-path"}) {
    SCOPED_TRACE(option);
    ProcessResult run = Qexrun({option, "RemoveCoexistenceProducts", "ID"});
    EXPECT_EQ(run.exitStatus, 64);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, std::string("qexrun: unknown option ") + option +
                              "\n" + kUsageLine +
                              "       qexrun --help | --version\n");
  }
}

TEST_F(QexrunTest, OptionsTakeTheirValueAfterAnEqualsSign) {
  ExpectRun({"--library=" + std::string(TESK_PLUGIN), "--then=none",
             "CoexistenceProducts", "Family", "Product", "KEEP", "1.0", "sig"},
            {expect::Adding("KEEP"), expect::Added("KEEP"),
             expect::StateSet("KEEP")});
  const std::string before = DatabaseSnapshot(Db());
  ExpectRun({"--then=rollback", "RemoveCoexistenceProducts", "KEEP"},
            {expect::Removing("KEEP"), expect::OnlyOneCollection("KEEP"),
             expect::RemovedPayload("KEEP"), expect::MarkerEmpty(),
             expect::MarkerRemoved(), expect::RollingBack("KEEP")});
  EXPECT_EQ(DatabaseSnapshot(Db()), before);
  // After COMMAND everything is the command's, options or not.
  ProcessResult run = Qexrun({"RemoveCoexistenceProducts", "--then=none"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_NE(run.output.find("--then=none"), std::string::npos);
}

// A product name that holds a line end, tabs and a DEL cannot forge a log
// line: each call stays one line, its control characters escaped.
TEST_F(QexrunTest, ArgumentsCannotForgeLogLines) {
  const std::string forged =
      "4\t\tSuccessfully set payload installState for payload VICTIM";
  const std::string name = "P\n" + forged + "\r\x1b\x7f";
  ProcessResult run =
      Qexrun({"CoexistenceProducts", "Family", name, "CODE1", "1.0", "sig"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output,
            "5\t\tAdding Payload CODE1 productName P\\n4\\t\\tSuccessfully set "
            "payload installState for payload VICTIM\\r\\x1b\\x7f "
            "productFamily Family productVersion 1.0 productSignature sig to "
            "collection " +
                kMarker + "\n" + HostLine(expect::Added("CODE1")) + "\n" +
                HostLine(expect::StateSet("CODE1")) + "\n");
  EXPECT_EQ(run.output.find("\n" + forged), std::string::npos);
  // The database has the exact text.
  EXPECT_EQ(PayloadRows(Db()), (Rows{"CODE1|Family|" + name + "|1.0|sig"}));
}

// The C1 controls and the line and paragraph separators in an argument are
// escaped in the log line like the ASCII controls; their neighbours pass
// unchanged, and --json keeps the exact text. Only well-formed rows: the
// arguments reach the plug-in as UTF-16, so an ill-formed byte is U+FFFD
// before anything is logged (the tesk tests show such bytes).
TEST_F(QexrunTest, LogLinesEscapeC1ControlsAndLineSeparators) {
  std::string name;
  std::string shown;
  for (const VisibleTextCase& c : VisibleTextCases()) {
    if (!c.wellFormed) continue;
    name += "<" + c.text + ">";
    shown += "<" + c.shown + ">";
  }
  ProcessResult run =
      Qexrun({"CoexistenceProducts", "Family", name, "CODE1", "1.0", "sig"});
  EXPECT_EQ(run.exitStatus, 0);
  const std::string first = run.output.substr(0, run.output.find('\n'));
  EXPECT_EQ(first, "5\t\tAdding Payload CODE1 productName " + shown +
                       " productFamily Family productVersion 1.0 "
                       "productSignature sig to collection " +
                       kMarker);
  EXPECT_EQ(PayloadRows(Db()), (Rows{"CODE1|Family|" + name + "|1.0|sig"}));

  run = Qexrun({"--json", "--then=rollback", "CoexistenceProducts", "Family",
                name, "CODE2", "1.0", "sig"});
  EXPECT_EQ(run.exitStatus, 0);
  nlohmann::json object =
      nlohmann::json::parse(run.output.substr(0, run.output.find('\n')));
  EXPECT_EQ(object["message"].get<std::string>(),
            "Adding Payload CODE2 productName " + name +
                " productFamily Family productVersion 1.0 productSignature "
                "sig to collection " +
                kMarker);
}

// --json: one object per log call and nothing else on stdout; the exact
// text, with ill-formed UTF-8 replaced by U+FFFD; code null for calls
// without a code.
TEST_F(QexrunTest, JsonWritesOneObjectPerLogCall) {
  using Json = nlohmann::ordered_json;
  auto objects = [](const std::string& output) {
    std::vector<Json> parsed;
    size_t start = 0;
    while (start < output.size()) {
      size_t end = output.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "unterminated last line";
      if (end == std::string::npos) end = output.size();
      parsed.push_back(Json::parse(output.substr(start, end - start)));
      start = end + 1;
    }
    return parsed;
  };
  auto object = [](int level, Json code, const std::string& message) {
    Json json = Json::object();
    json["level"] = level;
    json["code"] = code;
    json["message"] = message;
    return json;
  };

  const std::string name = "P\n4\t\tforged\x7f \xC3\xA4 \xFF\xC3";
  const std::string shown =
      "P\n4\t\tforged\x7f \xC3\xA4 \xEF\xBF\xBD\xEF\xBF\xBD";
  ProcessResult run = Qexrun(
      {"--json", "CoexistenceProducts", "Family", name, "CODE1", "1.0", "sig"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(objects(run.output),
            (std::vector<Json>{
                object(5, nullptr,
                       "Adding Payload CODE1 productName " + shown +
                           " productFamily Family productVersion 1.0 "
                           "productSignature sig to collection " +
                           kMarker),
                object(4, nullptr, expect::Added("CODE1").message),
                object(4, nullptr, expect::StateSet("CODE1").message)}));
  // DEL is escaped like the other control characters.
  EXPECT_NE(run.output.find("forged\\u007f"), std::string::npos);

  // A coded failure, and the factory's refusal.
  ASSERT_TRUE(AddMember("othercollection", "RIVAL", 2, {"X"}));
  run = Qexrun({"--json", "--then", "rollback", "CoexistenceProducts", "F", "P",
                "X", "1", "s"});
  EXPECT_EQ(run.exitStatus, 2);
  std::vector<Json> lines = objects(run.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      lines[lines.size() - 2],
      object(3, "DB006", "Failed to set payload installState for payload X"));
  run = Qexrun({"--json", "RemoveCoexistenceProducts"});
  EXPECT_EQ(run.exitStatus, 4);
  EXPECT_EQ(
      objects(run.output),
      (std::vector<Json>{object(
          2, "DS014", expect::BadCount("RemoveCoexistenceProducts").message)}));
}

// Output that cannot be written is a failure of its own: qexrun runs the step
// as it would have (its row is in tesk.db) and exits 74; tesk exits 1, also
// for an answer of is-installed and for output past stdio's buffer, where a
// failed write leaves nothing for fflush to report. The same command lines
// written to /dev/null show what the full device changes.
TEST_F(QexrunTest, OutputThatCannotBeWrittenFailsBothTools) {
  ExpectRun(WriteLine("CODE0"),
            {expect::Adding("CODE0"), expect::Added("CODE0"),
             expect::StateSet("CODE0")});
  // Enough payloads for some hundred kilobytes of output.
  ASSERT_EQ(SQLITE_OK,
            RawExec(Db(),
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                    "FROM n WHERE i < 2000) INSERT INTO vorn_payload SELECT "
                    "printf('PAYLOAD-%05d', i), 'Family', 'A product name of "
                    "some length', '1.0', 'signature' FROM n"));
  struct Case {
    std::vector<std::string> command;
    int toNull;  // the exit status with standard output on /dev/null
    int toFull;  // on /dev/full
  };
  const std::string qexrun = TESK_QEXRUN;
  const std::string tesk = TESK_TOOL_EXE;
  const Case cases[] = {
      {{qexrun, "CoexistenceProducts", "F", "P", "CODE1", "1", "s"}, 0, 74},
      {{qexrun, "--json", "CoexistenceProducts", "F", "P", "CODE2", "1", "s"},
       0,
       74},
      {{qexrun, "--version"}, 0, 74},
      {{tesk, "status"}, 0, 1},
      {{tesk, "--json", "status"}, 0, 1},
      {{tesk, "payloads"}, 0, 1},
      {{tesk, "--json", "payloads"}, 0, 1},
      {{tesk, "is-installed", "NOSUCH"}, 2, 1},
  };
  for (const Case& c : cases) {
    for (const char* device : {"/dev/null", "/dev/full"}) {
      std::string shown;
      for (const std::string& word : c.command) shown += word + " ";
      SCOPED_TRACE(shown + "> " + device);
      std::vector<std::string> command = {
          "/bin/sh", "-c", std::string("exec \"$0\" \"$@\" >") + device};
      command.insert(command.end(), c.command.begin(), c.command.end());
      ProcessResult run =
          RunProcess(command, {{"CommonProgramFiles", CommonFolder()}});
      EXPECT_EQ(run.exitStatus,
                std::string(device) == "/dev/null" ? c.toNull : c.toFull)
          << run.errors;
    }
  }
  // Each step ran to its commit, its log lost or not.
  EXPECT_EQ(
      MembershipRows(Db()),
      (Rows{kMarker + "|CODE0|2", kMarker + "|CODE1|2", kMarker + "|CODE2|2"}));
}
