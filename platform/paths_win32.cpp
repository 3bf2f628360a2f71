// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Paths on Windows: the common folder from the shell, the shell's path
// functions within MAX_PATH, and the wide-character file calls.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>
#include <memory>

#include "platform/paths.h"
#include "platform/syscall_win32.h"
#include "platform/utf16.h"

namespace {

// Frees a shell item-identifier list.
struct ItemListFree {
  void operator()(ITEMIDLIST* list) const {
    if (list != nullptr) CoTaskMemFree(list);
  }
};
typedef std::unique_ptr<ITEMIDLIST, ItemListFree> UniqueItemList;

// A path buffer of MAX_PATH units, zero-filled, holding text followed by
// NULs. The callers check lengths first; text that would leave no room for
// the NUL is cut rather than written past the buffer.
struct PathBuffer {
  wchar_t units[MAX_PATH];

  explicit PathBuffer(const std::wstring& text) {
    std::memset(units, 0, sizeof(units));
    size_t length = text.size() < MAX_PATH ? text.size() : MAX_PATH - 1;
    std::memcpy(units, text.data(), length * sizeof(wchar_t));
  }
  // The text up to the first NUL.
  std::wstring Text() const { return std::wstring(units); }
};

// The longest text that PathAppendW can leave when it appends name to folder:
// it drops the name's leading backslashes (unless the name is a UNC path) and
// puts one backslash between the two when the folder does not end in one. A
// name that replaces the folder (absolute, or any name after an empty folder)
// leaves no more than the name itself; canonicalising only shortens.
size_t AppendedLengthBound(const std::wstring& folder,
                           const std::wstring& name) {
  size_t skip = 0;
  if (name.compare(0, 2, L"\\\\") != 0) {
    while (skip < name.size() && name[skip] == L'\\') ++skip;
  }
  size_t separator = folder.empty() || folder.back() == L'\\' ? 0 : 1;
  size_t combined = folder.size() + separator + (name.size() - skip);
  return combined > name.size() ? combined : name.size();
}

}  // namespace

bool GetCommonTamrikFolder(std::string& folder) {
  wchar_t path[MAX_PATH];
  std::memset(path, 0, sizeof(path));
  bool obtained = false;
  ITEMIDLIST* rawList = nullptr;
  HRESULT located = SHGetFolderLocation(nullptr, CSIDL_PROGRAM_FILES_COMMON,
                                        nullptr, 0, &rawList);
  if (SUCCEEDED(located)) {
    UniqueItemList list(rawList);
    obtained = TeskGetPathFromItemList(list.get(), path) != 0;
  } else {
    obtained = SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON,
                                          nullptr, SHGFP_TYPE_CURRENT, path));
  }
  if (!obtained) return false;
  path[MAX_PATH - 1] = L'\0';
  std::wstring common(path);
  // An empty or relative path (or one without a UTF-8 form) would put the
  // database below whatever folder the installer runs in.
  if (common.empty() || PathIsRelativeW(common.c_str())) return false;
  if (common.back() == L'\\') common.pop_back();
  std::string utf8 = ToUtf8(common);
  if (utf8.empty()) return false;
  folder = utf8 + "\\Tamrik";
  return true;
}

bool JoinPath(const std::string& folder, const std::string& name,
              std::string& joined) {
  std::wstring wideFolder = ToUtf16(folder);
  std::wstring wideName = ToUtf16(name);
  if (wideFolder.size() + wideName.size() > kTeskMaxPath) return false;
  if (name.empty()) {
    joined = folder;
    return true;
  }
  // PathAppendW assumes a MAX_PATH buffer: refuse what would not fit it with
  // its terminating NUL rather than let it overrun or empty the buffer.
  if (AppendedLengthBound(wideFolder, wideName) + 1 > kTeskMaxPath) {
    return false;
  }
  PathBuffer buffer(wideFolder);
  PathAppendW(buffer.units, wideName.c_str());
  PathRemoveBackslashW(buffer.units);
  joined = ToUtf8(buffer.Text());
  return true;
}

bool PathExists(const std::string& path) {
  return PathFileExistsW(ToUtf16(path).c_str()) == TRUE;
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = GetFileAttributesW(ToUtf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool TeskIsSpecialFile(const std::string&) {
  // A name in a folder cannot be a device, a pipe or a socket on Windows:
  // those live in their own namespaces, not under a path like this one.
  return false;
}

const char kTeskPathSeparators[] = "\\/";

bool GetParentFolder(const std::string& path, std::string& parent) {
  std::wstring widePath = ToUtf16(path);
  if (widePath.size() + 1 > kTeskMaxPath) return false;
  PathBuffer buffer(widePath);
  PathStripPathW(buffer.units);
  size_t componentLength = buffer.Text().size();
  size_t pathLength = std::wstring(widePath.c_str()).size();
  if (componentLength >= pathLength) {
    parent = ".";
    return true;
  }
  std::wstring prefix = widePath.substr(0, pathLength - componentLength);
  if (prefix.size() >= 2 && (prefix.back() == L'\\' || prefix.back() == L'/')) {
    prefix.pop_back();
  }
  parent = ToUtf8(prefix);
  return true;
}

TeskResult CreateFolder(const std::string& path) {
  if (PathExists(path)) return TESK_IO_ERROR;
  // SHCreateDirectoryExW takes only full paths (a relative one gives
  // ERROR_BAD_PATHNAME); a relative path names a folder below the current one.
  std::wstring full = TeskFullPath(ToUtf16(path));
  if (full.empty()) return TESK_IO_ERROR;
  // Every failure is TESK_IO_ERROR by contract: the folder's callers (and
  // through them the database library) promise no more than that.
  int created = SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
  return created == ERROR_SUCCESS ? TESK_OK : TESK_IO_ERROR;
}
