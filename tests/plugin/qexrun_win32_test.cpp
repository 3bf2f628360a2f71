// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// qexrun.exe run as a separate process with RunProcess: the wide command line
// reaches the commands as the same UTF-8 text that was given, quotes,
// backslashes, spaces and non-ASCII characters included, and the output lines
// end in "\n" alone; the exit statuses, --help, --version (against the
// DLL's version resource), --json and the escaped text lines.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/dbfixture.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace {

std::string BesideThisTest(const std::string& name) {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string self = ToUtf8(std::wstring(path, length));
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

}  // namespace

TEST(QexrunWin32, ArgumentsArriveAsGiven) {
  TestCommonFolder common;
  const std::string family = "C:\\a folder with space\\";
  const std::string name = "a \"quoted\" name \\\" and \xC3\xBC \xE5\x90\x8D";
  const std::string code = "{C0DE}\\\\";
  ProcessResult result =
      RunProcess({BesideThisTest("qexrun.exe"), "--then", "rollback",
                  "CoexistenceProducts", family, name, code, "", "sig"},
                 {});
  ASSERT_EQ(0, result.exitStatus) << result.errors;
  EXPECT_EQ("", result.errors);
  const std::string opening = "5\t\tAdding Payload " + code + " productName " +
                              name + " productFamily " + family +
                              " productVersion  productSignature sig to "
                              "collection ecfdecfdecfdecfdecfdecfdecfdecf\n";
  EXPECT_EQ(opening, result.output.substr(0, opening.size()));
  EXPECT_EQ(std::string::npos, result.output.find('\r'));
}

TEST(QexrunWin32, ExitStatusesAreTheFactorysAndTheTools) {
  TestCommonFolder common;
  ProcessResult refused = RunProcess(
      {BesideThisTest("qexrun.exe"), "RemoveCoexistenceProducts"}, {});
  EXPECT_EQ(4, refused.exitStatus);
  EXPECT_EQ(
      "2\tDS014\tInstaller package might be corrupt. Re-download the "
      "installer and then try again (RemoveCoexistenceProducts - error: 4)\n",
      refused.output);

  ProcessResult usage = RunProcess({BesideThisTest("qexrun.exe")}, {});
  EXPECT_EQ(64, usage.exitStatus);
  EXPECT_EQ("", usage.output);
  EXPECT_EQ(0u, usage.errors.find("qexrun: missing COMMAND\n"));

  // The system's message follows the error number, on the same line.
  ProcessResult missing =
      RunProcess({BesideThisTest("qexrun.exe"), "--library", "C:\\no\\such.dll",
                  "RemoveCoexistenceProducts", "x"},
                 {});
  EXPECT_EQ(1, missing.exitStatus);
  const std::string prefix = "qexrun: cannot load C:\\no\\such.dll: error ";
  ASSERT_EQ(0u, missing.errors.find(prefix)) << missing.errors;
  size_t number = prefix.size();
  size_t colon = missing.errors.find(": ", number);
  ASSERT_NE(std::string::npos, colon) << missing.errors;
  EXPECT_NE(std::string::npos, missing.errors.substr(number, colon - number)
                                   .find_first_of("0123456789"));
  EXPECT_EQ(std::string::npos, missing.errors.substr(number, colon - number)
                                   .find_first_not_of("0123456789"));
  const std::string message = missing.errors.substr(colon + 2);
  EXPECT_GT(message.size(), 1u) << missing.errors;
  EXPECT_EQ(message.size() - 1, message.find('\n')) << missing.errors;
  EXPECT_EQ(std::string::npos, message.find('\r'));

  // The command ran and logged a failure: a file where the Tamrik folder
  // belongs leaves it without a session.
  ASSERT_TRUE(WriteFileBytes(common.TamrikFolder(), "x"));
  ProcessResult failed = RunProcess(
      {BesideThisTest("qexrun.exe"), "RemoveCoexistenceProducts", "x"}, {});
  EXPECT_EQ(2, failed.exitStatus);
  EXPECT_NE(std::string::npos, failed.output.find("\n3\tDB007\t"))
      << failed.output;  EXPECT_EQ("", failed.errors);
}

TEST(QexrunWin32, HelpAndVersion) {
  ProcessResult help = RunProcess({BesideThisTest("qexrun.exe"), "--help"}, {});
  EXPECT_EQ(0, help.exitStatus);
  EXPECT_EQ("", help.errors);
  EXPECT_EQ(0u, help.output.find("usage: qexrun [--library PATH]"));
  EXPECT_NE(std::string::npos, help.output.find("Exit status:"));

  // The version is the one in the DLL's version resource.
  std::wstring dll = ToUtf16(BesideThisTest("QEXCmdTesk.dll"));
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &handle);
  ASSERT_NE(0u, size);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\",
                             reinterpret_cast<void**>(&fixed), &length));
  const std::string version =
      std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
      std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
      std::to_string(HIWORD(fixed->dwFileVersionLS));
  ProcessResult shown =
      RunProcess({BesideThisTest("qexrun.exe"), "--version"}, {});
  EXPECT_EQ(0, shown.exitStatus);
  EXPECT_EQ("QEXCmdTesk " + version + "\nSQLite " + sqlite3_libversion() + "\n",
            shown.output);
}

// A name holding a line end and tabs stays inside its line; --json carries
// the exact text.
TEST(QexrunWin32, LogLinesCannotBeForged) {
  TestCommonFolder common;
  const std::string name = "P\n4\t\tforged";
  ProcessResult text =
      RunProcess({BesideThisTest("qexrun.exe"), "--then", "rollback",
                  "CoexistenceProducts", "F", name, "ID", "1", "s"},
                 {});
  EXPECT_EQ(0, text.exitStatus) << text.errors;
  EXPECT_EQ(0u, text.output.find("5\t\tAdding Payload ID productName "
                                 "P\\n4\\t\\tforged productFamily F "))
      << text.output;
  EXPECT_EQ(std::string::npos, text.output.find("\n4\t\tforged"));

  ProcessResult json =
      RunProcess({BesideThisTest("qexrun.exe"), "--json", "--then", "rollback",
                  "CoexistenceProducts", "F", name, "ID", "1", "s"},
                 {});
  EXPECT_EQ(0, json.exitStatus) << json.errors;
  size_t end = json.output.find('\n');
  ASSERT_NE(std::string::npos, end);
  nlohmann::ordered_json first =
      nlohmann::ordered_json::parse(json.output.substr(0, end));
  EXPECT_EQ(5, first["level"]);
  EXPECT_TRUE(first["code"].is_null());
  EXPECT_EQ("Adding Payload ID productName " + name +
                " productFamily F productVersion 1 productSignature s to "
                "collection ecfdecfdecfdecfdecfdecfdecfdecf",
            first["message"]);
}

TEST(RunProcessWin32, PassesTheEnvironmentAndTheExitStatus) {
  ProcessResult result = RunProcess(
      {"cmd.exe", "/c", "echo [%TESK_PROBE%]& echo oops 1>&2& exit 7"},
      {{"TESK_PROBE", "a b=c"}});
  EXPECT_EQ(7, result.exitStatus);
  EXPECT_EQ("[a b=c]\r\n", result.output);
  EXPECT_EQ("oops \r\n", result.errors);
  EXPECT_EQ(-1, RunProcess({"C:\\no\\such-program.exe"}, {}).exitStatus);
}

// --then none: the commit at destruction waits for a reader that holds
// tesk.db past the busy timeout and fails; the command logs the DB006 line of
// its Commit, qexrun.exe exits 2, and nothing of the step is recorded.
TEST(QexrunWin32, DestructionWhoseCommitFailsLogsDB006) {
  TestCommonFolder common;
  const std::string qexrun = BesideThisTest("qexrun.exe");
  ProcessResult first = RunProcess(
      {qexrun, "CoexistenceProducts", "F", "P", "KEEP", "1.0", "sig"}, {});
  ASSERT_EQ(0, first.exitStatus) << first.output << first.errors;
  OtherConnection reader(common.DatabasePath(),
                         "BEGIN; SELECT count(*) FROM vorn_payload;");
  ASSERT_TRUE(reader.Ok());
  ProcessResult run =
      RunProcess({qexrun, "--then", "none", "CoexistenceProducts", "F", "P",
                  "CODE1", "1.0", "sig"},
                 {});
  reader.End();
  EXPECT_EQ(2, run.exitStatus) << run.output << run.errors;
  const std::string last =
      "3\tDB006\tFailed to commit payload CODE1 to collection "
      "ecfdecfdecfdecfdecfdecfdecfdecf\n";
  ASSERT_GE(run.output.size(), last.size()) << run.output;
  EXPECT_EQ(last, run.output.substr(run.output.size() - last.size()));
  EXPECT_EQ(std::vector<std::string>{"KEEP|F|P|1.0|sig"},
            PayloadRows(common.DatabasePath()));
}
