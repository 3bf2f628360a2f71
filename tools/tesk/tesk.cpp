// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk's command line: reading the options, choosing the subcommand, and
// opening the file for it.
#include "tools/tesk/tesk.h"

#include <sqlite3.h>

#include <cstdio>

#include "tools/common/streamwrite.h"
#include "tools/tesk/database.h"
#include "tools/tesk/render.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/system.h"
#include "tools/tesk/table.h"

namespace tesk_tool {

namespace {

const char kUsage[] =
    "usage: tesk [--db PATH] [--json] COMMAND\n"
    "       tesk --help | --version\n"
    "\n"
    "commands:\n"
    "  status               the file, its schema versions, its health and "
    "counts of its rows\n"
    "  payloads [--collection ID] [--state 0|2] [--tsv]\n"
    "                       payloads with the collections they are in and "
    "their states\n"
    "  collections          collections with their times and member counts\n"
    "  collection ID        one collection and its members\n"
    "  upgrades             which payload was upgraded by which\n"
    "  why PAYLOAD          what holds the payload, its constraints and "
    "upgrades\n"
    "  is-installed PAYLOAD whether the payload is installed: exit status 0\n"
    "                       installed, 3 recorded but not installed, 2 not "
    "recorded\n"
    "  verify               integrity_check and the rules between the rows; "
    "one\n"
    "                       finding a line, exit status 1 when there is any\n"
    "\n"
    "options:\n"
    "  --db PATH, --db=PATH read this copy of tesk.db instead of the "
    "machine's\n"
    "                       (a link named here is followed)\n"
    "  --json               write JSON instead of tables; a failure is an "
    "object\n"
    "                       with an \"error\" member\n"
    "  --tsv                payloads: a header line, then one tab-separated "
    "line\n"
    "                       per membership\n"
    "  --help, -h           write this text\n"
    "  --version            write tesk's version and SQLite's\n"
    "  --                   ends the options, for an operand that begins "
    "with -\n"
    "\n"
    "Install states: 0 not installed, 2 installed. Times are UTC. Tables fit "
    "the\n"
    "terminal's width, 100 columns when the output is not a terminal.\n"
    "Exit status: 0 done; 1 no database, or one that cannot be read,\n"
    "a file whose queries pass tesk's bound of 30 s or 64 MiB, findings of\n"
    "verify, or output that could not be written; 2 the named\n"
    "collection or payload is not recorded; 3 is-installed: recorded but not\n"
    "installed; 64 usage.\n";

// The narrowest terminal whose width the tables take.
constexpr size_t kNarrowestTerminal = 40;

// Every subcommand, in the order of the usage text.
const Subcommand* const kSubcommands[] = {
    &kStatusSubcommand,      &kPayloadsSubcommand, &kCollectionsSubcommand,
    &kCollectionSubcommand,  &kUpgradesSubcommand, &kWhySubcommand,
    &kIsInstalledSubcommand, &kVerifySubcommand,
};

const Subcommand* FindSubcommand(const std::string& name) {
  for (const Subcommand* subcommand : kSubcommands) {
    if (name == subcommand->name) return subcommand;
  }
  return nullptr;
}

// The usage error in one line; the usage itself is left to --help.
int UsageError(const std::string& problem, std::string& err) {
  err +=
      "tesk: " + TeskVisibleText(problem) + " (tesk --help shows the usage)\n";
  return kTeskToolUsage;
}

// Whether --json stands among the options (before any "--"), for the
// failure object of a command line that could not be read.
bool AsksForJson(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--json") return true;
  }
  return false;
}

// Stores the value of an option that takes one: from "--name=value", or
// from the next argument. False when there is none.
bool OptionValue(const std::vector<std::string>& arguments, size_t& i,
                 const std::string& name, std::string& value) {
  const std::string& argument = arguments[i];
  if (argument.size() > name.size()) {
    value = argument.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= arguments.size()) return false;
  value = arguments[++i];
  return true;
}

// The option that argument names ("--db" for "--db=x"), if it takes a value.
std::string ValueOptionOf(const std::string& argument) {
  for (const char* name : {"--db", "--collection", "--state"}) {
    std::string option = name;
    if (argument == option ||
        argument.compare(0, option.size() + 1, option + "=") == 0) {
      return option;
    }
  }
  return std::string();
}

// Reads the value of the option that takes one (--db, --collection,
// --state) into options; on a usage error stores the problem.
bool ReadValueOption(const std::vector<std::string>& arguments, size_t& i,
                     const std::string& option, Options& options,
                     std::string& problem) {
  std::string value;
  if (!OptionValue(arguments, i, option, value)) {
    problem = option + " needs a value";
    return false;
  }
  if (option == "--db") {
    if (value.empty()) {
      problem = "--db needs a path";
      return false;
    }
    options.hasDatabasePath = true;
    options.databasePath = value;
  } else if (option == "--collection") {
    options.hasCollection = true;
    options.collection = value;
  } else if (value == "0" || value == "2") {
    options.hasState = true;
    options.state = value[0] - '0';
  } else {
    problem = "--state takes 0 or 2";
    return false;
  }
  return true;
}

// Takes the command and its operands from words and checks that the
// command takes them and the options given; on a usage error stores the
// problem.
bool ReadCommand(const std::vector<std::string>& words, Options& options,
                 std::string& problem) {
  if (words.empty()) {
    problem = "missing COMMAND";
    return false;
  }
  options.command = words[0];
  options.operands.assign(words.begin() + 1, words.end());

  const Subcommand* subcommand = FindSubcommand(options.command);
  if (subcommand == nullptr) {
    problem = "unknown command " + options.command;
    return false;
  }
  if (options.operands.size() != subcommand->operands) {
    problem = subcommand->operands == 0
                  ? options.command + " takes no operand"
                  : options.command + " takes one operand";
    return false;
  }
  if ((options.hasCollection || options.hasState || options.tsv) &&
      !subcommand->takesFilters) {
    problem = "--collection, --state and --tsv belong to payloads";
    return false;
  }
  if (options.json && options.tsv) {
    problem = "--json and --tsv are two outputs; choose one";
    return false;
  }
  return true;
}

// Reads the arguments into options; on a usage error stores the problem.
bool ParseArguments(const std::vector<std::string>& arguments, Options& options,
                    std::string& problem) {
  bool optionsEnded = false;
  std::vector<std::string> words;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.empty() || argument[0] != '-' ||
        argument == "-") {
      words.push_back(argument);
      continue;
    }
    std::string option = ValueOptionOf(argument);
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--tsv") {
      options.tsv = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (!option.empty()) {
      if (!ReadValueOption(arguments, i, option, options, problem)) {
        return false;
      }
    } else {
      problem = "unknown option " + argument;
      return false;
    }
  }
  if (options.help || options.version) return true;
  return ReadCommand(words, options, problem);
}

std::string VersionText(bool json) {
  if (!json) {
    return std::string("tesk ") + TESK_TOOL_VERSION + "\nSQLite " +
           sqlite3_libversion() + "\n";
  }
  Json document = Json::object();
  document["tesk"] = TESK_TOOL_VERSION;
  document["sqlite"] = sqlite3_libversion();
  return JsonText(document);
}

// The report of the command line's subcommand, on the file it names.
Report RunCommand(const Options& options, Database& database) {
  std::string reason;
  if (!LocateDatabase(options.hasDatabasePath, options.databasePath, database,
                      reason)) {
    return Failed(reason);
  }
  const Subcommand* subcommand = FindSubcommand(options.command);
  if (!subcommand->opensItself) {
    OpenOutcome outcome = OpenDatabase(database);
    if (outcome.stage != OpenStage::kUsable) return Failed(outcome.reason);
  }
  return subcommand->run(database, options);
}

// The failure object of a run without a document: {"database", "error"},
// database null when no path was formed.
Json FailureDocument(const std::string& path, const std::string& reason) {
  Json document = Json::object();
  document["database"] = path.empty() ? Json(nullptr) : JsonString(path);
  document["error"] = JsonString(reason);
  return document;
}

// Writes the report: the text, or with --json the document. With --json a
// failure still writes one object, so that a reader of the output never
// meets nothing: the subcommand's document with an "error" member added, or
// FailureDocument.
int WriteReport(const Options& options, const std::string& path, Report& report,
                std::string& out, std::string& err) {
  if (!report.failure.empty()) {
    err += "tesk: " + (path.empty() ? "" : TeskVisibleText(path) + ": ") +
           TeskVisibleText(report.failure) + "\n";
  }
  if (!options.json) {
    out += report.text;
    return report.status;
  }
  if (!report.failure.empty()) {
    if (report.document.is_object()) {
      report.document["error"] = JsonString(report.failure);
    } else {
      report.document = FailureDocument(path, report.failure);
    }
  }
  if (!report.document.is_null()) out += JsonText(report.document);
  return report.status;
}

}  // namespace

int TeskToolMain(const std::vector<std::string>& arguments, std::string& out,
                 std::string& err, size_t tableWidth) {
  Options options;
  options.tableWidth = tableWidth == 0 ? kTeskOutputWidth : tableWidth;
  std::string problem;
  if (!ParseArguments(arguments, options, problem)) {
    if (AsksForJson(arguments)) out += JsonText(FailureDocument("", problem));
    return UsageError(problem, err);
  }
  if (options.help) {
    out += kUsage;
    return kTeskToolOk;
  }
  if (options.version) {
    out += VersionText(options.json);
    return kTeskToolOk;
  }

  Database database;
  Report report = RunCommand(options, database);
  return WriteReport(options, database.path, report, out, err);
}

int TeskToolRun(const std::vector<std::string>& arguments) {
  std::string out;
  std::string err;
  if (!KeepFileOwners()) {
    std::fputs("tesk: cannot keep SQLite from changing a journal's owner\n",
               stderr);
    return kTeskToolFailed;
  }
  size_t width = TerminalWidth();
  if (width != 0 && width < kNarrowestTerminal) {
    width = kNarrowestTerminal;
  }
  int status = TeskToolMain(arguments, out, err, width);
  // Output that did not reach its reader is a failure, whatever the answer
  // was; a usage error stays one.
  bool written = TeskWriteAndFlush(out, stdout);
  written = TeskWriteAndFlush(err, stderr) && written;
  if (!written && status != kTeskToolUsage) status = kTeskToolFailed;
  return status;
}

}  // namespace tesk_tool
