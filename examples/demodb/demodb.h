// demodb: writes the sample tesk.db that the README's tesk examples show, in
// the common folder where sessions find it. The platform files supply the
// entry point and the plug-in loader; the rest is shared.
#pragma once

#include <string>
#include <vector>

#include "engine/qexengine.h"

// Loads the library at path (empty: the plug-in beside the executable) and
// returns its GetCommandObject, or null after printing the reason on stderr.
GetCommandObjectFunction DemoLoadFactory(const std::string& path);

// Runs the command line (UTF-8, without the program name) and returns the
// exit status: 0 built, 1 a step failed or a database is there already, 64 a
// usage error.
int DemoMain(const std::vector<std::string>& arguments);
