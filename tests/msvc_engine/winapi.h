// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The few kernel32, shell32 and ucrtbase functions the test engine calls,
// declared here because no Windows headers are used; their import libraries
// come from the .def files beside this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Declares the Win32 and C runtime calls with C linkage, so that their names match the import
// libraries. The heap functions work together: GetProcessHeaps supplies handles, HeapLock holds
// one heap still, and HeapWalk steps a HeapEntry through it until HeapUnlock. The layouts must
// match what Windows reads and writes.
typedef void* HANDLE;
typedef unsigned long DWORD;

// The part of PROCESS_HEAP_ENTRY that a heap walk reads (28 bytes on x86).
struct HeapEntry {
  // Null before the first HeapWalk call starts the walk; later calls continue from the entry left
  // here, so keep it unchanged between them.
  void* data;
  DWORD size;
  unsigned char overhead;
  unsigned char regionIndex;
  unsigned short flags;
  DWORD rest[4];
};
// 4 + 4 + 1 + 1 + 2 + 16 = 28 with 4-byte pointers; a 64-bit build stops here.
static_assert(sizeof(HeapEntry) == 28, "PROCESS_HEAP_ENTRY on x86");
constexpr unsigned short kHeapEntryBusy = 0x0004;
// The conversion wraps modulo 2^32: -11 becomes 0xFFFFFFF5.
constexpr DWORD kStdOutput = static_cast<DWORD>(-11);
constexpr DWORD kStdError = static_cast<DWORD>(-12);
constexpr DWORD kPageReadWrite = 0x04;

struct ExceptionRecord {
  DWORD code;
  DWORD flags;
  ExceptionRecord* next;
  void* address;
};
struct ExceptionPointers {
  ExceptionRecord* record;
  void* context;
};
typedef long(__stdcall* ExceptionFilter)(ExceptionPointers*);

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data,
                                              DWORD size, DWORD* written,
                                              void* overlapped);
[[noreturn]] __declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* path);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module,
                                                     const char* name);
__declspec(dllimport) DWORD __stdcall GetLastError();
// Returns the total number of heaps; a result above count means the array was too small.
__declspec(dllimport) DWORD
    __stdcall GetProcessHeaps(DWORD count, HANDLE* heaps);
__declspec(dllimport) int __stdcall HeapLock(HANDLE heap);
__declspec(dllimport) int __stdcall HeapUnlock(HANDLE heap);
// Zero means the end of the heap as well as failure; GetLastError tells them apart.
__declspec(dllimport) int __stdcall HeapWalk(HANDLE heap, HeapEntry* entry);
// A null block checks the whole heap.
__declspec(dllimport) int __stdcall HeapValidate(HANDLE heap, DWORD flags,
                                                 const void* block);
__declspec(dllimport) ExceptionFilter
    __stdcall SetUnhandledExceptionFilter(ExceptionFilter filter);
__declspec(dllimport) int __stdcall VirtualProtect(void* address, size_t size,
                                                   DWORD protection,
                                                   DWORD* old);
__declspec(dllimport) int __stdcall WideCharToMultiByte(
    unsigned codePage, DWORD flags, const wchar_t* text, int length, char* out,
    int outSize, const char* defaultChar, int* usedDefault);

__declspec(dllimport) wchar_t** __stdcall CommandLineToArgvW(
    const wchar_t* line, int* count);

__declspec(dllimport) void* __cdecl malloc(size_t bytes);
__declspec(dllimport) void __cdecl free(void* block);
// The heap behind malloc, as an integer to be cast to HANDLE.
__declspec(dllimport) intptr_t __cdecl _get_heap_handle();
}
