// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Installers killed (SIGKILL) while they run a command: after each kill the
// next session opens normally, the file passes SQLite's integrity check, and
// every payload is either fully recorded (its vorn_payload row and its
// membership at state 2) or not at all. A command killed before Commit
// began has left nothing; one that finished Commit is recorded; one killed
// during Commit may be either, never anything between.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "commands/marker.h"
#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/dbfixture.h"
#include "tests/support/process_posix.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

// What a command killed at a step has done to its payload.
enum class Effect { kNotApplied, kEither, kApplied };

// The worker prints "@STEP" before each step: a kill after "@commit" and
// before "@destroy" fell inside Commit.
Effect EffectOfKill(const std::string& lastStep) {
  if (lastStep == "construct" || lastStep == "execute") {
    return Effect::kNotApplied;
  }
  if (lastStep == "commit") return Effect::kEither;
  return Effect::kApplied;  // destroy, done
}

// Where in the engine cycle a kill after the step's line fell.
std::string StepLabel(const std::string& step) {
  if (step == "construct") return "the factory (session open, schema)";
  if (step == "execute") return "Execute";
  if (step == "commit") return "Commit";
  if (step == "destroy") return "destruction (session close)";
  return "the gap after the command";
}

// What must be true after a kill: the next session opens, the file is sound,
// and each payload of the model is in its expected state (an entry of
// kPartial in the model means "installed or absent, to be seen"). Ambiguous
// entries are settled to what the file holds.
void CheckAfterKill(const std::string& path,
                    std::map<std::string, PayloadState>& model,
                    const std::string& context) {
  SCOPED_TRACE(context);
  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false))
      << "the next session did not open";
  ASSERT_TESK_OK(TeskCloseSession(session));
  ASSERT_EQ("ok", IntegrityCheck(path));

  std::map<std::string, PayloadState> states;
  ASSERT_TRUE(GetPayloadStates(path, states));
  for (const auto& entry : states) {
    EXPECT_NE(PayloadState::kPartial, entry.second)
        << entry.first << " is half recorded";
    EXPECT_EQ(1u, model.count(entry.first))
        << entry.first << " was never written";
  }
  for (auto& entry : model) {
    auto found = states.find(entry.first);
    PayloadState actual =
        found == states.end() ? PayloadState::kAbsent : found->second;
    if (entry.second == PayloadState::kPartial) {
      entry.second = actual;  // killed during Commit: either is right
      continue;
    }
    EXPECT_EQ(PayloadStateName(entry.second),
              std::string(PayloadStateName(actual)))
        << entry.first;
  }

  // The marker collection exists exactly while it has members: the write
  // adds both in one transaction, and the last remove takes both.
  std::vector<Row> collection;
  ASSERT_TRUE(RawRows(path,
                      std::string("SELECT collectionID FROM vorn_collection "
                                  "WHERE collectionID = '") +
                          MarkerCollectionID + "'",
                      collection));
  bool anyMember = false;
  for (const auto& entry : states) {
    anyMember |= entry.second == PayloadState::kInstalled;
  }
  EXPECT_EQ(anyMember, !collection.empty());
}

// Applies one command's trace to the model.
void Apply(const CommandTrace& trace,
           std::map<std::string, PayloadState>& model) {
  PayloadState done =
      trace.kind == "write" ? PayloadState::kInstalled : PayloadState::kAbsent;
  PayloadState before =
      trace.kind == "write" ? PayloadState::kAbsent : PayloadState::kInstalled;
  switch (EffectOfKill(trace.lastStep)) {
    case Effect::kNotApplied:
      model[trace.id] = before;
      break;
    case Effect::kEither:
      model[trace.id] = PayloadState::kPartial;
      break;
    case Effect::kApplied:
      model[trace.id] = done;
      break;
  }
}

struct PauseCase {
  const char* kind;
  const char* step;
  PayloadState expected;  // the payload's state after the kill
};

void PrintTo(const PauseCase& c, std::ostream* os) {
  *os << c.kind << "_" << c.step;
}

const PauseCase kPauseCases[] = {
    {"write", "construct", PayloadState::kAbsent},
    {"write", "execute", PayloadState::kAbsent},
    {"write", "commit", PayloadState::kAbsent},  // executed, not committed
    {"write", "destroy", PayloadState::kInstalled},
    {"write", "done", PayloadState::kInstalled},
    {"remove", "construct", PayloadState::kInstalled},
    {"remove", "execute", PayloadState::kInstalled},
    {"remove", "commit", PayloadState::kInstalled},
    {"remove", "destroy", PayloadState::kAbsent},
    {"remove", "done", PayloadState::kAbsent},
};

class CrashAtStepTest : public ::testing::TestWithParam<PauseCase> {};

// The worker stops at the step and is killed there: before the factory,
// before Execute, between Execute and Commit (its transaction open, the
// rollback journal written), after Commit, after destruction.
TEST_P(CrashAtStepTest, KilledAtTheStepLeavesAllOrNothing) {
  const PauseCase& c = GetParam();
  TestCommonFolder common;
  TestScratchFolder outputs;
  const std::string path = common.DatabasePath();
  const std::string id = "paused";
  std::map<std::string, PayloadState> model;
  // A neighbour that every kill must leave alone.
  FormatLogger logger;
  ASSERT_EQ(0, RunWrite(logger, "neighbour"));
  model["neighbour"] = PayloadState::kInstalled;
  if (std::string(c.kind) == "remove") {
    ASSERT_EQ(0, RunWrite(logger, id));
    model[id] = PayloadState::kInstalled;
  }
  ASSERT_TRUE(FailureLines(logger.lines).empty());

  WorkerProcess worker;
  ASSERT_TRUE(StartWorker(
      TESK_REL_WORKER, {"--pause-at", c.step, std::string(c.kind) + ":" + id},
      outputs.Path() + "/worker", -1, worker));
  bool paused = WaitForOutputLine(worker, "@paused", 60);
  bool journal = PathExists(path + "-journal");
  KillWorker(worker);
  ASSERT_TRUE(paused) << "the worker did not reach " << c.step;
  if (std::string(c.step) == "commit") {
    EXPECT_TRUE(journal)
        << "no transaction was open between Execute and Commit";
  }
  std::vector<CommandTrace> traces =
      ParseWorkerOutput(ReadFileBytes(worker.outputPath));
  ASSERT_EQ(1u, traces.size());
  EXPECT_TRUE(FailureLines(traces[0].lines).empty());

  model[id] = c.expected;
  CheckAfterKill(path, model, std::string(c.kind) + " killed at " + c.step);
}

INSTANTIATE_TEST_SUITE_P(Reliability, CrashAtStepTest,
                         ::testing::ValuesIn(kPauseCases),
                         [](const ::testing::TestParamInfo<PauseCase>& info) {
                           return std::string(info.param.kind) + "_" +
                                  info.param.step;
                         });

// The first write on a file that an older library made (or a current one):
// the session brings the file to the current version, each version in a
// transaction of its own, before the write. A kill at any moment leaves the
// file at a whole version (the indexes exist exactly from version 3 on), the
// payload all or nothing, and the next session brings the file to 3.
struct FirstWriteCase {
  int fileVersion;  // the version of the file that the write finds
};

void PrintTo(const FirstWriteCase& c, std::ostream* os) {
  *os << "version " << c.fileVersion;
}

class FirstWriteCrashTest : public ::testing::TestWithParam<FirstWriteCase> {
 protected:
  // A file of the given version, written by a library that knows no more.
  static void MakeFile(const TestCommonFolder& common, int version) {
    std::vector<PcdStatementList> table(kTeskSchemaVersions,
                                        kTeskSchemaVersions + version);
    table.push_back(nullptr);
    PcdDatabase database(
        common.TeskFolder(), "tesk.db",
        TestOpenOptions(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        TestSchema::kChecked, table.data()));
    ASSERT_TESK_OK(database.openStatus());
  }
};

TEST_P(FirstWriteCrashTest, KilledDuringTheFirstWriteLeavesAWholeVersion) {
  const int from = GetParam().fileVersion;
  TestScratchFolder outputs;
  const char* seedText = std::getenv("TESK_CRASH_SEED");
  std::mt19937 random(seedText != nullptr
                          ? static_cast<uint32_t>(std::atoll(seedText))
                          : 20261222u + static_cast<uint32_t>(from));

  // How long an uninterrupted first write on such a file takes.
  double fullSeconds = 0;
  {
    TestCommonFolder calibration;
    MakeFile(calibration, from);
    WorkerProcess worker;
    double start = MonotonicSeconds();
    ASSERT_TRUE(StartWorker(TESK_REL_WORKER, {"write:first"},
                            outputs.Path() + "/calibrate", -1, worker));
    int status = -1;
    ASSERT_TRUE(WaitWorker(worker, 120, status));
    ASSERT_EQ(0, status);
    fullSeconds = MonotonicSeconds() - start;
  }

  std::map<std::string, int> versionsSeen;
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TestCommonFolder common;
    MakeFile(common, from);
    const std::string path = common.DatabasePath();
    long delay =
        static_cast<long>((random() % 1000) / 1000.0 * fullSeconds * 1e6);
    WorkerProcess worker;
    ASSERT_TRUE(StartWorker(TESK_REL_WORKER, {"write:first"},
                            outputs.Path() + "/run" + std::to_string(run), -1,
                            worker));
    SleepMicroseconds(delay);
    KillWorker(worker);

    // What the kill left, before any library opens the file again: a
    // read-write connection rolls back a hot journal, as the next installer's
    // would, without applying any version.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db,
                                         SQLITE_OPEN_READWRITE, nullptr));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "SELECT count(*) FROM sqlite_master",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    ASSERT_EQ("ok", IntegrityCheck(path));
    std::vector<Row> version;
    std::vector<Row> indexes;
    ASSERT_TRUE(RawRows(path,
                        "SELECT value FROM pcd_meta WHERE key = "
                        "'schema_version'",
                        version));
    ASSERT_TRUE(RawRows(path,
                        "SELECT count(*) FROM sqlite_master WHERE type = "
                        "'index' AND sql IS NOT NULL",
                        indexes));
    ASSERT_EQ(1u, version.size());
    const int left = std::atoi(version[0][0].c_str());
    ++versionsSeen[version[0][0]];
    EXPECT_LE(from, left);
    EXPECT_GE(3, left);
    EXPECT_EQ(Row{left >= 3 ? "3" : "0"}, indexes[0]);
    EXPECT_NE(PayloadState::kPartial, GetPayloadState(path, "first"));

    TeskSession* session = nullptr;
    ASSERT_TESK_OK(TeskOpenSession(&session, false));
    ASSERT_TESK_OK(TeskCloseSession(session));
    ASSERT_TRUE(RawRows(path,
                        "SELECT value FROM pcd_meta WHERE key = "
                        "'schema_version'",
                        version));
    EXPECT_EQ(std::vector<Row>{Row{"3"}}, version);
    EXPECT_EQ("ok", IntegrityCheck(path));
  }
  std::printf(
      "first write on a version-%d file killed 12 times; versions left:", from);
  for (const auto& entry : versionsSeen) {
    std::printf(" %s x%d", entry.first.c_str(), entry.second);
  }
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, FirstWriteCrashTest,
    ::testing::Values(FirstWriteCase{1}, FirstWriteCase{2}, FirstWriteCase{3}),
    [](const ::testing::TestParamInfo<FirstWriteCase>& info) {
      return "FromVersion" + std::to_string(info.param.fileVersion);
    });

// The operations of one worker: writes with a remove of every second payload
// after it, so that the marker collection fills and empties (and is created
// and removed again) while kills land.
std::vector<std::string> CrashOperations(int run) {
  std::vector<std::string> operations;
  for (int i = 0; i < 12; ++i) {
    std::string id = "c" + std::to_string(run) + "-" + std::to_string(i);
    operations.push_back("write:" + id);
    if (i % 2 == 1) {
      operations.push_back("remove:c" + std::to_string(run) + "-" +
                           std::to_string(i - 1));
    }
  }
  return operations;
}

int RunsFromEnvironment() {
  const char* value = std::getenv("TESK_CRASH_RUNS");
  int runs = value != nullptr ? std::atoi(value) : 0;
  return runs > 0 ? runs : 60;
}

// Kills at random moments of a worker that runs writes and removes one after
// another, on one machine whose file lives through every kill; every 10th run
// starts on a new machine, so kills also land while the folders, the file and
// the schema are created.
TEST(ReliabilityCrash, KilledAtRandomMomentsLeavesAllOrNothing) {
  const int runs = RunsFromEnvironment();
  const char* seedText = std::getenv("TESK_CRASH_SEED");
  const uint32_t seed = seedText != nullptr
                            ? static_cast<uint32_t>(std::atoll(seedText))
                            : 20261222u;
  TestScratchFolder outputs;

  // How long an uninterrupted worker takes, on a machine of its own: the
  // kills are spread over that time.
  double fullSeconds = 0;
  {
    TestCommonFolder calibration;
    WorkerProcess worker;
    double start = MonotonicSeconds();
    ASSERT_TRUE(StartWorker(TESK_REL_WORKER, CrashOperations(-1),
                            outputs.Path() + "/calibrate", -1, worker));
    int status = -1;
    ASSERT_TRUE(WaitWorker(worker, 120, status));
    ASSERT_EQ(0, status);
    fullSeconds = MonotonicSeconds() - start;
  }

  TestCommonFolder common;
  const std::string path = common.DatabasePath();
  std::mt19937 random(seed);
  std::map<std::string, PayloadState> model;
  std::map<std::string, int> killedDuring;
  int journals = 0, newMachines = 0, ambiguous = 0, ambiguousCommitted = 0;
  int killed = 0;
  for (int run = 0; run < runs; ++run) {
    // On a new machine the kill comes early, mostly in the first command,
    // which creates the folders, the file and the schema.
    bool newMachine = run % 10 == 0;
    double span = newMachine ? fullSeconds / 6 : fullSeconds * 1.1;
    if (newMachine) {
      ASSERT_TRUE(RemoveTree(common.TamrikFolder()));
      model.clear();
      ++newMachines;
    }
    long delay = static_cast<long>((random() % 1000) / 1000.0 * span * 1e6);
    WorkerProcess worker;
    std::string output = outputs.Path() + "/run" + std::to_string(run);
    ASSERT_TRUE(
        StartWorker(TESK_REL_WORKER, CrashOperations(run), output, -1, worker));
    SleepMicroseconds(delay);
    KillWorker(worker);
    journals += PathExists(path + "-journal");

    std::vector<CommandTrace> traces = ParseWorkerOutput(ReadFileBytes(output));
    std::string point = "before the first command";
    for (const CommandTrace& trace : traces) {
      EXPECT_TRUE(FailureLines(trace.lines).empty())
          << "run " << run << ": " << trace.kind << " " << trace.id
          << " failed without any contention";
      Apply(trace, model);
    }
    if (!traces.empty()) {
      const CommandTrace& last = traces.back();
      if (EffectOfKill(last.lastStep) == Effect::kEither) ++ambiguous;
      point = last.kind + " killed in " + StepLabel(last.lastStep);
    }
    ++killedDuring[point];
    ++killed;
    std::string inFlight = traces.empty() ? "" : traces.back().id;
    bool wasAmbiguous =
        !inFlight.empty() && model[inFlight] == PayloadState::kPartial;
    CheckAfterKill(path, model,
                   "run " + std::to_string(run) + " killed after " +
                       std::to_string(delay) + " us, " + point);
    if (HasFailure()) {
      std::printf("seed %u, run %d: the worker printed\n%s\n", seed, run,
                  ReadFileBytes(output).c_str());
      break;
    }
    if (wasAmbiguous) {
      PayloadState settled = model[inFlight];
      bool committed = traces.back().kind == "write"
                           ? settled == PayloadState::kInstalled
                           : settled == PayloadState::kAbsent;
      ambiguousCommitted += committed;
    }
  }

  std::printf(
      "crashes: %d kills (seed %u, an uninterrupted worker takes %.0f ms), "
      "%d on a new machine, %d left a rollback journal; killed during "
      "Commit %d times (%d of them had committed)\n",
      killed, seed, fullSeconds * 1000, newMachines, journals, ambiguous,
      ambiguousCommitted);
  for (const auto& entry : killedDuring) {
    std::printf("    %3d x %s\n", entry.second, entry.first.c_str());
  }
}

}  // namespace
}  // namespace reliability
