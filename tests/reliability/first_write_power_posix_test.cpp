// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Power cuts at every sync of the first write on a new machine, rebuilt from
// the system calls. The worker runs the write with the recorder preloaded
// (syscall_recorder.c), which logs every change below the common folder and
// copies each file's contents at each of its syncs. From that log the test
// builds each state that a power cut can leave: a file holds what it held
// at its last sync (nothing if it was never synced), and a name exists in a
// folder only as the folder's last sync saw it (the common folder's own
// entries before the run are on disk already). Every state must open as a
// sound database that the next installer writes to, and once the step has
// reported success the record must be in every one.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/reliability/recordedrun_posix.h"
#include "tests/reliability/reltest.h"
#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

struct RecordedEntry {
  std::string name;
  std::string inode;
  char kind = 'o';  // d folder, f file, o other
};

struct RecordedCall {
  std::vector<std::string> fields;     // the kind first
  std::vector<RecordedEntry> entries;  // of "root" and "syncdir"
  const std::string& Kind() const { return fields[0]; }
  bool IsSync() const { return Kind() == "syncfile" || Kind() == "syncdir"; }
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

std::vector<RecordedCall> ParseRecord(const std::string& text) {
  std::vector<RecordedCall> calls;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields = SplitTabs(line);
    if (fields.empty()) continue;
    if (fields[0] == "entry" && fields.size() == 4 && !calls.empty()) {
      calls.back().entries.push_back({fields[1], fields[2], fields[3][0]});
      continue;
    }
    RecordedCall call;
    call.fields = fields;
    calls.push_back(call);
  }
  return calls;
}

// What is on disk after a cut: each folder's entries as of its last sync and
// each file's contents (the name of its copy) as of its last sync, by inode.
struct DurableState {
  std::string rootInode;
  std::map<std::string, std::vector<RecordedEntry>> folders;
  std::map<std::string, std::string> contents;
};

// The state after the first `count` calls of the record.
DurableState StateAfter(const std::vector<RecordedCall>& calls, size_t count) {
  DurableState state;
  for (size_t i = 0; i < count; ++i) {
    const RecordedCall& call = calls[i];
    const std::string& kind = call.Kind();
    if (kind == "root" && call.fields.size() >= 3) {
      state.rootInode = call.fields[2];
      state.folders[call.fields[2]] = call.entries;
    } else if (kind == "syncdir" && call.fields.size() >= 3) {
      state.folders[call.fields[2]] = call.entries;
    } else if (kind == "syncfile" && call.fields.size() >= 4) {
      state.contents[call.fields[2]] = call.fields[3];
    } else if ((kind == "create" || kind == "mkdir") &&
               call.fields.size() >= 3) {
      // A new file or folder that got the inode of a removed one starts
      // empty: nothing of the old one's syncs is its own.
      state.contents.erase(call.fields[2]);
      state.folders.erase(call.fields[2]);
    }
  }
  return state;
}

// Builds the folder with inode `inode` at path, as the state has it.
bool BuildFolder(const DurableState& state, const std::string& inode,
                 const std::string& path, const std::string& copies,
                 int depth) {
  if (depth > 16) return false;
  auto folder = state.folders.find(inode);
  if (folder == state.folders.end()) return true;  // never synced: empty
  for (const RecordedEntry& entry : folder->second) {
    std::string child = path + "/" + entry.name;
    if (entry.kind == 'd') {
      if (::mkdir(child.c_str(), 0755) != 0 ||
          !BuildFolder(state, entry.inode, child, copies, depth + 1)) {
        return false;
      }
    } else if (entry.kind == 'f') {
      auto contents = state.contents.find(entry.inode);
      std::string bytes = contents == state.contents.end()
                              ? std::string()
                              : ReadFileBytes(copies + "." + contents->second);
      if (!WriteFileBytes(child, bytes)) return false;
    }
  }
  return true;
}

}  // namespace

TEST(ReliabilityFirstWritePowerCut, ConfirmedRecordSurvivesEveryCut) {
  TestCommonFolder common;
  const std::string commonFolder = ResolvedCommonFolder(common);
  ASSERT_FALSE(commonFolder.empty());
  TestScratchFolder scratch;
  const std::string record = scratch.Path() + "/record";
  ProcessResult run = RunRecordedWorker("write:FIRST", commonFolder, record);
  ASSERT_EQ(0, run.exitStatus) << run.output << run.errors;
  for (const CommandTrace& trace : ParseWorkerOutput(run.output)) {
    ASSERT_EQ("done", trace.lastStep) << run.output;
    ASSERT_TRUE(FailureLines(trace.lines).empty()) << run.output;
  }
  ASSERT_EQ(PayloadState::kInstalled,
            GetPayloadState(commonFolder + "/Tamrik/tesk/tesk.db", "FIRST"));

  std::vector<RecordedCall> calls = ParseRecord(ReadFileBytes(record));
  ASSERT_FALSE(calls.empty());
  ASSERT_EQ("root", calls[0].Kind());
  // The step has reported success once Commit has returned: the worker's
  // next line is the destruction of the command.
  size_t confirmed = calls.size();
  std::vector<size_t> cuts;  // a cut just before each sync, and at the end
  size_t folderSyncs = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].IsSync()) cuts.push_back(i);
    if (calls[i].Kind() == "syncdir") ++folderSyncs;
    if (confirmed == calls.size() && calls[i].Kind() == "out" &&
        calls[i].fields.size() >= 2 &&
        calls[i].fields[1].compare(0, 8, "@destroy") == 0) {
      confirmed = i;
    }
  }
  cuts.push_back(calls.size());
  ASSERT_LT(confirmed, calls.size()) << "no @destroy line in the record";
  ASSERT_GT(cuts.size(), 1u);

  size_t afterConfirmation = 0;
  for (size_t c = 0; c < cuts.size(); ++c) {
    const size_t end = cuts[c];
    SCOPED_TRACE("cut before call " + std::to_string(end) + " of " +
                 std::to_string(calls.size()));
    DurableState state = StateAfter(calls, end);
    const std::string stateFolder =
        scratch.Path() + "/state-" + std::to_string(c);
    ASSERT_EQ(0, ::mkdir(stateFolder.c_str(), 0755));
    ASSERT_TRUE(BuildFolder(state, state.rootInode, stateFolder, record, 0));
    const std::string path = stateFolder + "/Tamrik/tesk/tesk.db";
    const bool hasFile = IsExistingFile(path);
    const bool afterSuccess = end > confirmed;
    if (afterSuccess) {
      ++afterConfirmation;
      ASSERT_TRUE(hasFile) << "the confirmed record's file is gone";
    }
    // What the cut left has no schema yet, or holds the step whole or not
    // at all, once a read-write connection has rolled a hot journal back as
    // the next installer's would.
    if (hasFile) {
      ASSERT_EQ(SQLITE_OK, RawExec(path, "SELECT count(*) FROM sqlite_master"));
      EXPECT_EQ("ok", IntegrityCheck(path));
      std::vector<Row> tables;
      ASSERT_TRUE(RawRows(path,
                          "SELECT name FROM sqlite_master WHERE name = "
                          "'vorn_payload'",
                          tables));
      PayloadState payload = tables.empty() ? PayloadState::kAbsent
                                            : GetPayloadState(path, "FIRST");
      if (afterSuccess) {
        EXPECT_EQ(PayloadState::kInstalled, payload)
            << PayloadStateName(payload);
      } else {
        EXPECT_NE(PayloadState::kPartial, payload);
      }
    }
    // And the next installer's write works on it.
    ProcessResult next = RunProcess({TESK_REL_WORKER, "write:NEXT"},
                                    {{"CommonProgramFiles", stateFolder}});
    ASSERT_EQ(0, next.exitStatus) << next.output << next.errors;
    for (const CommandTrace& trace : ParseWorkerOutput(next.output)) {
      EXPECT_TRUE(FailureLines(trace.lines).empty()) << next.output;
    }
    EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "NEXT"));
    if (afterSuccess) {
      EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "FIRST"));
    }
  }
  EXPECT_GE(afterConfirmation, 1u);
  // The record holds the folder syncs that make the new folders' entries
  // durable: the common folder's and Tamrik's at least.
  EXPECT_GE(folderSyncs, 2u);
  std::cout << "[ recorded ] " << calls.size() << " calls, " << cuts.size() - 1
            << " syncs (" << folderSyncs << " of folders), "
            << afterConfirmation << " cuts after the step reported success\n";
}

}  // namespace reliability
