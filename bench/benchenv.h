// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The benchmarks' machine: a temporary common folder that CommonProgramFiles
// points at, template databases of a given size built once with raw SQLite,
// and the means to put a template in the place of tesk.db and to bring it
// back after a case has changed it.
#pragma once

#include <string>

struct BenchPaths {
  std::string root;        // the run's temporary folder, removed at the end
  std::string common;      // what CommonProgramFiles names
  std::string tamrik;      // common + "/Tamrik"
  std::string teskFolder;  // tamrik + "/tesk"
  std::string database;    // teskFolder + "/tesk.db"
  std::string templates;   // where the template databases are kept
};

// Creates the run's folders and points CommonProgramFiles at them; false when
// that fails (nothing may then run, lest the machine's database be used).
bool BenchSetUp();

// Removes the run's folders.
void BenchTearDown();

const BenchPaths& Paths();

// Every payload of a template is installed (state 2) in a collection of its
// own; one in kMarkerShare of them is installed in the marker collection too.
constexpr int kMarkerShare = 10;

// The identifiers of the template's payload number index and of its own
// collection: GUID-like and 31 hex digits like the marker collection's,
// pseudo-random so that the B-trees fill as they do on a real machine.
std::string BenchPayloadID(int index);
std::string BenchCollectionID(int index);

// The payload that the cases write, remove and install, and the collection in
// which the install-state case installs it.
extern const char kBenchPayloadID[];
extern const char kBenchCollectionID[];

enum class BenchTemplate {
  kPayloads,      // the payloads alone
  kRemovable,     // and kBenchPayloadID installed in the marker collection only
  kInstallState,  // and kBenchPayloadID at state 0 in kBenchCollectionID,
                  // declaring the given number of constraints
};

// The path of the template database (built on first use); empty on failure.
std::string TemplateDatabase(BenchTemplate kind, int payloads,
                             int constraints = 0);

// The payloads that the install-state template's payload declares conflicts
// with (none of them installed) and upgrades of (installed template payloads
// where the template has them, else payloads absent from the database).
std::string ConflictTargetID(int index);

// Replaces tesk.db with a copy of the template, flushed to disk.
bool InstallDatabase(const std::string& templatePath);

// Makes tesk.db equal to the template again by rewriting the chunks that
// differ, then flushes it; the file's pages stay in the page cache.
bool RestoreDatabase(const std::string& templatePath);

// Removes the Tamrik folder with everything in it (a machine without tesk.db)
// and flushes the removal.
bool RemoveMachineFolders();
