// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// demodb: writes the sample tesk.db that the tesk examples of docs/TESK.md
// show, in the common folder where sessions find it. The platform files supply
// the entry point; the plug-in loader is the hosts' (host/pluginloader.h).
#pragma once

#include <string>
#include <vector>

// Runs the command line (UTF-8, without the program name) and returns the
// exit status: 0 built, 1 a step failed or a database is there already, 64 a
// usage error.
int DemoMain(const std::vector<std::string>& arguments);
