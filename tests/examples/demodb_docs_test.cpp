// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// demodb's database read by the tesk executable must show what the tesk
// examples of docs/TESK.md and of the README's tour show (natively: both are
// read from the source folder).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/examples/demodbfixture.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace {

// One "$ tesk ..." example of a document: the command line and the text shown
// under it.
struct DocExample {
  std::string command;
  std::string shown;
};

// The examples of a document, or of its section under `heading` when one is
// given: each indented line that starts with "$ tesk ", and the indented
// lines under it up to the next example or the end of the block (blank lines
// inside a block belong to it).
std::vector<DocExample> DocExamples(const char* path,
                                    const std::string& heading = "") {
  std::string section = ReadFileBytes(path);
  if (!heading.empty()) {
    size_t start = section.find("\n## " + heading + "\n");
    if (start == std::string::npos) return {};
    size_t end = section.find("\n## ", start + 1);
    section = section.substr(start, end - start);
  }

  std::vector<DocExample> examples;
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
  for (DocExample& example : examples) {
    while (example.shown.size() >= 2 &&
           example.shown.compare(example.shown.size() - 2, 2, "\n\n") == 0) {
      example.shown.pop_back();
    }
  }
  return examples;
}

// The text with every time of the output (2026-12-22T18:04:11Z) masked.
std::string MaskTimes(const std::string& text) {
  const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
  auto isTime = [&](size_t at) {
    if (at + shape.size() > text.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      char c = text[at + i];
      bool fits = shape[i] == 'd' ? c >= '0' && c <= '9' : c == shape[i];
      if (!fits) return false;
    }
    return true;
  };
  std::string masked;
  for (size_t at = 0; at < text.size();) {
    if (isTime(at)) {
      masked += "<time>";
      at += shape.size();
    } else {
      masked += text[at++];
    }
  }
  return masked;
}

// What the examples show, reproduced: demodb's database read by the tesk
// executable, which finds it as sessions do. Times are masked and the test's
// database path stands where the documents have /tmp/demo's.
void ExpectToolShowsExamples(
    const std::vector<DocExample>& examples,
    const std::vector<std::pair<std::string, std::string>>& environment,
    const std::string& db) {
  const std::string shownPath = "/tmp/demo/Tamrik/tesk/tesk.db";
  for (const DocExample& example : examples) {
    SCOPED_TRACE(example.command);
    std::string command = example.command;
    const std::string echoStatus = "; echo $?";
    bool showsStatus = command.size() > echoStatus.size() &&
                       command.compare(command.size() - echoStatus.size(),
                                       echoStatus.size(), echoStatus) == 0;
    if (showsStatus) command.resize(command.size() - echoStatus.size());

    // The documents' command lines have single blanks between words.
    std::vector<std::string> arguments;
    for (size_t at = 0; at <= command.size();) {
      size_t blank = command.find(' ', at);
      if (blank == std::string::npos) blank = command.size();
      arguments.push_back(command.substr(at, blank - at));
      at = blank + 1;
    }
    ASSERT_EQ("tesk", arguments[0]);
    arguments[0] = TESK_TOOL_EXE;
    ProcessResult tool = RunProcess(arguments, environment);

    std::string printed = tool.errors + tool.output;
    if (showsStatus) {
      printed += std::to_string(tool.exitStatus) + "\n";
    } else {
      EXPECT_EQ(0, tool.exitStatus);
    }
    for (size_t at = printed.find(db); at != std::string::npos;
         at = printed.find(db, at + shownPath.size())) {
      printed.replace(at, db.size(), shownPath);
    }
    EXPECT_EQ(MaskTimes(example.shown), MaskTimes(printed));
  }
}

TEST_F(DemoDbTest, ReproducesTheTeskManualsExamples) {
  ProcessResult run = Demodb();
  ASSERT_EQ(0, run.exitStatus) << run.errors;

  std::vector<DocExample> examples = DocExamples(TESK_MANUAL);
  // status, payloads, collections, collection, payloads --tsv, upgrades, two
  // of why, three of is-installed, verify and the JSON status at least.
  ASSERT_GE(examples.size(), 13u);
  ExpectToolShowsExamples(examples, Environment(), Db());
}

TEST_F(DemoDbTest, ReproducesTheReadmesTeskExamples) {
  ProcessResult run = Demodb();
  ASSERT_EQ(0, run.exitStatus) << run.errors;

  std::vector<DocExample> examples =
      DocExamples(TESK_README, "Inspecting the database: tesk");
  ASSERT_GE(examples.size(), 1u);
  ExpectToolShowsExamples(examples, Environment(), Db());
}

}  // namespace
