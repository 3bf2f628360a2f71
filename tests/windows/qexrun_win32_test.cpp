// qexrun.exe run as a separate process with RunProcess: the wide command line
// reaches the commands as the same UTF-8 text that was given, quotes,
// backslashes, spaces and non-ASCII characters included, and the output lines
// end in "\n" alone.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace {

// Takes the folder from the test executable's own path, so the tests find qexrun.exe whatever the
// current folder is: "C:\out\t.exe" gives "C:\out\" plus name. With no separator, find_last_of
// returns npos, npos + 1 wraps to 0, and name is returned alone.
std::string BesideThisTest(const std::string& name) {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::string self = ToUtf8(std::wstring(path, length));
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

}  // namespace

TEST(QexrunWin32, ArgumentsArriveAsGiven) {
  TestCommonFolder common;
  // The backslash at the end stands right before the closing quote that the spaces make necessary,
  // so it must be doubled on the command line or it would escape that quote.
  const std::string family = "C:\\a folder with space\\";
  const std::string name = "a \"quoted\" name \\\" and \xC3\xBC \xE5\x90\x8D";
  const std::string code = "{C0DE}\\\\";
  // The empty VERSION must survive as an argument of its own. If it were dropped, the factory
  // would count four arguments instead of five and refuse.
  ProcessResult result =
      RunProcess({BesideThisTest("qexrun.exe"), "--then", "rollback",
                  "CoexistenceProducts", family, name, code, "", "sig"},
                 {});
  ASSERT_EQ(0, result.exitStatus) << result.errors;
  EXPECT_EQ("", result.errors);
  // Level 5, an empty code between two tabs, then the message. The two blanks after productVersion
  // enclose the empty version. Only this first line is compared; later log lines are left open.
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
  // The command takes one argument and gets none. RunInvocation returns the factory's 4 unchanged,
  // after the refusal has gone through the logger to standard output.
  EXPECT_EQ(4, refused.exitStatus);
  EXPECT_EQ(
      "2\tDS014\tInstaller package might be corrupt. Re-download the "
      "installer and then try again (RemoveCoexistenceProducts - error: 4)\n",
      refused.output);

  // The command line is refused before a plug-in is loaded, so nothing is logged. The usage text
  // follows the message, hence the check of the beginning only.
  ProcessResult usage = RunProcess({BesideThisTest("qexrun.exe")}, {});
  EXPECT_EQ(64, usage.exitStatus);
  EXPECT_EQ("", usage.output);
  EXPECT_EQ(0u, usage.errors.find("qexrun: missing COMMAND\n"));

  ProcessResult missing =
      RunProcess({BesideThisTest("qexrun.exe"), "--library", "C:\\no\\such.dll",
                  "RemoveCoexistenceProducts", "x"},
                 {});
  EXPECT_EQ(1, missing.exitStatus);
  EXPECT_EQ(0u, missing.errors.find("qexrun: cannot load C:\\no\\such.dll"));
}

TEST(RunProcessWin32, PassesTheEnvironmentAndTheExitStatus) {
  ProcessResult result = RunProcess(
      {"cmd.exe", "/c", "echo [%TESK_PROBE%]& echo oops 1>&2& exit 7"},
      {{"TESK_PROBE", "a b=c"}});
  // The blank in "oops " is the one before 1>&2, which echo prints. The "\r\n" of cmd.exe shows
  // that RunProcess hands output over untranslated.
  EXPECT_EQ(7, result.exitStatus);
  EXPECT_EQ("[a b=c]\r\n", result.output);
  EXPECT_EQ("oops \r\n", result.errors);
  // A program that cannot be started is reported as exit status -1.
  EXPECT_EQ(-1, RunProcess({"C:\\no\\such-program.exe"}, {}).exitStatus);
}
