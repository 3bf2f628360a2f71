// qexrun: a small host engine that loads the plug-in, builds one command and
// runs it as an install step. The platform files supply the entry point and
// the library loader; the rest is shared.
#pragma once

#include <string>
#include <vector>

#include "engine/qexengine.h"

// Exit statuses besides the factory's own results (0, 3, 4, 6).
constexpr int kQexrunLoadFailed = 1;
constexpr int kQexrunUsage = 64;

// Loads the library at path (empty: the plug-in beside the executable) and
// returns its GetCommandObject, or null after printing the reason on stderr.
GetCommandObjectFunction QexrunLoadFactory(const std::string& path);

// Runs the command line (UTF-8, without the program name) and returns the
// exit status.
int QexrunMain(const std::vector<std::string>& arguments);
