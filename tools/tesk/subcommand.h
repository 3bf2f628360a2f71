// SPDX-License-Identifier: MIT
// What every tesk subcommand is: a name, its operands, and a function that
// queries the open file, builds records and renders them. Each subcommand
// lives in a file of its own; tesk.cpp lists them.
#pragma once

#include <string>
#include <vector>

#include "tools/tesk/database.h"
#include "tools/tesk/table.h"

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

struct Subcommand {
  const char* name;
  // How many operands it takes.
  size_t operands;
  // Whether it takes payloads' filters (--collection, --state) and --tsv.
  bool takesFilters;
  // Whether it opens the file itself (status reports on files that the
  // others refuse); the others get it open and usable.
  bool opensItself;
  // Writes the output to out and a failure's reason to err, and returns the
  // exit status.
  int (*run)(Database& database, const Options& options, std::string& out,
             std::string& err);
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
