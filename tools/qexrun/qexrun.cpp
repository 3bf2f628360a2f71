// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// qexrun's engine: command-line parsing, a logger that writes one line per
// call (text or JSON), and the engine cycle (factory, Execute, Commit or
// Rollback, destroy).
#include "tools/qexrun/qexrun.h"

#include <sqlite3.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/formattinglogappender.h"
#include "host/pluginloader.h"
#include "platform/platform.h"
#include "teskdb/teskquery.h"
#include "tools/common/jsontext.h"
#include "tools/common/streamwrite.h"
#include "tools/common/textescape.h"

namespace {

const char kUsage[] =
    "usage: qexrun [--library PATH] [--then commit|rollback|none] [--json] "
    "COMMAND [ARGUMENT...]\n"
    "       qexrun --help | --version\n";

const char kHelp[] =
    "\n"
    "Runs one command of the plug-in as an install step: the factory, "
    "Execute,\n"
    "then Commit, Rollback or neither, then the command's destruction.\n"
    "\n"
    "COMMAND, by name or number:\n"
    "  CoexistenceProducts (0)        FAMILY NAME TAMRIKCODE VERSION "
    "SIGNATURE\n"
    "  RemoveCoexistenceProducts (1)  TAMRIKCODE\n"
    "\n"
    "Options (also as --library=PATH, --then=WHAT):\n"
    "  --library PATH  the plug-in to load (default: the one beside qexrun)\n"
    "  --then WHAT     after Execute: commit (the default), rollback, or none\n"
    "                  (the destruction of the command commits)\n"
    "  --json          one JSON object per log call, {\"level\", \"code\",\n"
    "                  \"message\"}; code is null for calls without one\n"
    "  --help, -h      this text\n"
    "  --version       the release qexrun was built with (its plug-in's) and\n"
    "                  the SQLite qexrun itself runs; loads no plug-in\n"
    "\n"
    "Output: one line per log call: level, tab, code, tab, message; control\n"
    "characters show as \\n, \\t, \\r or \\xHH.\n"
    "\n"
    "Exit status:\n"
    "  0   the command ran and logged no failure\n"
    "  1   the library could not be loaded or has no GetCommandObject\n"
    "  2   the command ran and logged a failure (a line of level 3 or lower)\n"
    "  3   the factory refused: unknown command number\n"
    "  4   the factory refused: wrong number of arguments\n"
    "  6   the factory refused: no memory\n"
    "  64  a usage error\n"
    "  74  the log (or this text) could not be written; the step ran all the\n"
    "      same, and its outcome is in tesk.db\n";

// The process's host. Writes text on standard output and flushes it; false
// when any of it did not go.
bool WriteStdout(const std::string& text, void*) {
  return TeskWriteAndFlush(text, stdout);
}

void WriteStderr(const std::string& text, void*) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

GetCommandObjectFunction LoadFactory(const std::string& path, void*) {
  return LoadPluginFactory(path, "qexrun");
}

// Writes each call as one line on the host's output and notes whether any reported a
// failure (level 3 or lower).
//
// Text: level, tab, code (empty for Log and LogText), tab, message, with
// control characters made visible so that no argument can forge a line.
// JSON: {"level": n, "code": "..." or null, "message": "..."}, the exact
// text as well-formed UTF-8; code is null for Log and LogText calls (and a
// null code), so that they differ from a LogWithCode call with "".
class StdoutLogAppender : public FormattingLogAppender {
 public:
  StdoutLogAppender(bool json, const QexrunHost& host)
      : json_(json), host_(host) {}

  bool failed() const { return failed_; }
  // Whether a line did not reach standard output.
  bool writeFailed() const { return writeFailed_; }

 protected:
  void Write(LogKind kind, int level, const char* code, const char*,
             const std::string& message) override {
    if (level <= 3) failed_ = true;
    const bool hasCode = kind == LogKind::kLogWithCode && code != nullptr;
    std::string line;
    if (json_) {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      object["level"] = level;
      object["code"] = hasCode
                           ? nlohmann::ordered_json(TeskWellFormedUtf8(code))
                           : nlohmann::ordered_json(nullptr);
      object["message"] = TeskWellFormedUtf8(message);
      line = TeskJsonDump(object, -1);
    } else {
      line = std::to_string(level) + "\t" +
             TeskVisibleText(hasCode ? code : "") + "\t" +
             TeskVisibleText(message);
    }
    line += '\n';
    if (!host_.writeOut(line, host_.context)) writeFailed_ = true;
  }

 private:
  bool json_;
  const QexrunHost& host_;
  bool failed_ = false;
  bool writeFailed_ = false;
};

enum class Then { kCommit, kRollback, kNone };

// What the command line asks for.
struct Invocation {
  std::string library;
  Then then = Then::kCommit;
  bool json = false;
  unsigned int index = 0;
  std::vector<QEXString> commandArguments;
};

// The parsers' answer for "go on": every exit status is 0 or more.
constexpr int kParsed = -1;

int Usage(const std::string& problem, const QexrunHost& host) {
  host.writeErr("qexrun: " + TeskVisibleText(problem) + "\n" + kUsage,
                host.context);
  return kQexrunUsage;
}

// Reads an unsigned 32-bit decimal number; false for anything else.
bool ParseIndex(const std::string& text, unsigned int& index) {
  if (text.empty()) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Leading zeros are allowed; a value past 32 bits is not.
    if (value > 0xFFFFFFFFull) return false;
  }
  index = static_cast<unsigned int>(value);
  return true;
}

// Sets --library or --then (option) to value. Returns kParsed, or the usage
// status for a value that the option does not take.
int SetValueOption(const std::string& option, const std::string& value,
                   Invocation& run, const QexrunHost& host) {
  if (option == "--library") {
    if (value.empty()) return Usage("--library needs a path", host);
    run.library = value;
  } else if (value == "commit") {
    run.then = Then::kCommit;
  } else if (value == "rollback") {
    run.then = Then::kRollback;
  } else if (value == "none") {
    run.then = Then::kNone;
  } else {
    return Usage("--then takes commit, rollback or none", host);
  }
  return kParsed;
}

// Reads one option, argument, whose value (when it takes one and has no
// "=VALUE") is arguments[i], which it then steps past. Returns kParsed, or
// the exit status when the option ends the run (--help, --version, a usage
// error).
int ReadOption(const std::string& argument,
               const std::vector<std::string>& arguments, size_t& i,
               Invocation& run, const QexrunHost& host) {
  if (argument == "-h" || argument == "--help") {
    return host.writeOut(std::string(kUsage) + kHelp, host.context)
               ? kQexrunSucceeded
               : kQexrunOutputFailed;
  }
  if (argument == "--version") {
    return host.writeOut(std::string("QEXCmdTesk ") + TESK_PLUGIN_VERSION +
                             "\nSQLite " + sqlite3_libversion() + "\n",
                         host.context)
               ? kQexrunSucceeded
               : kQexrunOutputFailed;
  }
  if (argument == "--json") {
    run.json = true;
    return kParsed;
  }
  // The options with a value: "--name VALUE" or "--name=VALUE".
  size_t equals = argument.find('=');
  std::string option = argument.substr(0, equals);
  if (option != "--library" && option != "--then") {
    return Usage("unknown option " + argument, host);
  }
  if (equals != std::string::npos) {
    return SetValueOption(option, argument.substr(equals + 1), run, host);
  }
  if (i >= arguments.size()) return Usage(option + " needs a value", host);
  return SetValueOption(option, arguments[i++], run, host);
}

// Reads the command line into run. Options come before COMMAND: every
// argument from COMMAND on belongs to the command, whatever it looks like.
// Returns kParsed, or the exit status when the command line ends the run.
int ReadCommandLine(const std::vector<std::string>& arguments, Invocation& run,
                    const QexrunHost& host) {
  size_t i = 0;
  while (i < arguments.size() && arguments[i].size() > 1 &&
         arguments[i][0] == '-') {
    const std::string& argument = arguments[i++];
    if (argument == "--") break;
    int status = ReadOption(argument, arguments, i, run, host);
    if (status != kParsed) return status;
  }
  if (i >= arguments.size()) return Usage("missing COMMAND", host);

  const std::string& name = arguments[i++];
  if (name == "CoexistenceProducts") {
    run.index = 0;
  } else if (name == "RemoveCoexistenceProducts") {
    run.index = 1;
  } else if (!ParseIndex(name, run.index)) {
    return Usage("COMMAND is not a command name or number: " + name, host);
  }
  for (; i < arguments.size(); ++i) {
    run.commandArguments.push_back(ToUtf16(arguments[i]));
  }
  return kParsed;
}

// After a failed step: one line on standard error when the database file, or
// the folder where it is or would be made, is not writable by this user (a
// write as an ordinary user fails for that, and the log cannot say so).
void HintAtPermissions(const QexrunHost& host) {
  std::string folder, file;
  if (!TeskGetDatabasePath(file, &folder)) return;
  // The file when it is there, else the innermost folder that is.
  std::string blocked;
  if (PathExists(file) && !QexrunMayWrite(file)) {
    blocked = file;
  } else {
    std::string place = folder;
    std::string parent;
    while (!PathExists(place) && GetParentFolder(place, parent) &&
           parent != place) {
      place = parent;
    }
    if (IsDirectory(place) && !QexrunMayWrite(place)) blocked = place;
  }
  if (blocked.empty()) return;
  host.writeErr("qexrun: " + TeskVisibleText(blocked) +
                    " is not writable by this user; installers run this step "
                    "as " +
                    kQexrunInstallerUser + "\n",
                host.context);
}

// Runs the command as an install step: Execute, then Commit, Rollback or
// neither, then its destruction.
void RunStep(QEXCommand* command, Then then) {
  command->Execute();
  if (then == Then::kCommit) {
    command->Commit();
  } else if (then == Then::kRollback) {
    command->Rollback();
  }
  delete command;
}

// Loads the plug-in, builds the command with its factory and runs it.
// Returns the exit status.
int RunInvocation(const Invocation& run, const QexrunHost& host) {
  GetCommandObjectFunction factory =
      host.loadFactory(run.library, host.context);
  if (factory == nullptr) return kQexrunLoadFailed;

  StdoutLogAppender logger(run.json, host);
  std::vector<QEXCommand*> commands;
  int result =
      factory(run.index, run.commandArguments, logger, nullptr, commands);
  if (result != 0) return result;
  if (commands.empty()) {
    host.writeErr("qexrun: the factory returned 0 but no command\n",
                  host.context);
    return kQexrunLoadFailed;
  }
  RunStep(commands.back(), run.then);
  if (logger.failed()) HintAtPermissions(host);
  // A log that did not reach its reader outweighs what it said: whoever
  // reads it has nothing to go by.
  if (logger.writeFailed()) return kQexrunOutputFailed;
  return logger.failed() ? kQexrunLoggedFailure : kQexrunSucceeded;
}

}  // namespace

int QexrunRun(const std::vector<std::string>& arguments,
              const QexrunHost& host) {
  Invocation run;
  int status = ReadCommandLine(arguments, run, host);
  if (status != kParsed) return status;
  return RunInvocation(run, host);
}

int QexrunMain(const std::vector<std::string>& arguments) {
  const QexrunHost host = {WriteStdout, WriteStderr, LoadFactory, nullptr};
  return QexrunRun(arguments, host);
}
