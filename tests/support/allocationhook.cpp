// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The replaced global operator new and delete of allocationhook.h.
#include "tests/support/allocationhook.h"

#include <cstdlib>
#include <new>

namespace {
AllocationHook* installed = nullptr;
}  // namespace

void SetAllocationHook(AllocationHook* hook) { installed = hook; }

void* operator new(std::size_t size) {
  if (installed != nullptr && installed->Fails(size)) throw std::bad_alloc();
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (installed != nullptr) installed->Allocated(block, size);
  return block;
}

// Not inlined: where nothing can interpose it (a PE executable) GCC would
// inline it into the library's deallocations and then take the std::free of
// a block from operator new for a mismatch (-Wmismatched-new-delete).
__attribute__((noinline)) void operator delete(void* block) noexcept {
  if (block != nullptr && installed != nullptr) installed->Released(block);
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  ::operator delete(block);
}

// The nothrow forms, which the factory and the sessions use. The standard
// library's own forward to the replaced operator new, but a sanitizer
// runtime's do not (and would pair its allocation with the std::free above),
// so they are replaced as well.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
  ::operator delete(block);
}
