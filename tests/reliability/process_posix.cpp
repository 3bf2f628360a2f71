// Worker processes for the reliability tests: posix_spawn, waitpid, kill.
#include "tests/reliability/process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "tests/support/testenv.h"

// Starts worker processes with their standard output sent to a file, waits for them under a time
// limit, and turns what they printed into one trace per command. StartWorker fills in the pid and
// output path that the waiting calls use, so it must succeed first. The pid stays set until
// WaitWorker or KillWorker reaps the child and stores -1; WaitForOutputLine only looks, so it can
// run before either.
extern char** environ;

namespace reliability {

bool StartWorker(const std::vector<std::string>& arguments,
                 const std::string& outputPath, int stdinFd,
                 WorkerProcess& worker) {
  std::vector<std::string> all = {TESK_REL_WORKER};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of all, which must not grow or change before the spawn.
  for (std::string& argument : all) argv.push_back(&argument[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  } else {
    // A worker given no descriptor reads end of file at once instead of sharing the caller's
    // input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                     O_RDONLY, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(),
                       environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself; on failure worker keeps its old values.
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
  delay.tv_nsec = (microseconds % 1000000) * 1000;
  // nanosleep stores the unslept rest in delay, so a signal does not restart the full wait.
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
  }
}

// Sets exitStatus only after a normal exit; death by a signal and a timeout both return false.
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
  // To kill(), 0 means the caller's process group and -1 every process it may signal, so a reaped
  // worker must stop here.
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
  // The newline keeps a half-written line from matching; the search below also wants one in front,
  // so the tail of a longer line does not count.
  const std::string wanted = line + "\n";
  for (;;) {
    // Ended already? Asked without reaping, so that WaitWorker still can,
    // and before reading, so that a last line before the end is seen.
    siginfo_t info;
    // With WNOHANG, waitid also succeeds while the child still runs; si_pid is then 0, which tells
    // the two cases apart.
    info.si_pid = 0;
    bool ended = waitid(P_PID, static_cast<id_t>(worker.pid), &info,
                        WEXITED | WNOHANG | WNOWAIT) != 0 ||
                 info.si_pid != 0;
    std::string output = ReadFileBytes(worker.outputPath);
    if (output.compare(0, wanted.size(), wanted) == 0 ||
        output.find("\n" + wanted) != std::string::npos) {
      return true;
    }
    if (ended || MonotonicSeconds() > deadline) return false;
    SleepMicroseconds(500);
  }
}

std::vector<CommandTrace> ParseWorkerOutput(const std::string& output) {
  std::vector<CommandTrace> traces;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 2, "L\t") == 0) {
      if (traces.empty()) continue;
      size_t levelEnd = line.find('\t', 2);
      size_t codeEnd = levelEnd == std::string::npos
                           ? std::string::npos
                           : line.find('\t', levelEnd + 1);
      if (codeEnd == std::string::npos) continue;
      LoggedLine logged;
      logged.level = std::stoi(line.substr(2, levelEnd - 2));
      logged.code = line.substr(levelEnd + 1, codeEnd - levelEnd - 1);
      logged.message = line.substr(codeEnd + 1);
      traces.back().lines.push_back(logged);
      continue;
    }
    if (line.empty() || line[0] != '@') continue;
    std::istringstream words(line.substr(1));
    std::string step, kind, id;
    words >> step >> kind >> id;
    if (kind.empty()) continue;  // "@paused"
    // Only "construct" opens a trace; later steps just move lastStep of the newest one, if kind
    // and id match.
    if (step == "construct") traces.push_back(CommandTrace{kind, id, step, {}});
    if (!traces.empty() && traces.back().kind == kind &&
        traces.back().id == id) {
      traces.back().lastStep = step;
    }
  }
  return traces;
}

}  // namespace reliability
