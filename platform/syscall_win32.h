// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Internal to the Windows platform layer and its tests: the calls whose
// outcome tests stage go through one table, so that a test can replace any
// of them by name (TeskSetSystemCall in platform_testing.h). Also what the
// layer's files share: an owner of file handles and the full form of a path.
//
// The names and the types that a replacement must have:
//   "CreateFileW"                 HANDLE (LPCWSTR path, DWORD access,
//                                 DWORD share, LPSECURITY_ATTRIBUTES security,
//                                 DWORD disposition, DWORD flags,
//                                 HANDLE templateFile)
//   "FlushFileBuffers"            BOOL (HANDLE file)
//   "GetFileInformationByHandle"  BOOL (HANDLE file,
//                                 LPBY_HANDLE_FILE_INFORMATION information)
//   "SetNamedSecurityInfoW"       DWORD (LPWSTR name, SE_OBJECT_TYPE type,
//                                 SECURITY_INFORMATION information,
//                                 PSID owner, PSID group, PACL dacl,
//                                 PACL sacl)
//   "SHGetPathFromIDListW"        BOOL (PCIDLIST_ABSOLUTE list, LPWSTR path)
#pragma once

#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <aclapi.h>
#include <shlobj.h>

#include <string>

// The calls through the table, each as the Windows function of the same name.
HANDLE TeskCreateFile(LPCWSTR path, DWORD access, DWORD share,
                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                      DWORD flags, HANDLE templateFile);
BOOL TeskFlushFileBuffers(HANDLE file);
BOOL TeskGetFileInformationByHandle(HANDLE file,
                                    LPBY_HANDLE_FILE_INFORMATION information);
DWORD TeskSetNamedSecurityInfo(LPWSTR name, SE_OBJECT_TYPE type,
                               SECURITY_INFORMATION information, PSID owner,
                               PSID group, PACL dacl, PACL sacl);
BOOL TeskGetPathFromItemList(PCIDLIST_ABSOLUTE list, LPWSTR path);

// Closes a file handle.
class TeskFileHandle {
 public:
  explicit TeskFileHandle(HANDLE handle) : handle(handle) {}
  ~TeskFileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  TeskFileHandle(const TeskFileHandle&) = delete;
  TeskFileHandle& operator=(const TeskFileHandle&) = delete;
  HANDLE Get() const { return handle; }
  bool IsValid() const { return handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle;
};

// The path resolved against the current folder (unchanged when already
// full); empty when it cannot be resolved.
std::wstring TeskFullPath(const std::wstring& path);
