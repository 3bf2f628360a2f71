// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Runs the worker with the system-call recorder preloaded
// (syscall_recorder.c), for the tests that read back what a step did to the
// files below the common folder.
#pragma once

#include <string>

#include "tests/support/process.h"
#include "tests/support/testenv.h"

namespace reliability {

// The common folder of the test's database location, with every link in it
// resolved (the recorder compares paths as the system reports them); empty
// when it cannot be resolved.
std::string ResolvedCommonFolder(const TestCommonFolder& common);

// Runs the worker's operation ("write:ID", "remove:ID") on the database
// below commonFolder, recording into the log at record.
ProcessResult RunRecordedWorker(const std::string& operation,
                                const std::string& commonFolder,
                                const std::string& record);

}  // namespace reliability
