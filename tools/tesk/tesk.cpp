// tesk's command line: reading the options, choosing the subcommand, and
// opening the file for it.
#include "tools/tesk/tesk.h"

#include <cstdio>

#include "tools/tesk/database.h"
#include "tools/tesk/subcommand.h"
#include "tools/tesk/table.h"

namespace tesk_tool {

namespace {

const char kUsage[] =
    "usage: tesk [--db PATH] [--json] COMMAND\n"
    "\n"
    "commands:\n"
    "  status               the file, its schema versions, its health and "
    "counts of its rows\n"
    "  payloads [--collection ID] [--state 0|2]\n"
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
    "  --db PATH            read this copy of tesk.db instead of the "
    "machine's\n"
    "  --json               write JSON instead of tables\n"
    "  --                   ends the options, for an operand that begins "
    "with -\n"
    "\n"
    "Install states: 0 not installed, 2 installed. Times are UTC.\n"
    "Exit status: 0 done; 1 no database, or one that cannot be read, or\n"
    "findings of verify; 2 the named collection or payload is not recorded;\n"
    "3 is-installed: recorded but not installed; 64 usage.\n";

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

int UsageError(const std::string& problem, std::string& err) {
  err += "tesk: " + TeskVisibleText(problem) + "\n" + kUsage;
  return kTeskToolUsage;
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
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--db" || argument == "--collection" ||
               argument == "--state") {
      if (i + 1 >= arguments.size()) {
        problem = argument + " needs a value";
        return false;
      }
      const std::string& value = arguments[++i];
      if (argument == "--db") {
        if (value.empty()) {
          problem = "--db needs a path";
          return false;
        }
        options.hasDatabasePath = true;
        options.databasePath = value;
      } else if (argument == "--collection") {
        options.hasCollection = true;
        options.collection = value;
      } else if (value == "0" || value == "2") {
        options.hasState = true;
        options.state = value[0] - '0';
      } else {
        problem = "--state takes 0 or 2";
        return false;
      }
    } else {
      problem = "unknown option " + argument;
      return false;
    }
  }
  if (options.help) return true;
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
  if ((options.hasCollection || options.hasState) &&
      !subcommand->takesFilters) {
    problem = "--collection and --state belong to payloads";
    return false;
  }
  return true;
}

}  // namespace

}  // namespace tesk_tool

int TeskToolMain(const std::vector<std::string>& arguments, std::string& out,
                 std::string& err) {
  using namespace tesk_tool;
  Options options;
  std::string problem;
  if (!ParseArguments(arguments, options, problem)) {
    return UsageError(problem, err);
  }
  if (options.help) {
    out += kUsage;
    return kTeskToolOk;
  }

  const Subcommand* subcommand = FindSubcommand(options.command);
  Database database;
  if (!LocateDatabase(options.hasDatabasePath, options.databasePath, database,
                      err)) {
    return kTeskToolFailed;
  }
  if (!subcommand->opensItself) {
    OpenOutcome outcome = OpenDatabase(database);
    if (outcome.stage != OpenStage::kUsable) {
      return Fail(database, outcome.reason, err);
    }
  }
  return subcommand->run(database, options, out, err);
}

int TeskToolRun(const std::vector<std::string>& arguments) {
  std::string out;
  std::string err;
  int status = TeskToolMain(arguments, out, err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  // Output that did not reach its reader is a failure.
  if (std::fflush(stdout) != 0 && status == kTeskToolOk) {
    status = kTeskToolFailed;
  }
  return status;
}
