// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What every tesk subcommand is: a name, its operands, and a function that
// queries the open file, builds records and renders them. Each subcommand
// lives in a file of its own; tesk.cpp lists them.
#pragma once

#include <string>
#include <vector>

#include "tools/tesk/database.h"
#include "tools/tesk/render.h"
#include "tools/tesk/table.h"
#include "tools/tesk/tesk.h"

namespace tesk_tool {

// The command line, read.
struct Options {
  std::string command;
  std::vector<std::string> operands;
  bool hasDatabasePath = false;
  std::string databasePath;
  bool json = false;
  bool tsv = false;
  bool help = false;
  bool version = false;
  bool hasCollection = false;
  std::string collection;
  bool hasState = false;
  int state = 0;
  // The columns that tables fit.
  size_t tableWidth = kTeskOutputWidth;
};

// What a subcommand gives back. tesk writes it once: the text, or with
// --json the document with the failure's reason added as "error" (a document
// of its own when there is none), and the reason as "tesk: PATH: reason" on
// standard error.
struct Report {
  int status = kTeskToolOk;
  std::string text;     // without --json
  Json document;        // with --json; null when there is none
  std::string failure;  // the reason of a failure, empty without one
};

// A report of status kTeskToolFailed with the reason.
Report Failed(const std::string& reason);

// Failed with the reason of a failed query (QueryFailureReason; the column,
// for kTeskNullValue).
Report QueryFailed(const Database& database, TeskResult r);

// A report of status kTeskToolNotRecorded that names what is not recorded.
Report NotRecorded(const std::string& what);

struct Subcommand {
  const char* name;
  // How many operands it takes.
  size_t operands;
  // Whether it takes payloads' filters (--collection, --state) and --tsv.
  bool takesFilters;
  // Whether it opens the file itself (status reports on files that the
  // others refuse); the others get it open and usable.
  bool opensItself;
  Report (*run)(Database& database, const Options& options);
};

extern const Subcommand kStatusSubcommand;
extern const Subcommand kPayloadsSubcommand;
extern const Subcommand kCollectionsSubcommand;
extern const Subcommand kCollectionSubcommand;
extern const Subcommand kUpgradesSubcommand;
extern const Subcommand kWhySubcommand;
extern const Subcommand kIsInstalledSubcommand;
extern const Subcommand kVerifySubcommand;

}  // namespace tesk_tool
