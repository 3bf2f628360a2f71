// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The engine's heap and the Visual C++ containers that the plug-in fills in.
#include "plugin/msvc/msvcabi.h"

#include <windows.h>

#include <cstring>

namespace {

// malloc and free of ucrtbase.dll, which operator new and delete of a /MD
// engine call, looked up each time: no state, and no lock or allocation of
// its own. False when the process has no ucrtbase.dll loaded, as an engine of
// another run-time.
struct UcrtHeap {
  void* (*allocate)(size_t);
  void (*release)(void*);
};

bool FindUcrtHeap(UcrtHeap* heap) {
  HMODULE ucrt = GetModuleHandleW(L"ucrtbase.dll");
  if (ucrt == nullptr) return false;
  void* allocate = reinterpret_cast<void*>(GetProcAddress(ucrt, "malloc"));
  void* release = reinterpret_cast<void*>(GetProcAddress(ucrt, "free"));
  if (allocate == nullptr || release == nullptr) return false;
  heap->allocate = reinterpret_cast<void* (*)(size_t)>(allocate);
  heap->release = reinterpret_cast<void (*)(void*)>(release);
  return true;
}

// std::allocator's big blocks: 32-byte aligned inside a block of 35 more
// bytes, the raw block's address in the word before the aligned one.
constexpr size_t kBigBlock = 4096;
constexpr uintptr_t kBigAlignment = 32;
constexpr size_t kBigExtra = sizeof(void*) + kBigAlignment - 1;

// The largest std::vector<T*> of the engine's: max_size on x86.
constexpr size_t kVectorMaxSize = SIZE_MAX / sizeof(void*);

}  // namespace

void* MsvcAllocate(size_t bytes) {
  UcrtHeap heap;
  if (!FindUcrtHeap(&heap)) return nullptr;
  if (bytes < kBigBlock) return heap.allocate(bytes);
  if (bytes > SIZE_MAX - kBigExtra) return nullptr;
  void* raw = heap.allocate(bytes + kBigExtra);
  if (raw == nullptr) return nullptr;
  uintptr_t aligned =
      (reinterpret_cast<uintptr_t>(raw) + kBigExtra) & ~(kBigAlignment - 1);
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void MsvcDeallocate(void* block, size_t bytes) {
  if (block == nullptr) return;
  UcrtHeap heap;
  // A block exists only where the heap was found.
  if (!FindUcrtHeap(&heap)) return;
  if (bytes >= kBigBlock) block = static_cast<void**>(block)[-1];
  heap.release(block);
}

bool MsvcStringAssign(MsvcString* string, const std::string& text) {
  const size_t size = text.size();
  string->size = 0;
  string->capacity = MsvcString::kInlineCapacity;
  string->buffer[0] = '\0';
  if (size <= MsvcString::kInlineCapacity) {
    std::memcpy(string->buffer, text.data(), size);
    string->buffer[size] = '\0';
    string->size = static_cast<uint32_t>(size);
    return true;
  }
  // Visual C++ rounds a heap capacity up to a multiple of 16, less one.
  const size_t capacity = size | MsvcString::kInlineCapacity;
  if (capacity >= UINT32_MAX) return false;
  char* heapText = static_cast<char*>(MsvcAllocate(capacity + 1));
  if (heapText == nullptr) return false;
  std::memcpy(heapText, text.data(), size);
  heapText[size] = '\0';
  string->pointer = heapText;
  string->size = static_cast<uint32_t>(size);
  string->capacity = static_cast<uint32_t>(capacity);
  return true;
}

void MsvcStringFree(MsvcString* string) {
  if (string->capacity > MsvcString::kInlineCapacity) {
    MsvcDeallocate(string->pointer, string->capacity + size_t{1});
  }
  string->size = 0;
  string->capacity = MsvcString::kInlineCapacity;
  string->buffer[0] = '\0';
}

bool MsvcVectorAppend(MsvcVector<void*>* vector, void* element) {
  if (vector->last != vector->end) {
    *vector->last++ = element;
    return true;
  }
  const size_t size = static_cast<size_t>(vector->last - vector->first);
  const size_t capacity = static_cast<size_t>(vector->end - vector->first);
  if (size == kVectorMaxSize) return false;
  // Half as much again, or just the one more where that is more.
  size_t grown = capacity > kVectorMaxSize - capacity / 2
                     ? kVectorMaxSize
                     : capacity + capacity / 2;
  if (grown < size + 1) grown = size + 1;
  void** storage = static_cast<void**>(MsvcAllocate(grown * sizeof(void*)));
  if (storage == nullptr) return false;
  if (size != 0) std::memcpy(storage, vector->first, size * sizeof(void*));
  storage[size] = element;
  MsvcDeallocate(vector->first, capacity * sizeof(void*));
  vector->first = storage;
  vector->last = storage + size + 1;
  vector->end = storage + grown;
  return true;
}
