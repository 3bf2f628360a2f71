// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// qexrun: a small host engine that loads the plug-in, builds one command and
// runs it as an install step. The platform files supply the entry point; the
// rest is shared.
#pragma once

#include <string>
#include <vector>

#include "engine/qexengine.h"

// Exit statuses besides the factory's own refusals (3 unknown command number,
// 4 wrong number of arguments, 6 no memory), which qexrun passes on.
constexpr int kQexrunSucceeded = 0;      // ran, logged nothing of level <= 3
constexpr int kQexrunLoadFailed = 1;     // the library could not serve
constexpr int kQexrunLoggedFailure = 2;  // ran, logged a line of level <= 3
constexpr int kQexrunUsage = 64;
// The step ran (its outcome is in tesk.db) or --help or --version was asked
// for, but what qexrun writes on standard output did not all reach it.
constexpr int kQexrunOutputFailed = 74;

// Runs the command line (UTF-8, without the program name) and returns the
// exit status: the process's run, on standard output and standard error,
// with the plug-in loaded from --library or beside qexrun.
int QexrunMain(const std::vector<std::string>& arguments);

// What a run meets of the world. writeOut takes each piece of standard
// output (a log line, the help text) and returns false when it did not all
// go; writeErr takes each message for standard error; loadFactory gives the
// factory of the plug-in at path (empty: the default one), or null after it
// has written why not through writeErr.
struct QexrunHost {
  bool (*writeOut)(const std::string& text, void* context);
  void (*writeErr)(const std::string& text, void* context);
  GetCommandObjectFunction (*loadFactory)(const std::string& path,
                                          void* context);
  void* context;
};

// QexrunMain's run with its output and its plug-in supplied by host, so that
// it runs in a process that is not qexrun's.
int QexrunRun(const std::vector<std::string>& arguments,
              const QexrunHost& host);

// Per platform: true when the current user may write the file, or create
// files in the folder, at path (asked without changing anything).
bool QexrunMayWrite(const std::string& path);

// Per platform: who installers run as ("root", "administrator").
extern const char* const kQexrunInstallerUser;
