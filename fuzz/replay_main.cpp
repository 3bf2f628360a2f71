// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A main for the fuzz targets in a build without libFuzzer (any compiler):
// runs every file named on the command line, and every file in the folders
// named there, through LLVMFuzzerTestOneInput once, each within a time
// bound. The native sanitizer build uses it to replay the committed corpora
// and the generated seeds as tests.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// An input that runs longer than this fails the replay instead of hanging it
// (libFuzzer's -timeout does the same for the fuzzing build).
constexpr unsigned kSecondsPerInput = 60;

// The input being run, for the message of one that runs too long.
char currentInput[4096];

void OnTimeout(int) {
  static const char kMessage[] = "replay: this input ran too long: ";
  ssize_t ignored = ::write(2, kMessage, sizeof(kMessage) - 1);
  ignored = ::write(2, currentInput, std::strlen(currentInput));
  ignored = ::write(2, "\n", 1);
  (void)ignored;
  ::_exit(70);
}

void CollectFiles(const std::string& path, std::vector<std::string>& files) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    files.push_back(path);
    return;
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) CollectFiles(path + "/" + name, files);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) CollectFiles(argv[i], files);
  if (files.empty()) {
    std::fprintf(stderr, "replay: no input files\n");
    return 1;
  }
  ::signal(SIGALRM, OnTimeout);
  for (const std::string& file : files) {
    std::snprintf(currentInput, sizeof(currentInput), "%s", file.c_str());
    std::string bytes = FuzzReadFile(file);
    ::alarm(kSecondsPerInput);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                           bytes.size());
    ::alarm(0);
  }
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
