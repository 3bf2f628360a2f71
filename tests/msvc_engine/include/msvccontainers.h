// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The test engine's std::basic_string and std::vector, laid out as the
// Visual C++ standard library lays them out for x86 in a release build
// (_ITERATOR_DEBUG_LEVEL 0), with std::allocator's memory rules: operator new
// and delete, and blocks of 4,096 bytes and more 32-byte aligned with the
// raw pointer in the word before. Only what the engine uses is here; the
// shims <string>, <vector> and <cstdint> beside this file include it, so that
// engine/qexengine.h builds unchanged against these containers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef _ITERATOR_DEBUG_LEVEL
#define _ITERATOR_DEBUG_LEVEL 0
#endif

void* operator new(size_t bytes);
void operator delete(void* block) noexcept;
void operator delete(void* block, size_t bytes) noexcept;
inline void* operator new(size_t, void* place) noexcept { return place; }

// Called when a block handed back does not carry the big-block rule's raw
// pointer (the Visual C++ library stops the process there too).
[[noreturn]] void MsvcEngineHeapFault(const char* what, const void* block);

namespace std {

using ::int32_t;
using ::int64_t;
using ::size_t;
using ::uint16_t;
using ::uint32_t;
using ::uint64_t;
using ::uint8_t;
using ::uintptr_t;

// std::allocator<T>::allocate and deallocate, in bytes.
namespace msvc_allocator {
constexpr size_t kBigBlock = 4096;
constexpr size_t kBigAlignment = 32;
constexpr size_t kExtraBytes = sizeof(void*) + kBigAlignment - 1;  // 35

inline void* Allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kBigBlock) return ::operator new(bytes);
  uintptr_t raw =
      reinterpret_cast<uintptr_t>(::operator new(bytes + kExtraBytes));
  uintptr_t user = (raw + kExtraBytes) & ~(kBigAlignment - 1);
  reinterpret_cast<uintptr_t*>(user)[-1] = raw;
  return reinterpret_cast<void*>(user);
}

inline void Deallocate(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes >= kBigBlock) {
    uintptr_t user = reinterpret_cast<uintptr_t>(block);
    uintptr_t raw = reinterpret_cast<uintptr_t*>(block)[-1];
    uintptr_t shift = user - raw;
    if (user % kBigAlignment != 0 || shift < sizeof(void*) ||
        shift > kExtraBytes) {
      MsvcEngineHeapFault("a big block without its raw pointer", block);
    }
    ::operator delete(reinterpret_cast<void*>(raw), bytes + kExtraBytes);
    return;
  }
  ::operator delete(block, bytes);
}
}  // namespace msvc_allocator

// The union of the inline buffer and the heap pointer, then size and
// capacity. Inline up to 15 char or 7 wchar_t; a heap capacity is the
// requested one with the low bits set (15 or 7), or 1.5 times the old one.
template <class C>
class basic_string {
 public:
  static constexpr size_t kBufferSize = 16 / sizeof(C) < 1 ? 1 : 16 / sizeof(C);
  static constexpr size_t kInlineCapacity = kBufferSize - 1;
  static constexpr size_t kMask = sizeof(C) <= 1 ? 15 : sizeof(C) <= 2 ? 7 : 3;

  basic_string() noexcept : size_(0), capacity_(kInlineCapacity) {
    storage_.buffer[0] = C();
  }
  basic_string(const C* text, size_t count) : basic_string() {
    assign(text, count);
  }
  basic_string(const C* text) : basic_string() { assign(text, Length(text)); }
  basic_string(const basic_string& other) : basic_string() {
    assign(other.data(), other.size_);
  }
  basic_string& operator=(const basic_string& other) {
    if (this != &other) assign(other.data(), other.size_);
    return *this;
  }
  ~basic_string() { Release(); }

  size_t size() const noexcept { return size_; }
  size_t length() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  bool is_inline() const noexcept { return capacity_ <= kInlineCapacity; }
  const C* data() const noexcept {
    return is_inline() ? storage_.buffer : storage_.pointer;
  }
  C* data() noexcept {
    return is_inline() ? storage_.buffer : storage_.pointer;
  }
  const C* c_str() const noexcept { return data(); }
  C operator[](size_t i) const noexcept { return data()[i]; }

  void assign(const C* text, size_t count) {
    if (count > capacity_) {
      size_t wanted = count | kMask;
      size_t grown = capacity_ + capacity_ / 2;
      size_t capacity = wanted > grown ? wanted : grown;
      C* block =
          static_cast<C*>(msvc_allocator::Allocate((capacity + 1) * sizeof(C)));
      Release();
      storage_.pointer = block;
      capacity_ = capacity;
    }
    C* target = data();
    for (size_t i = 0; i < count; ++i) target[i] = text[i];
    target[count] = C();
    size_ = count;
  }
  bool equals(const C* text, size_t count) const noexcept {
    if (count != size_) return false;
    for (size_t i = 0; i < count; ++i) {
      if (data()[i] != text[i]) return false;
    }
    return true;
  }

 private:
  static size_t Length(const C* text) {
    size_t n = 0;
    while (text[n] != C()) ++n;
    return n;
  }
  void Release() noexcept {
    if (!is_inline()) {
      msvc_allocator::Deallocate(storage_.pointer, (capacity_ + 1) * sizeof(C));
    }
    capacity_ = kInlineCapacity;
    size_ = 0;
    storage_.buffer[0] = C();
  }

 public:
  // Public so that the layout can be checked below.
  union Storage {
    C buffer[kBufferSize];
    C* pointer;
  } storage_;
  size_t size_;
  size_t capacity_;
};

typedef basic_string<char> string;
typedef basic_string<wchar_t> wstring;

// First, last and end of storage; growth to 1.5 times the capacity, or to the
// size needed when that is more.
template <class T>
class vector {
 public:
  vector() noexcept : first_(nullptr), last_(nullptr), end_(nullptr) {}
  vector(const vector&) = delete;
  vector& operator=(const vector&) = delete;
  ~vector() {
    clear();
    msvc_allocator::Deallocate(first_, capacity() * sizeof(T));
  }

  size_t size() const noexcept { return static_cast<size_t>(last_ - first_); }
  size_t capacity() const noexcept {
    return static_cast<size_t>(end_ - first_);
  }
  bool empty() const noexcept { return first_ == last_; }
  T* data() noexcept { return first_; }
  const T* data() const noexcept { return first_; }
  T& operator[](size_t i) noexcept { return first_[i]; }
  const T& operator[](size_t i) const noexcept { return first_[i]; }
  T& back() noexcept { return last_[-1]; }

  void reserve(size_t capacity) {
    if (capacity > this->capacity()) Reallocate(capacity);
  }
  void push_back(const T& value) {
    if (last_ == end_) {
      size_t old = capacity();
      size_t grown = old + old / 2;
      Reallocate(grown < size() + 1 ? size() + 1 : grown);
    }
    new (last_) T(value);
    ++last_;
  }
  void pop_back() noexcept {
    --last_;
    last_->~T();
  }
  void clear() noexcept {
    while (last_ != first_) pop_back();
  }

 private:
  void Reallocate(size_t capacity) {
    T* block = static_cast<T*>(msvc_allocator::Allocate(capacity * sizeof(T)));
    size_t count = size();
    for (size_t i = 0; i < count; ++i) {
      new (block + i) T(first_[i]);
      first_[i].~T();
    }
    msvc_allocator::Deallocate(first_, this->capacity() * sizeof(T));
    first_ = block;
    last_ = block + count;
    end_ = block + capacity;
  }

 public:
  T* first_;
  T* last_;
  T* end_;
};

}  // namespace std

#if defined(_M_IX86)
static_assert(sizeof(void*) == 4, "x86 only");
static_assert(sizeof(std::string) == 24,
              "std::string: 16-byte union, size, capacity");
static_assert(sizeof(std::wstring) == 24,
              "std::wstring: 16-byte union, size, capacity");
static_assert(sizeof(wchar_t) == 2, "wchar_t is UTF-16");
static_assert(std::string::kInlineCapacity == 15 &&
                  std::wstring::kInlineCapacity == 7,
              "inline capacities");
static_assert(offsetof(std::string, size_) == 16 &&
                  offsetof(std::string, capacity_) == 20,
              "std::string: size at 16, capacity at 20");
static_assert(offsetof(std::wstring, size_) == 16 &&
                  offsetof(std::wstring, capacity_) == 20,
              "std::wstring: size at 16, capacity at 20");
static_assert(sizeof(std::vector<void*>) == 12 &&
                  offsetof(std::vector<void*>, last_) == 4 &&
                  offsetof(std::vector<void*>, end_) == 8,
              "std::vector: first, last, end of storage");
static_assert(std::msvc_allocator::kExtraBytes == 35,
              "big blocks: 35 extra bytes");
#endif
