// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Worker processes for the tests (POSIX): starting a program in the
// background with its output in a file, waiting for it or for a line of its
// output, and killing it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A running worker; its standard output goes to a file.
struct WorkerProcess {
  pid_t pid = -1;
  std::string outputPath;
};

// Starts the program with the arguments, in the test's environment
// (CommonProgramFiles included). Standard output goes to outputPath, standard
// input comes from stdinFd (-1: /dev/null). False when it cannot be started.
bool StartWorker(const std::string& program,
                 const std::vector<std::string>& arguments,
                 const std::string& outputPath, int stdinFd,
                 WorkerProcess& worker);

// Waits up to timeoutSeconds for the worker to end. True when it exited,
// with its exit status in exitStatus; false when it was killed by a signal
// or did not end in time (then it is killed).
bool WaitWorker(WorkerProcess& worker, double timeoutSeconds, int& exitStatus);

// Kills the worker with SIGKILL and reaps it.
void KillWorker(WorkerProcess& worker);

// Waits until the worker's output holds the line; false after timeoutSeconds
// or when the worker ended first.
bool WaitForOutputLine(const WorkerProcess& worker, const std::string& line,
                       double timeoutSeconds);

// A monotonic clock in seconds.
double MonotonicSeconds();

// Sleeps for the given number of microseconds.
void SleepMicroseconds(long microseconds);
