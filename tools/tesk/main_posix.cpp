// tesk's entry point on POSIX: the arguments arrive as UTF-8 already.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tesk/tesk.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string out;
  std::string err;
  int status = TeskToolMain(arguments, out, err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  // Output that did not reach its reader is a failure.
  if (std::fflush(stdout) != 0 && status == kTeskToolOk) {
    status = kTeskToolFailed;
  }
  return status;
}
