// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// tesk_rel_worker: a small host engine for the reliability tests. It loads
// the built plug-in with dlopen, runs each operation of its command line
// through the engine cycle (GetCommandObject, Execute, Commit, destruction)
// and prints each step and each log line on standard output, one write(2)
// per line, so that a process killed at any moment has printed whole lines
// only, and every line up to the kill.
//
//   tesk_rel_worker [--wait-stdin] [--pause-at STEP] [--hold-at STEP]
//                   [--order FILE] OPERATION...
//
// OPERATION is write:ID (CoexistenceProducts with fixed product texts) or
// remove:ID (RemoveCoexistenceProducts), optionally followed by :commit (the
// default), :rollback or :none (the command is destroyed without either,
// which commits). Before each step it prints "@STEP OPERATION": STEP is
// construct (the factory, which opens the session), execute, commit (the
// ending, whichever it is), destroy (which closes the session) and done.
// Log lines are "L<TAB>level<TAB>code<TAB>message"; after "@done" it prints
// "=seconds S", the time from construct to done.
//   --wait-stdin  reads standard input to its end before the first operation,
//                 so that a test can start several workers at one moment.
//   --pause-at S  on reaching step S the first time, prints "@paused" and
//                 waits to be killed.
//   --hold-at S   on reaching step S the first time, prints "@held" and
//                 reads standard input to its end before going on, so that
//                 a test can act between two steps.
//   --order FILE  runs each ending and destruction under an exclusive flock
//                 of FILE, which holds a counter: it takes the next number
//                 and prints "=order N" first. A step that changed tesk.db
//                 holds its write lock until its ending, so the numbers of
//                 those steps are the order of their changes. Before Execute
//                 it prints "=before N", the counter as it stands (under a
//                 shared flock): a step that changed nothing, and so ended
//                 its transaction within Execute, saw tesk.db as the steps
//                 numbered up to some M between that N and its own number
//                 less one left it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/formattinglogappender.h"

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
std::string holdAt;

void WaitForStdin() {
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
  }
}

void Step(const std::string& step, const std::string& operation) {
  WriteLine("@" + step + " " + operation);
  if (!pauseAt.empty() && step == pauseAt) {
    pauseAt.clear();
    WriteLine("@paused");
    for (;;) ::pause();
  }
  if (!holdAt.empty() && step == holdAt) {
    holdAt.clear();
    WriteLine("@held");
    WaitForStdin();
  }
}

double Seconds() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Prints the order file's counter as it stands, under a shared lock.
void PrintOrderBefore(const std::string& orderPath) {
  if (orderPath.empty()) return;
  int fd = ::open(orderPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
  char text[32] = {0};
  ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
  ::close(fd);
  WriteLine("=before " + std::to_string(got > 0 ? std::atol(text) : 0));
}

// Locks the order file and prints the next number of its counter (a decimal
// text). Returns the locked descriptor, or -1 without --order.
int TakeOrder(const std::string& orderPath) {
  if (orderPath.empty()) return -1;
  int fd = ::open(orderPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  char text[32] = {0};
  ssize_t got = ::pread(fd, text, sizeof(text) - 1, 0);
  long number = got > 0 ? std::atol(text) + 1 : 1;
  std::string next = std::to_string(number);
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, next.data(), next.size(), 0) !=
          static_cast<ssize_t>(next.size())) {
    WriteLine("=order-failed");
  }
  WriteLine("=order " + next);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> operations;
  bool waitStdin = false;
  std::string orderPath;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--wait-stdin") {
      waitStdin = true;
    } else if (argument == "--pause-at" && i + 1 < argc) {
      pauseAt = argv[++i];
    } else if (argument == "--hold-at" && i + 1 < argc) {
      holdAt = argv[++i];
    } else if (argument == "--order" && i + 1 < argc) {
      orderPath = argv[++i];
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
    std::string ending = "commit";
    size_t second = id.find(':');
    if (second != std::string::npos) {
      ending = id.substr(second + 1);
      id.erase(second);
    }
    if (ending != "commit" && ending != "rollback" && ending != "none") {
      std::fprintf(stderr, "unknown ending %s\n", ending.c_str());
      return 64;
    }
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
    double start = Seconds();
    Step("construct", name);
    std::vector<QEXCommand*> commands;
    int result = factory(index, arguments, logger, nullptr, commands);
    if (result != 0 || commands.size() != 1) {
      WriteLine("@factory-failed " + name + " " + std::to_string(result));
      return 3;
    }
    QEXCommand* command = commands[0];
    PrintOrderBefore(orderPath);
    Step("execute", name);
    command->Execute();
    int orderFd = TakeOrder(orderPath);
    Step("commit", name);
    if (ending == "commit") command->Commit();
    if (ending == "rollback") command->Rollback();
    Step("destroy", name);
    delete command;
    if (orderFd >= 0) ::close(orderFd);  // drops the flock
    Step("done", name);
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "=seconds %.4f", Seconds() - start);
    WriteLine(seconds);
  }
  return 0;
}
