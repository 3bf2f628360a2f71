// qexrun's engine: command-line parsing, a logger that prints one line per
// call, and the engine cycle (factory, Execute, Commit or Rollback, destroy).
#include "tools/qexrun/qexrun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/formattinglogappender.h"
#include "platform/platform.h"

namespace {

const char kUsage[] =
    "usage: qexrun [--library PATH] [--then commit|rollback|none] COMMAND "
    "[ARGUMENT...]\n"
    "COMMAND: CoexistenceProducts, RemoveCoexistenceProducts or a command "
    "number\n";

// Prints each call as: level, tab, code (empty for Log and LogText), tab,
// the formatted message.
class StdoutLogAppender : public FormattingLogAppender {
 protected:
  void Write(LogKind, int level, const char* code, const char*,
             const std::string& message) override {
    std::printf("%d\t%s\t%s\n", level, code, message.c_str());
    std::fflush(stdout);
  }
};

enum class Then { kCommit, kRollback, kNone };

int Usage(const char* problem) {
  std::fprintf(stderr, "qexrun: %s\n%s", problem, kUsage);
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

}  // namespace

int QexrunMain(const std::vector<std::string>& arguments) {
  std::string library;
  Then then = Then::kCommit;
  size_t i = 0;
  while (i < arguments.size() && arguments[i].compare(0, 2, "--") == 0) {
    const std::string& option = arguments[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (i + 1 >= arguments.size()) return Usage("missing value of an option");
    const std::string& value = arguments[i + 1];
    if (option == "--library") {
      library = value;
    } else if (option == "--then") {
      if (value == "commit") {
        then = Then::kCommit;
      } else if (value == "rollback") {
        then = Then::kRollback;
      } else if (value == "none") {
        then = Then::kNone;
      } else {
        return Usage("--then takes commit, rollback or none");
      }
    } else {
      return Usage("unknown option");
    }
    i += 2;
  }
  if (i >= arguments.size()) return Usage("missing COMMAND");

  const std::string& name = arguments[i++];
  unsigned int index = 0;
  if (name == "CoexistenceProducts") {
    index = 0;
  } else if (name == "RemoveCoexistenceProducts") {
    index = 1;
  } else if (!ParseIndex(name, index)) {
    return Usage("COMMAND is not a command name or number");
  }

  std::vector<QEXString> commandArguments;
  for (; i < arguments.size(); ++i) {
    commandArguments.push_back(ToUtf16(arguments[i]));
  }

  GetCommandObjectFunction factory = QexrunLoadFactory(library);
  if (factory == nullptr) return kQexrunLoadFailed;

  StdoutLogAppender logger;
  std::vector<QEXCommand*> commands;
  int result = factory(index, commandArguments, logger, nullptr, commands);
  if (result != 0 || commands.empty()) return result;

  QEXCommand* command = commands.back();
  command->Execute();
  if (then == Then::kCommit) {
    command->Commit();
  } else if (then == Then::kRollback) {
    command->Rollback();
  }
  delete command;
  return result;
}
