// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Benchmarks of the two commands' engine cycles and of the library's session
// and install-state operations, each against its SQLite floor (floor.h), on
// databases of 0 to 100,000 payloads.
//
// Every iteration runs the library's side and the floor's side once, in
// alternating order, each on the same database state; the reported time is
// the library's, and the counters give the floor's time, the ratio of the two,
// the syncs, the allocations and the peak heap of each side. Before timing, a
// case traces both sides once and refuses to run unless they issued the same
// statements and syncs in the same order and both reached the expected
// outcome.
//
// Own flag: --tesk_markdown=FILE writes the results as a Markdown table.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/benchenv.h"
#include "bench/floor.h"
#include "bench/hooks.h"
#include "commands/marker.h"
#include "engine/qexengine.h"
#include "teskdb/teskdb.h"

namespace {

const int kDatabaseSizes[] = {0, 1000, 10000, 100000};
// The size beyond kDatabaseSizes at which the three cases that grew with the
// database run too: the write and remove cycles and the install state with
// 10 constraints. Building it takes a while, so a CI run leaves it out by its
// filter (it selects the smallest size only).
constexpr int kLargestDatabase = 1000000;
constexpr int kLargestDatabaseConstraints = 10;
const int kConstraintCounts[] = {0, 10, 100};
const int kQueryCounts[] = {1, 10, 100, 1000, 10000};
// The database on which the arena cases run their queries.
constexpr int kArenaPayloads = 1000;

// Counts the lines, and the failed database steps (level 3), that a command
// logs; formats nothing.
class CountingLogger : public LogAppender {
 public:
  void LogText(int level, const std::string&) override { Count(level); }
  void Log(int level, const char*, ...) override { Count(level); }
  void LogWithCode(int level, const char*, const char*, ...) override {
    Count(level);
  }
  void Reset() { lines = failures = 0; }
  int lines = 0;
  int failures = 0;

 private:
  void Count(int level) {
    ++lines;
    if (level <= 3) ++failures;
  }
};

// One engine cycle: the factory, Execute, Commit, destruction.
void RunCommand(unsigned index, const std::vector<QEXString>& arguments,
                CountingLogger& logger) {
  std::vector<QEXCommand*> commands;
  if (GetCommandObject(index, arguments, logger, nullptr, commands) != 0) {
    ++logger.failures;
    return;
  }
  for (QEXCommand* command : commands) {
    command->Execute();
    command->Commit();
    delete command;
  }
}

// ---------------------------------------------------------------------------
// Tracing: the statements and syncs of one run, with the time at which each
// began or ended, for the comparison of the two sides and the profile.

struct TraceEvent {
  std::string text;  // the statement, "-- " and a trigger's step, or <sync>
  int64_t at;  // nanoseconds, steady clock: a statement's start, a sync's end
  int64_t syncNanoseconds;
};

std::vector<TraceEvent>* recording = nullptr;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Masks the runs of nine or more digits (timestamps differ between two runs).
std::string Normalize(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0';) {
    const char* q = p;
    while (*q >= '0' && *q <= '9') ++q;
    if (q - p >= 9) {
      out += '#';
      p = q;
    } else if (q > p) {
      out.append(p, q);
      p = q;
    } else {
      out += *p++;
    }
  }
  return out;
}

int TraceStatement(unsigned type, void*, void*, void* text) {
  if (type == SQLITE_TRACE_STMT && recording != nullptr) {
    recording->push_back({Normalize(static_cast<const char*>(text)), Now(), 0});
  }
  return 0;
}

int InstallTrace(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, TraceStatement, nullptr);
  return SQLITE_OK;
}

// The auto-extension entry point, in the type that SQLite asks for.
void (*TraceEntryPoint())(void) {
  return reinterpret_cast<void (*)(void)>(
      reinterpret_cast<void*>(InstallTrace));
}

void RecordSync(void*, int64_t nanoseconds) {
  if (recording != nullptr) {
    recording->push_back({"<sync>", Now(), nanoseconds});
  }
}

// A statement's shape: literals as ? and numbers as #, shortened.
std::string Shape(const std::string& statement) {
  std::string out;
  for (size_t i = 0; i < statement.size(); ++i) {
    char c = statement[i];
    if (c == '\'') {
      // A quoted text, its doubled quotes included.
      for (++i; i < statement.size(); ++i) {
        if (statement[i] == '\'') {
          if (i + 1 < statement.size() && statement[i + 1] == '\'') {
            ++i;
          } else {
            break;
          }
        }
      }
      out += '?';
    } else if (c >= '0' && c <= '9') {
      while (i + 1 < statement.size() && statement[i + 1] >= '0' &&
             statement[i + 1] <= '9') {
        ++i;
      }
      out += '#';
    } else {
      out += c;
    }
  }
  return out.size() <= 100 ? out : out.substr(0, 97) + "...";
}

// Where the time of one traced run went: the share of the syncs, then the
// two statement shapes that took most. A statement's time runs from its start
// to the next statement's, its triggers' steps and the library's work on its
// rows included, its syncs excluded.
std::string Profile(const std::vector<TraceEvent>& events, int64_t start,
                    int64_t end) {
  std::map<std::string, int64_t> spent;
  int64_t syncs = 0;
  std::string current = "(before the first statement)";
  int64_t since = start;
  for (const TraceEvent& event : events) {
    if (event.text == "<sync>") {
      syncs += event.syncNanoseconds;
      spent[current] -= event.syncNanoseconds;
      continue;
    }
    if (event.text.compare(0, 3, "-- ") == 0) continue;
    spent[current] += event.at - since;
    since = event.at;
    current = Shape(event.text);
  }
  spent[current] += end - since;
  std::vector<std::pair<int64_t, std::string>> ranked;
  for (const auto& entry : spent) ranked.push_back({entry.second, entry.first});
  std::sort(ranked.rbegin(), ranked.rend());
  double total = static_cast<double>(std::max<int64_t>(end - start, 1));
  char text[64];
  std::snprintf(text, sizeof text, "fsync %.0f%%", 100.0 * syncs / total);
  std::string profile = text;
  for (size_t i = 0; i < ranked.size() && i < 2; ++i) {
    std::snprintf(text, sizeof text, "; %.0f%% ",
                  100.0 * ranked[i].first / total);
    profile += text + ranked[i].second;
  }
  return profile;
}

// ---------------------------------------------------------------------------
// Measuring.

// One side of a case: before and after are untimed.
struct BenchSide {
  std::function<void()> before;
  std::function<void()> run;
  std::function<void()> after;
};

struct BenchCase {
  BenchSide ours;
  BenchSide floor;
  // Checked after each side's traced run: empty when that side reached the
  // expected outcome, else what went wrong.
  std::function<std::string(bool floorSide)> outcome;
};

struct Sample {
  double seconds = 0;
  int64_t syncs = 0;
  int64_t syncNanoseconds = 0;
  int64_t peak = 0;  // the heap's highest growth during the run
  int64_t held = 0;  // the heap's growth from the start to the end of the run
  int64_t allocations = 0;
};

Sample Measure(const BenchSide& side) {
  if (side.before) side.before();
  TeskBenchResetPeak();
  TeskBenchCounters start = TeskBenchReadCounters();
  auto t0 = std::chrono::steady_clock::now();
  side.run();
  auto t1 = std::chrono::steady_clock::now();
  TeskBenchCounters end = TeskBenchReadCounters();
  if (side.after) side.after();
  Sample sample;
  sample.seconds = std::chrono::duration<double>(t1 - t0).count();
  sample.syncs = end.syncs - start.syncs;
  sample.syncNanoseconds = end.syncNanoseconds - start.syncNanoseconds;
  sample.peak = end.heapPeak - start.heapInUse;
  sample.held = end.heapInUse - start.heapInUse;
  sample.allocations = end.allocations - start.allocations;
  return sample;
}

// Runs one side with tracing; stores the run's start and end.
void Trace(const BenchSide& side, std::vector<TraceEvent>& events,
           int64_t& start, int64_t& end) {
  if (side.before) side.before();
  recording = &events;
  TeskBenchSetSyncObserver(RecordSync, nullptr);
  start = Now();
  side.run();
  end = Now();
  TeskBenchSetSyncObserver(nullptr, nullptr);
  recording = nullptr;
  if (side.after) side.after();
}

std::string Shorten(const std::string& text) {
  return text.size() <= 160 ? text : text.substr(0, 157) + "...";
}

// Runs both sides once with tracing: empty when they did the same, else what
// differs. Stores the profile of the library's run in *profile.
std::string Verify(const BenchCase& c, std::string* profile) {
  sqlite3_auto_extension(TraceEntryPoint());
  std::vector<TraceEvent> ours;
  std::vector<TraceEvent> floor;
  int64_t start = 0;
  int64_t end = 0;
  int64_t floorStart = 0;
  int64_t floorEnd = 0;
  std::string problem;
  Trace(c.ours, ours, start, end);
  if (c.outcome) problem = c.outcome(false);
  if (problem.empty()) {
    Trace(c.floor, floor, floorStart, floorEnd);
    if (c.outcome) problem = c.outcome(true);
    if (!problem.empty()) problem = "floor: " + problem;
  }
  sqlite3_cancel_auto_extension(TraceEntryPoint());
  if (!problem.empty()) return problem;
  if (ours.empty()) return "nothing was traced";
  size_t common = std::min(ours.size(), floor.size());
  for (size_t i = 0; i < common; ++i) {
    if (ours[i].text != floor[i].text) {
      return "event " + std::to_string(i) + " differs: library \"" +
             Shorten(ours[i].text) + "\", floor \"" + Shorten(floor[i].text) +
             "\"";
    }
  }
  if (ours.size() != floor.size()) {
    return "the library ran " + std::to_string(ours.size()) +
           " statements and syncs, the floor " + std::to_string(floor.size());
  }
  *profile = Profile(ours, start, end);
  return "";
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void ReportSamples(benchmark::State& state, const std::vector<Sample>& ours,
                   const std::vector<Sample>& floor) {
  if (ours.empty()) return;
  double n = static_cast<double>(ours.size());
  auto total = [](const std::vector<Sample>& samples, auto field) {
    double sum = 0;
    for (const Sample& s : samples) sum += static_cast<double>(s.*field);
    return sum;
  };
  auto largest = [](const std::vector<Sample>& samples, auto field) {
    double most = 0;
    for (const Sample& s : samples) {
      most = std::max(most, static_cast<double>(s.*field));
    }
    return most;
  };
  auto seconds = [](const std::vector<Sample>& samples) {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(s.seconds);
    return values;
  };
  double oursTime = total(ours, &Sample::seconds);
  double floorTime = total(floor, &Sample::seconds);
  state.counters["floor_ms"] = floorTime / n * 1e3;
  state.counters["ratio"] = floorTime > 0 ? oursTime / floorTime : 0;
  double floorMedian = Median(seconds(floor));
  state.counters["ratio_median"] =
      floorMedian > 0 ? Median(seconds(ours)) / floorMedian : 0;
  // The disk's share is the noisiest; without it the ratio is the work of the
  // processor alone.
  double oursWork = oursTime - total(ours, &Sample::syncNanoseconds) / 1e9;
  double floorWork = floorTime - total(floor, &Sample::syncNanoseconds) / 1e9;
  state.counters["ratio_without_fsync"] =
      floorWork > 0 ? oursWork / floorWork : 0;
  state.counters["fsyncs"] = total(ours, &Sample::syncs) / n;
  state.counters["floor_fsyncs"] = total(floor, &Sample::syncs) / n;
  state.counters["fsync_ms"] = total(ours, &Sample::syncNanoseconds) / n / 1e6;
  state.counters["allocs"] = total(ours, &Sample::allocations) / n;
  state.counters["floor_allocs"] = total(floor, &Sample::allocations) / n;
  state.counters["peak_KiB"] = largest(ours, &Sample::peak) / 1024;
  state.counters["floor_peak_KiB"] = largest(floor, &Sample::peak) / 1024;
  state.counters["held_KiB"] = total(ours, &Sample::held) / n / 1024;
  state.counters["floor_held_KiB"] = total(floor, &Sample::held) / n / 1024;
}

void RunCase(benchmark::State& state, const BenchCase& c) {
  std::string profile;
  std::string problem = Verify(c, &profile);
  if (!problem.empty()) {
    state.SkipWithError(problem.c_str());
    return;
  }
  state.SetLabel(profile);
  std::vector<Sample> ours;
  std::vector<Sample> floor;
  ours.reserve(static_cast<size_t>(state.max_iterations));
  floor.reserve(static_cast<size_t>(state.max_iterations));
  bool floorFirst = false;
  for (auto _ : state) {
    Sample a;
    Sample b;
    if (floorFirst) {
      b = Measure(c.floor);
      a = Measure(c.ours);
    } else {
      a = Measure(c.ours);
      b = Measure(c.floor);
    }
    floorFirst = !floorFirst;
    state.SetIterationTime(a.seconds);
    ours.push_back(a);
    floor.push_back(b);
  }
  ReportSamples(state, ours, floor);
}

// ---------------------------------------------------------------------------
// Checks of the outcome, on the file itself.

// The payload's state in the collection: -1 when it is no member, -2 when the
// file cannot be read.
int MembershipState(const char* collectionID, const char* payloadID) {
  sqlite3* db = nullptr;
  int state = -2;
  if (sqlite3_open_v2(Paths().database.c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    char* sql = sqlite3_mprintf(
        "SELECT installState FROM vorn_collection_payload WHERE collectionID "
        "= '%q' AND payloadID = '%q'",
        collectionID, payloadID);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
      int rc = sqlite3_step(statement);
      state = rc == SQLITE_ROW    ? sqlite3_column_int(statement, 0)
              : rc == SQLITE_DONE ? -1
                                  : -2;
    }
    sqlite3_finalize(statement);
    sqlite3_free(sql);
  }
  sqlite3_close(db);
  return state;
}

// The number of rows that a query counts on the file; -1 on failure.
int CountRows(const char* sql) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(Paths().database.c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

std::string ExpectLog(const CountingLogger& logger, int lines) {
  if (logger.failures != 0) {
    return std::to_string(logger.failures) + " failed steps logged";
  }
  if (logger.lines != lines) {
    return std::to_string(logger.lines) + " lines logged, " +
           std::to_string(lines) + " expected";
  }
  return "";
}

// ---------------------------------------------------------------------------
// The cases.

QEXString Utf16(const char* text) {
  QEXString out;
  for (const char* p = text; *p != '\0'; ++p) {
    out += static_cast<QEXString::value_type>(*p);
  }
  return out;
}

const FloorWriteArguments kWrite = {"Bench Family", "Bench Product",
                                    kBenchPayloadID, "1.0.0",
                                    "bench-signature"};

std::vector<QEXString> WriteArguments() {
  return {Utf16(kWrite.productFamily), Utf16(kWrite.productName),
          Utf16(kWrite.payloadID), Utf16(kWrite.productVersion),
          Utf16(kWrite.productSignature)};
}

// The write command's cycle; fresh: on a machine without tesk.db.
void WriteCommandCase(benchmark::State& state, bool fresh, int payloads) {
  std::string source;
  if (!fresh) {
    source = TemplateDatabase(BenchTemplate::kPayloads, payloads);
    if (!InstallDatabase(source)) {
      state.SkipWithError("the template database could not be built");
      return;
    }
  }
  auto prepare = [&] {
    if (fresh) {
      RemoveMachineFolders();
    } else {
      RestoreDatabase(source);
    }
  };
  const std::vector<QEXString> arguments = WriteArguments();
  CountingLogger logger;
  bool floorDone = false;
  BenchCase c;
  c.ours.before = [&] {
    prepare();
    logger.Reset();
  };
  c.ours.run = [&] { RunCommand(0, arguments, logger); };
  c.floor.before = prepare;
  c.floor.run = [&] { floorDone = FloorWriteCycle(kWrite); };
  // Messages 1, [4,] 6, 8; "Collection ... already exists" only when the
  // marker collection was there.
  const int lines = fresh || payloads == 0 ? 3 : 4;
  c.outcome = [&, lines](bool floorSide) -> std::string {
    std::string problem = floorSide ? (floorDone ? "" : "the cycle failed")
                                    : ExpectLog(logger, lines);
    if (problem.empty() &&
        MembershipState(MarkerCollectionID, kBenchPayloadID) !=
            kTeskStateInstalled) {
      problem = "the payload is not installed in the marker collection";
    }
    return problem;
  };
  RunCase(state, c);
  if (fresh) RemoveMachineFolders();
}

void BM_WriteCommandFresh(benchmark::State& state) {
  WriteCommandCase(state, true, 0);
}

void BM_WriteCommand(benchmark::State& state) {
  WriteCommandCase(state, false, static_cast<int>(state.range(0)));
}

// The remove command's cycle on the payload that only the marker collection
// holds; with no other payload, the marker collection goes too.
void BM_RemoveCommand(benchmark::State& state) {
  int payloads = static_cast<int>(state.range(0));
  std::string source = TemplateDatabase(BenchTemplate::kRemovable, payloads);
  if (!InstallDatabase(source)) {
    state.SkipWithError("the template database could not be built");
    return;
  }
  const std::vector<QEXString> arguments = {Utf16(kBenchPayloadID)};
  CountingLogger logger;
  bool floorDone = false;
  BenchCase c;
  c.ours.before = [&] {
    RestoreDatabase(source);
    logger.Reset();
  };
  c.ours.run = [&] { RunCommand(1, arguments, logger); };
  c.floor.before = [&] { RestoreDatabase(source); };
  c.floor.run = [&] { floorDone = FloorRemoveCycle(kBenchPayloadID); };
  // Messages 1, 5, 8, and 9, 10 when the marker collection is emptied.
  const int lines = payloads == 0 ? 5 : 3;
  c.outcome = [&, payloads, lines](bool floorSide) -> std::string {
    std::string problem = floorSide ? (floorDone ? "" : "the cycle failed")
                                    : ExpectLog(logger, lines);
    if (!problem.empty()) return problem;
    char* sql = sqlite3_mprintf(
        "SELECT count(*) FROM vorn_payload WHERE payloadID = '%q'",
        kBenchPayloadID);
    int left = CountRows(sql);
    sqlite3_free(sql);
    if (left != 0) return "the payload is still there";
    int markers = CountRows(
        "SELECT count(*) FROM vorn_collection WHERE collectionID = "
        "'ecfdecfdecfdecfdecfdecfdecfdecf'");
    if (markers != (payloads == 0 ? 0 : 1)) {
      return "the marker collection is in the wrong state";
    }
    return "";
  };
  RunCase(state, c);
}

// TeskSetPayloadInstallState to 2 on an open session, rolled back afterwards:
// half of the payload's constraints are conflicts with payloads that are not
// installed, half upgrades of installed payloads (absent ones on a database
// with fewer payloads).
void BM_SetInstallState(benchmark::State& state) {
  int payloads = static_cast<int>(state.range(0));
  int constraints = static_cast<int>(state.range(1));
  std::string source =
      TemplateDatabase(BenchTemplate::kInstallState, payloads, constraints);
  if (!InstallDatabase(source)) {
    state.SkipWithError("the template database could not be built");
    return;
  }
  TeskSession* session = nullptr;
  TeskResult result = TESK_FAILED;
  sqlite3* db = nullptr;
  int floorResult = SQLITE_ERROR;
  BenchCase c;
  c.ours.before = [&] { TeskOpenSession(&session, false); };
  c.ours.run = [&] {
    result = TeskSetPayloadInstallState(session, kBenchCollectionID,
                                        kBenchPayloadID, kTeskStateInstalled);
  };
  c.ours.after = [&] {
    TeskRollback(session);
    TeskCloseSession(session);
    session = nullptr;
  };
  c.floor.before = [&] { db = FloorOpen(); };
  c.floor.run = [&] {
    floorResult = FloorSetInstalled(db, kBenchCollectionID, kBenchPayloadID);
  };
  c.floor.after = [&] {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    db = nullptr;
  };
  c.outcome = [&](bool floorSide) -> std::string {
    int r = floorSide ? floorResult : result;
    if (r != 0)
      return "the install state was not set (" + std::to_string(r) + ")";
    if (MembershipState(kBenchCollectionID, kBenchPayloadID) !=
        kTeskStateNotInstalled) {
      return "the rollback did not restore the database";
    }
    return "";
  };
  RunCase(state, c);
}

// TeskOpenSession and TeskCloseSession alone, on an existing database.
void BM_OpenCloseSession(benchmark::State& state) {
  int payloads = static_cast<int>(state.range(0));
  std::string source = TemplateDatabase(BenchTemplate::kPayloads, payloads);
  if (!InstallDatabase(source)) {
    state.SkipWithError("the template database could not be built");
    return;
  }
  TeskResult opened = TESK_FAILED;
  TeskResult closed = TESK_FAILED;
  bool floorDone = false;
  BenchCase c;
  c.ours.run = [&] {
    TeskSession* session = nullptr;
    opened = TeskOpenSession(&session, false);
    closed = session != nullptr ? TeskCloseSession(session) : TESK_FAILED;
  };
  c.floor.run = [&] {
    sqlite3* db = FloorOpen();
    floorDone = db != nullptr && FloorClose(db) == SQLITE_OK;
  };
  c.outcome = [&](bool floorSide) -> std::string {
    if (floorSide) return floorDone ? "" : "the floor failed";
    if (opened != TESK_OK || closed != TESK_OK) {
      return "open " + std::to_string(opened) + ", close " +
             std::to_string(closed);
    }
    return "";
  };
  RunCase(state, c);
}

// A session's string arena over a number of queries on the database of
// kArenaPayloads payloads: the marker collection's record (two strings a
// query), or its installed members (one string each, and the list).
void ArenaCase(benchmark::State& state, bool memberList) {
  int queries = static_cast<int>(state.range(0));
  std::string source =
      TemplateDatabase(BenchTemplate::kPayloads, kArenaPayloads);
  if (!InstallDatabase(source)) {
    state.SkipWithError("the template database could not be built");
    return;
  }
  TeskSession* session = nullptr;
  sqlite3* db = nullptr;
  int failures = 0;
  BenchCase c;
  c.ours.before = [&] {
    failures = 0;
    TeskOpenSession(&session, false);
  };
  c.ours.run = [&] {
    for (int i = 0; i < queries; ++i) {
      TeskResult r;
      if (memberList) {
        const char* const* members = nullptr;
        r = TeskGetPayloadsInCollection(session, kTeskStateInstalled,
                                        MarkerCollectionID, &members);
      } else {
        TeskCollectionInfo info;
        r = TeskGetCollectionInfo(session, MarkerCollectionID, &info);
      }
      if (r != TESK_OK) ++failures;
    }
  };
  c.ours.after = [&] {
    TeskCloseSession(session);
    session = nullptr;
  };
  c.floor.before = [&] {
    failures = 0;
    db = FloorOpen();
  };
  c.floor.run = [&] {
    for (int i = 0; i < queries; ++i) {
      int rows = memberList ? FloorPayloadsInCollection(
                                  db, kTeskStateInstalled, MarkerCollectionID)
                            : FloorCollectionInfo(db, MarkerCollectionID);
      if (rows <= 0) ++failures;
    }
  };
  c.floor.after = [&] {
    FloorClose(db);
    db = nullptr;
  };
  c.outcome = [&](bool) -> std::string {
    return failures == 0 ? "" : std::to_string(failures) + " queries failed";
  };
  RunCase(state, c);
  // What the session holds beyond what SQLite's page cache holds in the floor.
  state.counters["arena_per_query_B"] =
      (state.counters["held_KiB"] - state.counters["floor_held_KiB"]) * 1024 /
      queries;
}

void BM_ArenaCollectionInfo(benchmark::State& state) {
  ArenaCase(state, false);
}

void BM_ArenaMemberList(benchmark::State& state) { ArenaCase(state, true); }

void RegisterCases() {
  benchmark::RegisterBenchmark("WriteCommandFresh", BM_WriteCommandFresh)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  auto* write = benchmark::RegisterBenchmark("WriteCommand", BM_WriteCommand);
  auto* remove =
      benchmark::RegisterBenchmark("RemoveCommand", BM_RemoveCommand);
  auto* openClose =
      benchmark::RegisterBenchmark("OpenCloseSession", BM_OpenCloseSession);
  auto* install =
      benchmark::RegisterBenchmark("SetInstallState", BM_SetInstallState);
  for (int size : kDatabaseSizes) {
    write->Arg(size);
    remove->Arg(size);
    openClose->Arg(size);
    for (int constraints : kConstraintCounts)
      install->Args({size, constraints});
  }
  write->Arg(kLargestDatabase);
  remove->Arg(kLargestDatabase);
  install->Args({kLargestDatabase, kLargestDatabaseConstraints});
  for (auto* b : {write, remove, openClose}) {
    b->ArgName("payloads")->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  install->ArgNames({"payloads", "constraints"})
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (auto* b :
       {benchmark::RegisterBenchmark("ArenaCollectionInfo",
                                     BM_ArenaCollectionInfo),
        benchmark::RegisterBenchmark("ArenaMemberList", BM_ArenaMemberList)}) {
    for (int queries : kQueryCounts) b->Arg(queries);
    b->ArgName("queries")->UseManualTime()->Unit(benchmark::kMillisecond);
  }
}

// ---------------------------------------------------------------------------
// Reporting: the console's output, a failure flag for the exit status, and
// the Markdown table.

class TeskReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  explicit TeskReporter(std::string markdownPath)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        markdownPath(std::move(markdownPath)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) failed = true;
      if (run.run_type == Run::RT_Iteration) collected.push_back(run);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (!markdownPath.empty()) WriteMarkdown();
  }

  bool failed = false;

 private:
  static double Counter(const Run& run, const char* name) {
    auto found = run.counters.find(name);
    return found == run.counters.end() ? 0 : found->second.value;
  }

  static std::string Number(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
  }

  static std::string Duration(double milliseconds) {
    if (milliseconds >= 100) return Number("%.0f ms", milliseconds);
    if (milliseconds >= 1) return Number("%.2f ms", milliseconds);
    return Number("%.0f µs", milliseconds * 1000);
  }

  static std::string Size(double kibibytes) {
    if (kibibytes >= 10240) return Number("%.1f MiB", kibibytes / 1024);
    return Number("%.0f KiB", kibibytes);
  }

  static std::string Arguments(const Run& run) {
    return run.run_name.args.empty() ? "fresh" : run.run_name.args;
  }

  void WriteMarkdown() {
    std::ofstream out(markdownPath);
    out << "| Case | Arguments | Time | Floor | Ratio | Median ratio | Ratio "
           "without fsync | fsyncs (floor) | In fsync | Allocations (floor) | "
           "Peak heap (floor) | Held at the end |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Run& run : collected) {
      out << "| " << run.run_name.function_name << " | " << Arguments(run)
          << " | ";
      if (run.error_occurred) {
        out << "error: " << run.error_message << " |||||||||\n";
        continue;
      }
      double seconds = run.GetAdjustedRealTime() /
                       benchmark::GetTimeUnitMultiplier(run.time_unit);
      out << Duration(seconds * 1e3) << " | "
          << Duration(Counter(run, "floor_ms")) << " | "
          << Number("%.2f", Counter(run, "ratio")) << " | "
          << Number("%.2f", Counter(run, "ratio_median")) << " | "
          << Number("%.2f", Counter(run, "ratio_without_fsync")) << " | "
          << Number("%.0f", Counter(run, "fsyncs")) << " ("
          << Number("%.0f", Counter(run, "floor_fsyncs")) << ") | "
          << Duration(Counter(run, "fsync_ms")) << " | "
          << Number("%.0f", Counter(run, "allocs")) << " ("
          << Number("%.0f", Counter(run, "floor_allocs")) << ") | "
          << Size(Counter(run, "peak_KiB")) << " ("
          << Size(Counter(run, "floor_peak_KiB")) << ") | "
          << Size(Counter(run, "held_KiB")) << " |\n";
    }
    out << "\n| Case | Arguments | Held at the end | Floor held (page cache) "
           "| Arena per query |\n|---|---|---|---|---|\n";
    for (const Run& run : collected) {
      if (run.error_occurred || run.counters.count("arena_per_query_B") == 0) {
        continue;
      }
      out << "| " << run.run_name.function_name << " | " << Arguments(run)
          << " | " << Size(Counter(run, "held_KiB")) << " | "
          << Size(Counter(run, "floor_held_KiB")) << " | "
          << Number("%.0f B", Counter(run, "arena_per_query_B")) << " |\n";
    }
    out << "\n| Case | Arguments | Where the library's time goes (one traced "
           "run) |\n|---|---|---|\n";
    for (const Run& run : collected) {
      if (run.error_occurred) continue;
      out << "| " << run.run_name.function_name << " | " << Arguments(run)
          << " | " << run.report_label << " |\n";
    }
  }

  std::string markdownPath;
  std::vector<Run> collected;
};

// The CPUs that this process may run on (taskset, a container's cpuset),
// which Google Benchmark's "Run on (N X ...)" does not tell: it counts the
// machine's.
int AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

}  // namespace

int main(int argc, char** argv) {
  std::string markdown;
  const char kMarkdownFlag[] = "--tesk_markdown=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kMarkdownFlag, sizeof kMarkdownFlag - 1) == 0) {
      markdown = argv[i] + sizeof kMarkdownFlag - 1;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;

  // Nothing may run before the common folder points at the run's own.
  if (!BenchSetUp()) {
    std::fprintf(stderr, "tesk_bench: cannot create the temporary folders\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    BenchTearDown();
    return 1;
  }
  benchmark::AddCustomContext("cpus_available",
                              std::to_string(AvailableCpus()));
#ifdef NDEBUG
  benchmark::AddCustomContext("tesk_build", "optimised, assertions off");
#else
  benchmark::AddCustomContext("tesk_build", "assertions on: not for figures");
#endif
  // Debian builds libbenchmark without NDEBUG, so the library itself prints
  // "Library was built as DEBUG" about its own code, whatever this build is.
  benchmark::AddCustomContext(
      "benchmark_library",
      "its DEBUG warning below is about libbenchmark's own build");
  benchmark::AddCustomContext("sqlite", sqlite3_libversion());
  benchmark::AddCustomContext("database", Paths().database);
  RegisterCases();
  TeskReporter reporter(markdown);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  BenchTearDown();
  return reporter.failed ? 1 : 0;
}
