// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The Visual C++ (x86, release, _ITERATOR_DEBUG_LEVEL 0) forms of what
// crosses the boundary, laid out by hand for the MinGW build of the Visual
// C++-ABI flavour: the engine's strings and vectors, its heap, and the calling
// convention of its member functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Member functions of Visual C++ classes: this in ECX, the callee pops the
// stack arguments. Variadic ones are cdecl with this as the first argument.
#define TESK_MSVC_MEMBER __attribute__((thiscall))

// std::basic_string<Char>: the inline buffer (15 char or 7 wchar_t and the
// NUL) shares its 16 bytes with the heap pointer; a capacity above the
// buffer's means the text is on the heap.
template <typename Char>
struct MsvcBasicString {
  static constexpr uint32_t kInlineCapacity = 16 / sizeof(Char) - 1;
  union {
    Char buffer[kInlineCapacity + 1];
    Char* pointer;
  };
  uint32_t size;
  uint32_t capacity;

  const Char* Data() const {
    return capacity > kInlineCapacity ? pointer : buffer;
  }
};
typedef MsvcBasicString<char> MsvcString;
typedef MsvcBasicString<wchar_t> MsvcWString;

static_assert(sizeof(wchar_t) == 2, "the engine's wchar_t is UTF-16");
static_assert(sizeof(MsvcString) == 24 && sizeof(MsvcWString) == 24,
              "a Visual C++ x86 string is 24 bytes");
static_assert(offsetof(MsvcString, size) == 16 &&
                  offsetof(MsvcString, capacity) == 20 &&
                  offsetof(MsvcWString, size) == 16 &&
                  offsetof(MsvcWString, capacity) == 20,
              "size at 16, capacity at 20");

// std::vector<T>: the first element, one past the last, one past the storage.
template <typename T>
struct MsvcVector {
  T* first;
  T* last;
  T* end;
};
static_assert(sizeof(MsvcVector<int>) == 12, "a Visual C++ x86 vector is 12 bytes");

// The engine's heap, ucrtbase.dll's malloc and free under std::allocator's
// rule for blocks of 4,096 bytes and more. Null when there is no memory or
// the process has no ucrtbase.dll loaded.
void* MsvcAllocate(size_t bytes);
// Frees a block of MsvcAllocate, or of the engine's std::allocator, of that
// many bytes; null does nothing.
void MsvcDeallocate(void* block, size_t bytes);

// Fills *string, which holds nothing yet, with a copy of text; the heap part
// comes from MsvcAllocate (the engine's heap). False when there is no memory,
// and *string is then empty.
bool MsvcStringAssign(MsvcString* string, const std::string& text);
// Frees what MsvcStringAssign allocated; *string is left empty.
void MsvcStringFree(MsvcString* string);

// Appends element to vector, growing it as std::allocator would (by half, in
// the engine's heap). False when there is no memory; vector is then unchanged.
bool MsvcVectorAppend(MsvcVector<void*>* vector, void* element);

// The engine's LogAppender; its vtable is declared where it is called.
struct MsvcLogAppender;

// GetCommandObject of this flavour, in the engine's forms; the export itself
// is apart, since engine/qexengine.h declares it in the MinGW forms.
int TeskMsvcGetCommandObject(unsigned int index,
                             const MsvcVector<MsvcWString>& arguments,
                             MsvcLogAppender& logger,
                             MsvcVector<void*>& commands);
