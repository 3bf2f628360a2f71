// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The recorded worker run of recordedrun_posix.h.
#include "tests/reliability/recordedrun_posix.h"

#include <cstdlib>
#include <memory>

#include "platform/platform.h"

namespace reliability {

std::string ResolvedCommonFolder(const TestCommonFolder& common) {
  std::string folder;
  if (!GetParentFolder(common.TamrikFolder(), folder)) return std::string();
  std::unique_ptr<char, void (*)(void*)> resolved(
      ::realpath(folder.c_str(), nullptr), std::free);
  return resolved == nullptr ? std::string() : std::string(resolved.get());
}

ProcessResult RunRecordedWorker(const std::string& operation,
                                const std::string& commonFolder,
                                const std::string& record) {
  // Sanitizer runtimes want to come first among the libraries; the recorder
  // calls only what the runtime lets through.
  std::string asan = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS")) {
    asan = std::string(options) + ":" + asan;
  }
  return RunProcess({TESK_REL_WORKER, operation},
                    {{"LD_PRELOAD", TESK_SYSCALL_RECORDER},
                     {"TESK_RECORD_ROOT", commonFolder},
                     {"TESK_RECORD_LOG", record},
                     {"CommonProgramFiles", commonFolder},
                     {"ASAN_OPTIONS", asan}});
}

}  // namespace reliability
