// SPDX-License-Identifier: MIT
// tesk_rel_worker: a small host engine for the reliability tests. It loads
// the built plug-in with dlopen, runs each operation of its command line
// through the engine cycle (GetCommandObject, Execute, Commit, destruction)
// and prints each step and each log line on standard output, one write(2)
// per line, so that a process killed at any moment has printed whole lines
// only, and every line up to the kill.
//
//   tesk_rel_worker [--wait-stdin] [--pause-at STEP] OPERATION...
//
// OPERATION is write:ID (CoexistenceProducts with fixed product texts) or
// remove:ID (RemoveCoexistenceProducts). Before each step it prints
// "@STEP OPERATION": STEP is construct (the factory, which opens the
// session), execute, commit, destroy (which closes the session) and done.
// Log lines are "L<TAB>level<TAB>code<TAB>message".
//   --wait-stdin  reads standard input to its end before the first operation,
//                 so that a test can start several workers at one moment.
//   --pause-at S  on reaching step S the first time, prints "@paused" and
//                 waits to be killed.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/formattinglogappender.h"

namespace {

void WriteLine(const std::string& line) {
  std::string text = line + "\n";
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

// Prints each call as "L<TAB>level<TAB>code<TAB>message".
class StdoutLogger : public FormattingLogAppender {
 protected:
  void Write(LogKind, int level, const char* code, const char*,
             const std::string& message) override {
    WriteLine("L\t" + std::to_string(level) + "\t" + code + "\t" + message);
  }
};

QEXString Widen(const std::string& ascii) {
  QEXString result;
  for (char c : ascii) {
    result.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  return result;
}

std::string pauseAt;

void Step(const std::string& step, const std::string& operation) {
  WriteLine("@" + step + " " + operation);
  if (!pauseAt.empty() && step == pauseAt) {
    pauseAt.clear();
    WriteLine("@paused");
    for (;;) ::pause();
  }
}

void WaitForStdin() {
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operations;
  bool waitStdin = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--wait-stdin") {
      waitStdin = true;
    } else if (argument == "--pause-at" && i + 1 < argc) {
      pauseAt = argv[++i];
    } else {
      operations.push_back(argument);
    }
  }

  void* library = ::dlopen(TESK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", TESK_PLUGIN_PATH, ::dlerror());
    return 2;
  }
  auto factory = reinterpret_cast<GetCommandObjectFunction>(
      ::dlsym(library, "GetCommandObject"));
  if (factory == nullptr) return 2;
  if (waitStdin) WaitForStdin();

  StdoutLogger logger;
  for (const std::string& operation : operations) {
    size_t colon = operation.find(':');
    std::string kind = operation.substr(0, colon);
    std::string id =
        colon == std::string::npos ? "" : operation.substr(colon + 1);
    unsigned int index;
    std::vector<QEXString> arguments;
    if (kind == "write") {
      index = 0;
      arguments = {Widen("Family"), Widen("Product"), Widen(id), Widen("1.0"),
                   Widen("signature")};
    } else if (kind == "remove") {
      index = 1;
      arguments = {Widen(id)};
    } else {
      std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
      return 64;
    }

    std::string name = kind + " " + id;
    Step("construct", name);
    std::vector<QEXCommand*> commands;
    int result = factory(index, arguments, logger, nullptr, commands);
    if (result != 0 || commands.size() != 1) {
      WriteLine("@factory-failed " + name + " " + std::to_string(result));
      return 3;
    }
    QEXCommand* command = commands[0];
    Step("execute", name);
    command->Execute();
    Step("commit", name);
    command->Commit();
    Step("destroy", name);
    delete command;
    Step("done", name);
  }
  return 0;
}
