// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Replacing the backend's system calls by name, for tests.
#include "platform/syscall.h"

#include <cstring>

#include "platform/platform_testing.h"

namespace {

TeskSystemCallEntry* Find(const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < kTeskSystemCallCount; ++i) {
    if (std::strcmp(teskSystemCalls[i].name, name) == 0) {
      return &teskSystemCalls[i];
    }
  }
  return nullptr;
}

}  // namespace

bool TeskSetSystemCall(const char* name, TeskSystemCall call) {
  TeskSystemCallEntry* entry = Find(name);
  if (entry == nullptr) return false;
  entry->current = call != nullptr ? call : entry->original;
  return true;
}

TeskSystemCall TeskGetOriginalSystemCall(const char* name) {
  TeskSystemCallEntry* entry = Find(name);
  return entry != nullptr ? entry->original : nullptr;
}
