// RunProcess on POSIX: fork, execvp with an environment of its own, and both
// output pipes read with poll until they close.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/process.h"

extern char** environ;

namespace {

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
    environ = envp.data();
    ::execvp(argv[0], argv.data());
    const char message[] = "RunProcess: cannot start the program\n";
    ssize_t ignored = ::write(2, message, sizeof(message) - 1);
    (void)ignored;
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);

  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* targets[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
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
