// demodb, the example host: run as a process of its own in the test's common
// folder, it must leave exactly the sample that the README's tesk examples
// show, and refuse to write into a place that has a database already.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/support/dbfixture.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace {

using Rows = std::vector<std::string>;

const std::string kMarker = "ecfdecfdecfdecfdecfdecfdecfdecf";
const std::string kMarkerPayload = "{ECFDECFD-ECFD-ECFD-ECFD-ECFDECFDECFD}";
const std::string kSuite = "tamrik-tools-suite";
const std::string kSuitePayload = "{44444444-4444-4444-8444-444444444444}";
const std::string kWriter = "{6F1C2A10-4B7E-4C55-9D2A-1E0B7C3D9A01}";
const std::string kSheets = "{A2B9F3C4-5D6E-4F70-8192-A3B4C5D6E7F8}";
const std::string kViewer1 = "{11111111-1111-4111-8111-111111111111}";
const std::string kViewer2 = "{22222222-2222-4222-8222-222222222222}";
const std::string kClone = "{33333333-3333-4333-8333-333333333333}";

class DemoDbTest : public ::testing::Test {
 protected:
  // The environment of the processes: the test's common folder.
  std::vector<std::pair<std::string, std::string>> Environment() const {
    std::string commonFolder;
    EXPECT_TRUE(GetParentFolder(common.TamrikFolder(), commonFolder));
    return {{"CommonProgramFiles", commonFolder}};
  }
  ProcessResult Demodb() { return RunProcess({TESK_DEMODB}, Environment()); }
  std::string Db() const { return common.DatabasePath(); }

  TestCommonFolder common;
};

TEST_F(DemoDbTest, WritesTheSampleRowByRow) {
  ProcessResult run = Demodb();
  ASSERT_EQ(0, run.exitStatus) << run.output << run.errors;
  EXPECT_EQ("", run.errors);
  // Every line of the plug-in's log is an outcome or an opening line.
  EXPECT_EQ(std::string::npos, run.output.find("\tDB0")) << run.output;

  EXPECT_EQ(CollectionRows(Db()), (Rows{kMarker + "|" + kMarkerPayload,
                                        kSuite + "|" + kSuitePayload}));
  // The removed payload has left no row.
  EXPECT_EQ(
      PayloadRows(Db()),
      (Rows{kViewer1 + "|Tamrik Tools|Tamrik Viewer|1.0|sig-viewer-1",
            kViewer2 + "|Tamrik Tools|Tamrik Viewer|2.0|sig-viewer-2",
            kClone + "|Other Vendor|Writer Clone|3.1|sig-clone-3",
            kWriter + "|Tamrik Office|Tamrik Writer|12.0.1|sig-writer-12",
            kSheets + "|Tamrik Office|Tamrik Sheets|12.0.1|sig-sheets-12"}));
  EXPECT_EQ(
      MembershipRows(Db()),
      (Rows{kMarker + "|" + kWriter + "|2", kMarker + "|" + kSheets + "|2",
            kSuite + "|" + kViewer1 + "|2", kSuite + "|" + kViewer2 + "|2",
            kSuite + "|" + kClone + "|0"}));
  EXPECT_EQ(
      QueryRows(Db(),
                "SELECT payloadID, payloadIDb, constraintType FROM "
                "vorn_payload_constraint ORDER BY payloadID"),
      (Rows{kViewer2 + "|" + kViewer1 + "|1", kClone + "|" + kWriter + "|0"}));
  EXPECT_EQ(QueryRows(Db(), "SELECT * FROM upgraded_payloads"),
            (Rows{kViewer1 + "|" + kViewer2}));
  EXPECT_TRUE(QueryRows(Db(), "SELECT * FROM payload_data").empty());
  EXPECT_TRUE(QueryRows(Db(), "SELECT * FROM collection_data").empty());
}

TEST_F(DemoDbTest, RefusesAPlaceThatHasADatabase) {
  ProcessResult first = Demodb();
  ASSERT_EQ(0, first.exitStatus) << first.errors;
  std::string before = DatabaseSnapshot(Db());

  ProcessResult second = Demodb();
  EXPECT_EQ(1, second.exitStatus);
  EXPECT_EQ("", second.output);
  EXPECT_NE(std::string::npos, second.errors.find("exists already"))
      << second.errors;
  EXPECT_EQ(before, DatabaseSnapshot(Db()));
}

#ifdef TESK_README

// One "$ tesk ..." example of the README: the command line and the text shown
// under it.
struct ReadmeExample {
  std::string command;
  std::string shown;
};

// The examples of the README's section on tesk: each indented line that
// starts with "$ tesk ", and the indented lines under it up to the next
// example or the end of the block (blank lines inside a block belong to it).
std::vector<ReadmeExample> ReadmeExamples() {
  std::string readme = ReadFileBytes(TESK_README);
  size_t start = readme.find("\n## Inspecting the database: tesk\n");
  size_t end = readme.find("\n## ", start + 1);
  if (start == std::string::npos) return {};
  std::string section = readme.substr(start, end - start);

  std::vector<ReadmeExample> examples;
  bool inExample = false;
  size_t position = 0;
  while (position < section.size()) {
    size_t lineEnd = section.find('\n', position);
    if (lineEnd == std::string::npos) lineEnd = section.size();
    std::string line = section.substr(position, lineEnd - position);
    position = lineEnd + 1;
    if (line.compare(0, 11, "    $ tesk ") == 0) {
      examples.push_back({line.substr(6), ""});
      inExample = true;
    } else if (inExample && line.compare(0, 4, "    ") == 0) {
      examples.back().shown += line.substr(4) + "\n";
    } else if (inExample && line.empty()) {
      examples.back().shown += "\n";
    } else {
      inExample = false;
    }
  }
  // Blank lines between a block and the prose after it are not shown text.
  for (ReadmeExample& example : examples) {
    while (example.shown.size() >= 2 &&
           example.shown.compare(example.shown.size() - 2, 2, "\n\n") == 0) {
      example.shown.pop_back();
    }
  }
  return examples;
}

// The text with every time of the output masked.
std::string MaskTimes(const std::string& text) {
  static const std::regex time(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}"
      ":[0-9]{2}Z");
  return std::regex_replace(text, time, "<time>");
}

// What the README's examples show, reproduced: demodb's database read by the
// tesk executable, which finds it as sessions do. Times are masked and the
// test's database path stands where the README has /tmp/demo's.
TEST_F(DemoDbTest, ReproducesTheReadmesTeskExamples) {
  ProcessResult run = Demodb();
  ASSERT_EQ(0, run.exitStatus) << run.errors;

  std::vector<ReadmeExample> examples = ReadmeExamples();
  // status, payloads, collections, collection, upgrades, two of why, and the
  // JSON status at least.
  ASSERT_GE(examples.size(), 8u);
  const std::string shownPath = "/tmp/demo/Tamrik/tesk/tesk.db";
  for (const ReadmeExample& example : examples) {
    SCOPED_TRACE(example.command);
    std::string command = example.command;
    const std::string echoStatus = "; echo $?";
    bool showsStatus = command.size() > echoStatus.size() &&
                       command.compare(command.size() - echoStatus.size(),
                                       echoStatus.size(), echoStatus) == 0;
    if (showsStatus) command.resize(command.size() - echoStatus.size());

    std::vector<std::string> arguments;
    std::regex word("[^ ]+");
    for (std::sregex_iterator it(command.begin(), command.end(), word), last;
         it != last; ++it) {
      arguments.push_back(it->str());
    }
    ASSERT_EQ("tesk", arguments[0]);
    arguments[0] = TESK_TOOL_EXE;
    ProcessResult tool = RunProcess(arguments, Environment());

    std::string printed = tool.errors + tool.output;
    if (showsStatus) {
      printed += std::to_string(tool.exitStatus) + "\n";
    } else {
      EXPECT_EQ(0, tool.exitStatus);
    }
    for (size_t at = printed.find(Db()); at != std::string::npos;
         at = printed.find(Db(), at + shownPath.size())) {
      printed.replace(at, Db().size(), shownPath);
    }
    EXPECT_EQ(MaskTimes(example.shown), MaskTimes(printed));
  }
}

#endif  // TESK_README

}  // namespace
