// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Processes for the tests on POSIX. RunProcess: fork, execvp with an
// environment of its own, and both output pipes read with poll until they
// close. Workers: posix_spawn with the output to a file, waitpid, kill.
#include "tests/support/process_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/process.h"
#include "tests/support/testenv.h"

// RunProcess keeps nothing between calls: it returns once the child is reaped and its output
// collected. A worker lives across calls instead: StartWorker records its pid and output path,
// WaitForOutputLine watches the file without reaping, and WaitWorker or KillWorker reaps it and
// sets pid back to -1. After that a further KillWorker does nothing, so a number the system may
// have given to another process is not signalled.
extern char** environ;

namespace {

// The size test keeps the index inside the entry, and the '=' test keeps longer names out: for
// PATH, "PATH=/bin" matches but "PATHEXT=x" does not.
bool IsNamed(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry[name.size()] == '=' &&
         entry.compare(0, name.size(), name) == 0;
}

void CloseBoth(int pipe[2]) {
  if (pipe[0] >= 0) ::close(pipe[0]);
  if (pipe[1] >= 0) ::close(pipe[1]);
}

}  // namespace

ProcessResult RunProcess(
    const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  ProcessResult result;
  if (arguments.empty()) return result;

  // Everything the child needs is built before fork.
  std::vector<std::string> variables;
  // Inherited entries that the caller replaces are left out, so that the child does not get the
  // same name twice.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    bool replaced = false;
    for (const auto& variable : environment) {
      if (IsNamed(text, variable.first)) replaced = true;
    }
    if (!replaced) variables.push_back(text);
  }
  for (const auto& variable : environment) {
    variables.push_back(variable.first + "=" + variable.second);
  }
  // The pointers lead into the strings of variables, which must not change from here on.
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(&variable[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argumentCopies(arguments);
  std::vector<char*> argv;
  for (std::string& argument : argumentCopies) argv.push_back(&argument[0]);
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe(out) != 0 || ::pipe(err) != 0) {
    CloseBoth(out);
    CloseBoth(err);
    return result;
  }
  pid_t child = ::fork();
  if (child < 0) {
    CloseBoth(out);
    CloseBoth(err);
    return result;
  }
  if (child == 0) {
    int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    // Set before execvp, which passes on environ and takes PATH from it, so a PATH given by the
    // caller also decides where the program is found. Only the child's copy changes.
    environ = envp.data();
    ::execvp(argv[0], argv.data());
    // Reached only when execvp fails; descriptor 2 is the error pipe by now, so the text arrives
    // in result.errors.
    const char message[] = "RunProcess: cannot start the program\n";
    ssize_t ignored = ::write(2, message, sizeof(message) - 1);
    (void)ignored;
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);

  // Both pipes are watched together: reading one to its end first could hang once the child fills
  // the other. End of file comes only because the parent has closed its own write ends.
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* targets[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A finished pipe has fd -1, which poll ignores. A hang-up sets revents too, so the read
      // below gets to see the end of file.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t count = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (count > 0) {
        targets[i]->append(buffer, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Descriptors are still open here only when poll failed.
  for (struct pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The worker is written only on success, so a failed start leaves it as it was.
bool StartWorker(const std::string& program,
                 const std::vector<std::string>& arguments,
                 const std::string& outputPath, int stdinFd,
                 WorkerProcess& worker) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(&argument[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
  }
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and unlike execvp in RunProcess it does not
  // search PATH.
  int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(),
                       environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  worker.pid = pid;
  worker.outputPath = outputPath;
  return true;
}

double MonotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

void SleepMicroseconds(long microseconds) {
  struct timespec delay;
  delay.tv_sec = microseconds / 1000000;
  // tv_nsec must stay below one second: 1500000 microseconds become 1 s and 500000000 ns.
  delay.tv_nsec = (microseconds % 1000000) * 1000;
  // An interrupted nanosleep stores the time left in delay, so the loop sleeps only the rest.
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

// Asks before it looks at the clock, so a worker that has already ended is reaped even with a
// timeout of 0.
bool WaitWorker(WorkerProcess& worker, double timeoutSeconds, int& exitStatus) {
  double deadline = MonotonicSeconds() + timeoutSeconds;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(worker.pid, &status, WNOHANG);
    if (done == worker.pid) {
      worker.pid = -1;
      if (!WIFEXITED(status)) return false;
      exitStatus = WEXITSTATUS(status);
      return true;
    }
    if (done < 0 && errno != EINTR) return false;
    if (MonotonicSeconds() > deadline) {
      KillWorker(worker);
      return false;
    }
    SleepMicroseconds(1000);
  }
}

void KillWorker(WorkerProcess& worker) {
  // kill with 0 or -1 would signal a whole group of processes instead of one worker.
  if (worker.pid <= 0) return;
  kill(worker.pid, SIGKILL);
  int status = 0;
  while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  worker.pid = -1;
}

bool WaitForOutputLine(const WorkerProcess& worker, const std::string& line,
                       double timeoutSeconds) {
  double deadline = MonotonicSeconds() + timeoutSeconds;
  const std::string wanted = line + "\n";
  for (;;) {
    // Ended already? Asked without reaping, so that WaitWorker still can,
    // and before reading, so that a last line before the end is seen.
    siginfo_t info;
    // With WNOHANG, waitid also succeeds when nothing has ended; si_pid staying 0 tells that case
    // apart.
    info.si_pid = 0;
    bool ended = waitid(P_PID, static_cast<id_t>(worker.pid), &info,
                        WEXITED | WNOHANG | WNOWAIT) != 0 ||
                 info.si_pid != 0;
    std::string output = ReadFileBytes(worker.outputPath);
    // Only a whole line counts: for "ready", neither "not ready" nor a "ready" still without its
    // newline matches.
    if (output.compare(0, wanted.size(), wanted) == 0 ||
        output.find("\n" + wanted) != std::string::npos) {
      return true;
    }
    if (ended || MonotonicSeconds() > deadline) return false;
    SleepMicroseconds(500);
  }
}
