// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The syncs of one step on an existing tesk.db, counted from the system
// calls: the worker runs the command with the recorder preloaded
// (syscall_recorder.c), whose log names every fsync and fdatasync below the
// common folder. A step makes five, in this order: the journal as SQLite
// writes it, the folder once the journal is there, the journal once more
// with its header, tesk.db, and the folder after COMMIT has deleted the
// journal. The session closed after that commit syncs nothing again: a
// sixth sync is work done twice, one fewer a durability lost.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/recordedrun_posix.h"
#include "tests/reliability/reltest.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

// "syncfile NAME" or "syncdir NAME" for each sync in the recorder's log, by
// the last component of its path.
std::vector<std::string> Syncs(const std::string& log) {
  std::vector<std::string> syncs;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    std::string path;
    std::getline(fields, kind, '\t');
    std::getline(fields, path, '\t');
    if (kind != "syncfile" && kind != "syncdir") continue;
    syncs.push_back(kind + " " + path.substr(path.rfind('/') + 1));
  }
  return syncs;
}

}  // namespace

TEST(ReliabilitySyncCount, StepOnAnExistingFileMakesFiveSyncs) {
  const std::vector<std::string> expected = {
      "syncfile tesk.db-journal", "syncdir tesk", "syncfile tesk.db-journal",
      "syncfile tesk.db", "syncdir tesk"};
  for (const char* operation : {"write:NEW", "remove:OLD"}) {
    SCOPED_TRACE(operation);
    TestCommonFolder common;
    const std::string commonFolder = ResolvedCommonFolder(common);
    ASSERT_FALSE(commonFolder.empty());
    FormatLogger setup;
    ASSERT_EQ(0, RunWrite(setup, "OLD"));
    ASSERT_TRUE(FailureLines(setup.lines).empty());

    TestScratchFolder scratch;
    const std::string record = scratch.Path() + "/record";
    ProcessResult run = RunRecordedWorker(operation, commonFolder, record);
    ASSERT_EQ(0, run.exitStatus) << run.output << run.errors;
    for (const CommandTrace& trace : ParseWorkerOutput(run.output)) {
      ASSERT_EQ("done", trace.lastStep) << run.output;
      ASSERT_TRUE(FailureLines(trace.lines).empty()) << run.output;
    }
    EXPECT_EQ(expected, Syncs(ReadFileBytes(record)));
  }
}

}  // namespace reliability
