// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A minimal installer engine, built against a release archive's
// include/qexengine.h alone, as an engine author would build one: it loads
// the DLL it is given, runs one command as an install step (the factory,
// Execute, Commit, destruction) and prints each log call as one line,
// "LEVEL<TAB>CODE<TAB>MESSAGE".
//
//   consumer_engine DLL write TAMRIKCODE    CoexistenceProducts
//   consumer_engine DLL remove TAMRIKCODE   RemoveCoexistenceProducts
//
// Exit status: 0 the step logged no line of level 3 or lower; 1 a usage
// error, or the DLL or its export could not be found; 2 the step logged a
// failure; 10 plus the factory's result when the factory refused.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qexengine.h"

namespace {

class PrintingLogger : public LogAppender {
 public:
  void LogText(int level, const std::string& text) override {
    Line(level, "", text.c_str());
  }
  void Log(int level, const char* format, ...) override {
    va_list arguments;
    va_start(arguments, format);
    Print(level, "", format, arguments);
    va_end(arguments);
  }
  void LogWithCode(int level, const char* code, const char* format,
                   ...) override {
    va_list arguments;
    va_start(arguments, format);
    Print(level, code, format, arguments);
    va_end(arguments);
  }
  // The lowest (most severe) level logged so far.
  int worstLevel = 99;

 private:
  void Print(int level, const char* code, const char* format,
             va_list arguments) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, arguments);
    Line(level, code, text);
  }
  void Line(int level, const char* code, const char* text) {
    std::printf("%d\t%s\t%s\n", level, code, text);
    if (level < worstLevel) worstLevel = level;
  }
};

// The engine's UTF-16 string of an ASCII argument.
QEXString Wide(const char* text) {
  return QEXString(text, text + std::strlen(text));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[2], "write") != 0 &&
                    std::strcmp(argv[2], "remove") != 0)) {
    std::fprintf(stderr, "usage: consumer_engine DLL write|remove TAMRIKCODE\n");
    return 1;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: error %lu\n", argv[1],
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  GetCommandObjectFunction factory = reinterpret_cast<GetCommandObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetCommandObject")));
  if (factory == nullptr) {
    std::fprintf(stderr, "%s has no GetCommandObject\n", argv[1]);
    return 1;
  }

  bool write = std::strcmp(argv[2], "write") == 0;
  std::vector<QEXString> arguments;
  if (write) {
    arguments = {Wide("Consumer Family"), Wide("Consumer Product"),
                 Wide(argv[3]), Wide("1.0"), Wide("consumer-signature")};
  } else {
    arguments = {Wide(argv[3])};
  }
  PrintingLogger logger;
  std::vector<QEXCommand*> commands;
  int result = factory(write ? 0 : 1, arguments, logger, nullptr, commands);
  if (result != 0) return 10 + result;
  if (commands.size() != 1) {
    std::fprintf(stderr, "the factory appended %u commands\n",
                 static_cast<unsigned>(commands.size()));
    return 1;
  }
  QEXCommand* command = commands[0];
  command->Execute();
  command->Commit();
  delete command;
  // The module stays loaded until the process ends, as an engine keeps it
  // while commands may exist.
  return logger.worstLevel <= 3 ? 2 : 0;
}
