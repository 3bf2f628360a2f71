// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Test isolation on Windows (and Wine): the common folder cannot be
// redirected, so tests use the machine's real Tamrik folder and remove it
// before and after; such tests are registered SERIAL so that they never run
// at the same time. On a real machine they refuse to start on a tesk.db that
// is already there (RefuseTheMachinesDatabase). Scratch folders are fresh folders in the temporary folder.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/testenv.h"

namespace {

bool ShowsAsLink(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The host's name of a path under Wine (wine_get_unix_file_name); empty
// elsewhere or when it has none.
std::string HostName(const std::wstring& path) {
  typedef char*(CDECL * UnixName)(LPCWSTR);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  UnixName unixName =
      kernel32 == nullptr
          ? nullptr
          : reinterpret_cast<UnixName>(reinterpret_cast<void*>(
                GetProcAddress(kernel32, "wine_get_unix_file_name")));
  if (unixName == nullptr) return std::string();
  char* name = unixName(path.c_str());
  if (name == nullptr) return std::string();
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Runs a host program under Wine, which starts Unix programs, with the
// arguments quoted by the Windows rules by which Wine splits them.
bool RunHost(const wchar_t* program, const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (word.find('"') != std::string::npos) return false;
    line += (line.empty() ? "\"" : " \"") + word + "\"";
  }
  std::wstring command = ToUtf16(line);
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// Waits up to 2 s until the path exists (or no longer does).
void AwaitPresence(const std::wstring& path, bool present) {
  for (int i = 0; i < 100; ++i) {
    bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists == present) return;
    Sleep(20);
  }
}

// The host's name of a path whose last component may not exist yet.
std::string HostNameOfEntry(const std::wstring& path) {
  size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return std::string();
  std::string folder = HostName(path.substr(0, slash));
  if (folder.empty()) return std::string();
  return folder + "/" + ToUtf8(path.substr(slash + 1));
}

// Under Wine a host link to a folder shows as a reparse point, but
// RemoveDirectoryW on it removes the folder it points at (when empty) and
// leaves the link: the host removes the link itself.
bool RemoveHostLink(const std::wstring& link) {
  std::string hostLink = HostNameOfEntry(link);
  if (hostLink.empty() ||
      !RunHost(L"Z:\\bin\\rm", {"/bin/rm", "-f", hostLink})) {
    return false;
  }
  AwaitPresence(link, false);
  return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool MakeHostLink(const std::wstring& target, const std::wstring& link) {
  std::string hostTarget = HostName(target);
  std::string hostLink = HostNameOfEntry(link);
  if (hostTarget.empty() || hostLink.empty() ||
      !RunHost(L"Z:\\bin\\ln", {"/bin/ln", "-s", hostTarget, hostLink})) {
    return false;
  }
  AwaitPresence(link, true);
  return true;
}

// Removes one file or folder tree given as a wide path.
bool RemoveWideTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return DeleteFileW(path.c_str()) != 0;
  }
  bool removed = true;
  // A reparse point (junction, symbolic link) is removed, not followed.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      !HostName(path).empty()) {
    return RemoveHostLink(path);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // Links first: once what a host link points at is gone, Wine no longer
    // sees the link, and the folder could not be removed.
    std::vector<std::wstring> links;
    std::vector<std::wstring> others;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        bool link =
            (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        (link ? links : others).push_back(path + L"\\" + name);
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    links.insert(links.end(), others.begin(), others.end());
    for (const std::wstring& child : links) {
      if (!RemoveWideTree(child)) removed = false;
    }
  }
  return RemoveDirectoryW(path.c_str()) != 0 && removed;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "test environment: %s (error %lu)\n", what,
               static_cast<unsigned long>(GetLastError()));
  std::abort();
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool VariableIsOne(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The tests remove the machine's real Tamrik folder. Before the first test of
// this process does, a tesk.db already there belongs to the machine (an
// earlier test process removed its own), and the process ends with a message
// instead, unless it runs under Wine (a prefix of the build's own) or the
// user has opted in. TESK_TESTS_PRETEND_NOT_WINE lets the tests of this
// check show the refusal under Wine; it can only make the check stricter.
void RefuseTheMachinesDatabase(const std::string& database) {
  static bool checked = false;
  if (checked) return;
  checked = true;
  if (GetFileAttributesW(ToUtf16(database).c_str()) ==
      INVALID_FILE_ATTRIBUTES) {
    return;
  }
  if (UnderWine() && !VariableIsOne("TESK_TESTS_PRETEND_NOT_WINE")) return;
  if (VariableIsOne("TESK_TESTS_USE_MACHINE_DATABASE")) return;
  std::fprintf(stderr,
               "tests: refusing to run: %s exists and these tests did not "
               "make it.\n"
               "tests: They delete the Tamrik folder that holds it, before "
               "and after each test.\n"
               "tests: Run them under Wine, or on a machine whose records "
               "may go, with TESK_TESTS_USE_MACHINE_DATABASE=1.\n",
               database.c_str());
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace

bool RemoveTree(const std::string& path) {
  if (path.empty()) return false;
  return RemoveWideTree(ToUtf16(path));
}

TestCommonFolder::TestCommonFolder() {
  if (!GetCommonTamrikFolder(tamrikFolder)) {
    Fail("no common program-files folder");
  }
  RefuseTheMachinesDatabase(DatabasePath());
  if (!RemoveTree(tamrikFolder)) Fail("cannot clear the Tamrik folder");
}

TestCommonFolder::~TestCommonFolder() { RemoveTree(tamrikFolder); }

TestScratchFolder::TestScratchFolder() {
  wchar_t temporary[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
  if (length == 0 || length > MAX_PATH) Fail("no temporary folder");
  std::wstring base(temporary, length);
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  DWORD process = GetCurrentProcessId();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    wchar_t name[64];
    std::swprintf(name, 64, L"\\tesk-test-%lu-%lu-%u",
                  static_cast<unsigned long>(process),
                  static_cast<unsigned long>(GetTickCount()), attempt);
    std::wstring candidate = base + name;
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path = ToUtf8(candidate);
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  Fail("cannot create a scratch folder");
}

TestScratchFolder::~TestScratchFolder() { RemoveTree(path); }

TestCurrentFolder::TestCurrentFolder(const std::string& folder) {
  wchar_t buffer[MAX_PATH] = {};
  DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  if (length == 0 || length >= MAX_PATH) return;
  previous = ToUtf8(std::wstring(buffer, length));
  entered = SetCurrentDirectoryW(ToUtf16(folder).c_str()) != 0;
}

TestCurrentFolder::~TestCurrentFolder() {
  if (entered && !SetCurrentDirectoryW(ToUtf16(previous).c_str())) {
    Fail("cannot return to the former current folder");
  }
}

bool MakeSymbolicLink(const std::string& target, const std::string& link,
                      bool directory) {
  std::wstring wideTarget = ToUtf16(target);
  std::wstring wideLink = ToUtf16(link);
  // Without privilege, Windows makes links where developer mode allows it.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(), flags) &&
      ShowsAsLink(wideLink)) {
    return true;
  }
  // Wine 8 answers CreateSymbolicLinkW with success and makes nothing.
  if (GetFileAttributesW(wideLink.c_str()) != INVALID_FILE_ATTRIBUTES ||
      !MakeHostLink(wideTarget, wideLink)) {
    return ShowsAsLink(wideLink);
  }
  if (ShowsAsLink(wideLink)) return true;
  // A host link that Wine shows as a plain file: it goes again at once, since
  // once its target is removed Wine no longer sees it, and the folder that
  // holds it could not be removed.
  RemoveHostLink(wideLink);
  return false;
}
