// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The table of the Windows platform layer's replaceable calls (see
// syscall_win32.h), and the full form of a path.
#include "platform/syscall_win32.h"

#include <shlwapi.h>

#include "platform/syscall.h"

namespace {

typedef HANDLE (*CreateFileCall)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                                 DWORD, DWORD, HANDLE);
typedef BOOL (*FlushCall)(HANDLE);
typedef BOOL (*InformationCall)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
typedef DWORD (*SetSecurityCall)(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION,
                                 PSID, PSID, PACL, PACL);
typedef BOOL (*PathFromItemListCall)(PCIDLIST_ABSOLUTE, LPWSTR);

HANDLE SystemCreateFile(LPCWSTR path, DWORD access, DWORD share,
                        LPSECURITY_ATTRIBUTES security, DWORD disposition,
                        DWORD flags, HANDLE templateFile) {
  return CreateFileW(path, access, share, security, disposition, flags,
                     templateFile);
}
BOOL SystemFlushFileBuffers(HANDLE file) { return FlushFileBuffers(file); }
BOOL SystemGetFileInformationByHandle(
    HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  return GetFileInformationByHandle(file, information);
}
DWORD SystemSetNamedSecurityInfo(LPWSTR name, SE_OBJECT_TYPE type,
                                 SECURITY_INFORMATION information, PSID owner,
                                 PSID group, PACL dacl, PACL sacl) {
  return SetNamedSecurityInfoW(name, type, information, owner, group, dacl,
                               sacl);
}
BOOL SystemGetPathFromItemList(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  return SHGetPathFromIDListW(list, path);
}

enum Index {
  kCreateFile,
  kFlushFileBuffers,
  kGetFileInformation,
  kSetNamedSecurityInfo,
  kGetPathFromItemList,
  kCallCount
};

}  // namespace

// In the order of Index.
TeskSystemCallEntry teskSystemCalls[kCallCount] = {
    TeskSystemCallOf("CreateFileW", &SystemCreateFile),
    TeskSystemCallOf("FlushFileBuffers", &SystemFlushFileBuffers),
    TeskSystemCallOf("GetFileInformationByHandle",
                     &SystemGetFileInformationByHandle),
    TeskSystemCallOf("SetNamedSecurityInfoW", &SystemSetNamedSecurityInfo),
    TeskSystemCallOf("SHGetPathFromIDListW", &SystemGetPathFromItemList),
};
const size_t kTeskSystemCallCount = kCallCount;

HANDLE TeskCreateFile(LPCWSTR path, DWORD access, DWORD share,
                      LPSECURITY_ATTRIBUTES security, DWORD disposition,
                      DWORD flags, HANDLE templateFile) {
  return TeskCurrentCall<CreateFileCall>(kCreateFile)(
      path, access, share, security, disposition, flags, templateFile);
}

BOOL TeskFlushFileBuffers(HANDLE file) {
  return TeskCurrentCall<FlushCall>(kFlushFileBuffers)(file);
}

BOOL TeskGetFileInformationByHandle(HANDLE file,
                                    LPBY_HANDLE_FILE_INFORMATION information) {
  return TeskCurrentCall<InformationCall>(kGetFileInformation)(file,
                                                               information);
}

DWORD TeskSetNamedSecurityInfo(LPWSTR name, SE_OBJECT_TYPE type,
                               SECURITY_INFORMATION information, PSID owner,
                               PSID group, PACL dacl, PACL sacl) {
  return TeskCurrentCall<SetSecurityCall>(kSetNamedSecurityInfo)(
      name, type, information, owner, group, dacl, sacl);
}

BOOL TeskGetPathFromItemList(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  return TeskCurrentCall<PathFromItemListCall>(kGetPathFromItemList)(list,
                                                                     path);
}

std::wstring TeskFullPath(const std::wstring& path) {
  if (path.empty() || !PathIsRelativeW(path.c_str())) return path;
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return std::wstring();
  full.resize(length);
  return full;
}
