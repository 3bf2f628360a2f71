// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The string arena: every string that a query hands out is a block of its
// own, recorded here and released only with the connection.
#include <cstdlib>
#include <cstring>

#include "teskdb/pcddatabase.h"
#include "teskdb/pcdseam.h"

void* PcdDatabase::AllocString(size_t size) {
  if (!clock_.Charge(static_cast<int64_t>(size))) return nullptr;
  void* block = PcdArenaAlloc(size);
  if (block == nullptr) return nullptr;
  try {
    strings_.push_back(block);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  return block;
}

char* PcdDatabase::CopyString(const char* text) {
  size_t size = std::strlen(text) + 1;
  char* block = static_cast<char*>(AllocString(size));
  if (block != nullptr) std::memcpy(block, text, size);
  return block;
}
