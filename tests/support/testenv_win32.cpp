// Test isolation on Windows (and Wine): the common folder cannot be
// redirected, so tests use the machine's real Tamrik folder and remove it
// before and after; such tests are registered SERIAL so that they never run
// at the same time. Scratch folders are fresh folders in the temporary folder.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "tests/support/testenv.h"

namespace {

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
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (!RemoveWideTree(path + L"\\" + name)) removed = false;
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
  }
  return RemoveDirectoryW(path.c_str()) != 0 && removed;
}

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

// Runs the host's ln -s under Wine, which starts Unix programs, and waits
// until the link shows.
bool MakeHostLink(const std::wstring& target, const std::wstring& link) {
  size_t slash = link.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  std::string hostTarget = HostName(target);
  std::string hostFolder = HostName(link.substr(0, slash));
  if (hostTarget.empty() || hostFolder.empty()) return false;
  std::string hostLink = hostFolder + "/" + ToUtf8(link.substr(slash + 1));
  if (hostTarget.find(' ') != std::string::npos ||
      hostLink.find(' ') != std::string::npos) {
    return false;
  }
  std::wstring command = ToUtf16("/bin/ln -s " + hostTarget + " " + hostLink);
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process;
  if (!CreateProcessW(L"Z:\\bin\\ln", &command[0], nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int i = 0; i < 100; ++i) {
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(20);
  }
  return true;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "test environment: %s (error %lu)\n", what,
               static_cast<unsigned long>(GetLastError()));
  std::abort();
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
  if (GetFileAttributesW(wideLink.c_str()) == INVALID_FILE_ATTRIBUTES) {
    MakeHostLink(wideTarget, wideLink);
  }
  return ShowsAsLink(wideLink);
}
