// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Windows implementation of the platform services. Paths cross the interface
// as UTF-8 and are converted to UTF-16 for the wide-character Windows calls;
// the common folder comes from the shell, access rights are a protected DACL,
// and the text conversions are the system's CP_UTF8 code-page conversions.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <aclapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/error_win32.h"
#include "platform/folder_access_win32.h"
#include "platform/platform.h"
#include "platform/seams_win32.h"

namespace {

// The tests' replacements of system calls (seams_win32.h); null: the
// system's.
TeskSetSecurityCall setSecurityCall = nullptr;
TeskPathFromItemListCall pathFromItemListCall = nullptr;

// Frees a shell item-identifier list.
struct ItemListFree {
  void operator()(ITEMIDLIST* list) const {
    if (list != nullptr) CoTaskMemFree(list);
  }
};
typedef std::unique_ptr<ITEMIDLIST, ItemListFree> UniqueItemList;

// Closes a file handle.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle(handle) {}
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE Get() const { return handle; }
  bool IsValid() const { return handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle;
};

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

// The path resolved against the current folder (unchanged when already
// full); empty when it cannot be resolved.
std::wstring FullPath(const std::wstring& path) {
  if (path.empty() || !PathIsRelativeW(path.c_str())) return path;
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return std::wstring();
  full.resize(length);
  return full;
}

bool AllocateSid(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD first,
                 DWORD second, TeskUniqueSid& sid) {
  PSID allocated = nullptr;
  if (!AllocateAndInitializeSid(&authority, count, first, second, 0, 0, 0, 0, 0,
                                0, &allocated)) {
    return false;
  }
  sid.reset(allocated);
  return true;
}

void FillEntry(EXPLICIT_ACCESS_W& entry, PSID trustee, DWORD permissions) {
  std::memset(&entry, 0, sizeof(entry));
  entry.grfAccessPermissions = permissions;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  entry.Trustee.pMultipleTrustee = nullptr;
  entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(trustee);
}

}  // namespace

TeskResult TeskWindowsError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return TESK_OK;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return TESK_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return TESK_ACCESS_DENIED;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return TESK_NO_MEMORY;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return TESK_INVALID_ARGUMENT;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return TESK_BUSY;
    default:
      return TESK_IO_ERROR;
  }
}

std::string ToUtf8(const TeskUtf16String& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
    return std::string();
  }
  int length = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0,
                                   nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &out[0], needed,
                          nullptr, nullptr) <= 0) {
    return std::string();
  }
  return out;
}

TeskUtf16String ToUtf16(const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) {
    return std::wstring();
  }
  int length = static_cast<int>(text.size());
  int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &out[0], needed) <=
      0) {
    return std::wstring();
  }
  return out;
}

bool GetCommonTamrikFolder(std::string& folder) {
  wchar_t path[MAX_PATH];
  std::memset(path, 0, sizeof(path));
  bool obtained = false;
  ITEMIDLIST* rawList = nullptr;
  HRESULT located = SHGetFolderLocation(nullptr, CSIDL_PROGRAM_FILES_COMMON,
                                        nullptr, 0, &rawList);
  if (SUCCEEDED(located)) {
    UniqueItemList list(rawList);
    obtained = (pathFromItemListCall != nullptr
                    ? pathFromItemListCall(list.get(), path)
                    : SHGetPathFromIDListW(list.get(), path)) != 0;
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
  std::wstring full = FullPath(ToUtf16(path));
  if (full.empty()) return TESK_IO_ERROR;
  // Every failure is TESK_IO_ERROR by contract: the folder's callers (and
  // through them the database library) promise no more than that.
  int created = SHCreateDirectoryExW(nullptr, full.c_str(), nullptr);
  return created == ERROR_SUCCESS ? TESK_OK : TESK_IO_ERROR;
}

TeskResult TeskSyncFolder(const std::string&) {
  // NTFS writes every change of a folder's entries to its metadata log
  // before the change itself, and forces that log to disk whenever a file on
  // the volume is flushed (FlushFileBuffers, which SQLite calls at every
  // commit): a folder entry made before the commit is on disk with it.
  return TESK_OK;
}

bool TeskBuildFolderAccessList(bool writableByEveryone,
                               TeskFolderAccessList& list) {
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!AllocateSid(world, 1, SECURITY_WORLD_RID, 0, list.everyone)) {
    return false;
  }
  if (!AllocateSid(nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                   list.administrators)) {
    return false;
  }
  DWORD everyoneAccess = writableByEveryone
                             ? GENERIC_READ | GENERIC_WRITE | FILE_DELETE_CHILD
                             : GENERIC_READ;
  FillEntry(list.entries[0], list.administrators.get(), GENERIC_ALL);
  FillEntry(list.entries[1], list.everyone.get(), everyoneAccess);
  PACL acl = nullptr;
  if (SetEntriesInAclW(2, list.entries, nullptr, &acl) != ERROR_SUCCESS) {
    return false;
  }
  list.acl.reset(acl);
  return true;
}

// The files in the folder inherit its list; fileNames is not needed. Any
// reparse point counts as a link.
TeskResult SetFolderAccess(const std::string& folder, bool writableByEveryone,
                           const std::vector<std::string>& /*fileNames*/) {
  std::wstring path = ToUtf16(folder);
  // A junction or symbolic link in the folder's place was made by someone
  // else and may lead to any folder, whose access list this would replace:
  // it is left alone (and TeskPrepareDatabaseFiles refuses the database
  // through it). While tesk.db is open in the folder, it cannot be swapped.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return TeskWindowsError(GetLastError());
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return TESK_ACCESS_DENIED;
  }
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
  DWORD read = GetNamedSecurityInfoW(
      path.c_str(), SE_FILE_OBJECT,
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
          DACL_SECURITY_INFORMATION,
      &owner, &group, &dacl, nullptr, &rawDescriptor);
  if (read != ERROR_SUCCESS) return TeskWindowsError(read);
  // owner, group and dacl point into the descriptor.
  TeskUniqueSecurityDescriptor descriptor(rawDescriptor);
  TeskFolderAccessList list;
  // The SIDs and the list are built in memory alone.
  if (!TeskBuildFolderAccessList(writableByEveryone, list)) {
    return TESK_NO_MEMORY;
  }
  TeskSetSecurityCall set =
      setSecurityCall != nullptr ? setSecurityCall : SetNamedSecurityInfoW;
  return TeskWindowsError(set(
      &path[0], SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner,
      group, list.acl.get(), nullptr));
}

void TeskSetSecurityCallForTests(TeskSetSecurityCall call) {
  setSecurityCall = call;
}

void TeskSetPathFromItemListCallForTests(TeskPathFromItemListCall call) {
  pathFromItemListCall = call;
}

namespace {

TeskLinkCountHook linkCountHook = nullptr;

// The access rights that let a holder create, remove or rename a name in a
// folder, or give itself those rights.
constexpr DWORD kFolderChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                      FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// True when the SID is a group that every user of the machine belongs to:
// Everyone (S-1-1-0), Authenticated Users (S-1-5-11) or Users (S-1-5-32-545).
bool IsEveryUserGroup(PSID sid) {
  if (!IsValidSid(sid)) return false;
  const SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  const SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(sid);
  UCHAR count = *GetSidSubAuthorityCount(sid);
  if (std::memcmp(authority, &world, sizeof(world)) == 0) {
    return count == 1 && *GetSidSubAuthority(sid, 0) == SECURITY_WORLD_RID;
  }
  if (std::memcmp(authority, &nt, sizeof(nt)) != 0) return false;
  if (count == 1) {
    return *GetSidSubAuthority(sid, 0) == SECURITY_AUTHENTICATED_USER_RID;
  }
  return count == 2 &&
         *GetSidSubAuthority(sid, 0) == SECURITY_BUILTIN_DOMAIN_RID &&
         *GetSidSubAuthority(sid, 1) == DOMAIN_ALIAS_RID_USERS;
}

// True when the folder's access list lets every user create or remove names
// in it (TeskAclLetsEveryUserChangeNames). A folder whose list cannot be read
// counts as such: nothing can be said for it.
bool FolderWritableByEveryUser(const std::wstring& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR rawDescriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &rawDescriptor) != ERROR_SUCCESS) {
    return true;
  }
  TeskUniqueSecurityDescriptor descriptor(rawDescriptor);
  return TeskAclLetsEveryUserChangeNames(dacl);
}

// Checks one database file's name in the folder, never what a reparse point
// leads to: it must be missing or a plain file, and with countLinks have
// this one name, counted through a handle of the name itself
// (FILE_FLAG_OPEN_REPARSE_POINT; a file that cannot be opened keeps its
// folder entry's answer). Only tesk.db's links are counted: a handle of a
// side file, however brief, keeps it alive when another connection deletes
// it at its commit, and Wine then opens the old file, whose stale pages a
// reader took for a hot journal.
TeskFileProblem CheckDatabaseFile(const std::wstring& path, bool countLinks) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(path.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return TeskFileProblem::kNone;
  FindClose(find);
  DWORD attributes = entry.dwFileAttributes;
  DWORD links = 1;
  if (countLinks) {
    FileHandle file(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (file.IsValid() &&
        GetFileInformationByHandle(file.Get(), &information)) {
      // Either answer counts: Wine shows a host link to a folder as a
      // reparse point in the folder's entry but not through a handle of it.
      attributes |= information.dwFileAttributes;
      links = information.nNumberOfLinks;
    }
    if (linkCountHook != nullptr) {
      uint32_t count = links;
      linkCountHook(ToUtf8(path.substr(path.find_last_of(L"\\/") + 1)), &count);
      links = count;
    }
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return TeskFileProblem::kFileLink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return TeskFileProblem::kFileNotRegular;
  }
  // No link left is a file on its way out, not a second name.
  if (links > 1) return TeskFileProblem::kFileHardLinked;
  return TeskFileProblem::kNone;
}

}  // namespace

bool TeskAclLetsEveryUserChangeNames(const ACL* dacl) {
  if (dacl == nullptr) return true;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* rawAce = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &rawAce)) return true;
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(rawAce);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    ACCESS_ALLOWED_ACE* ace = static_cast<ACCESS_ALLOWED_ACE*>(rawAce);
    if ((ace->Mask & kFolderChangeRights) != 0 &&
        IsEveryUserGroup(&ace->SidStart)) {
      return true;
    }
  }
  return false;
}

void TeskSetLinkCountHook(TeskLinkCountHook hook) { linkCountHook = hook; }

// Refuses a folder or file that is a reparse point, a folder in a file's
// place and a tesk.db with more than one link; the side files' links and
// owners are not checked. takeOwnership sets the folder's access list first
// (SetFolderAccess, everyone read); with or without it, a folder in which
// every user may create names is refused.
TeskResult TeskPrepareDatabaseFiles(const std::string& folder,
                                    const std::vector<std::string>& fileNames,
                                    bool takeOwnership,
                                    TeskFileProblem* problem,
                                    std::string* problemFile) {
  auto refuse = [&](TeskFileProblem found, const std::string& name) {
    if (problem != nullptr) *problem = found;
    if (problemFile != nullptr) *problemFile = name;
    return TESK_ACCESS_DENIED;
  };
  if (problem != nullptr) *problem = TeskFileProblem::kNone;
  if (problemFile != nullptr) problemFile->clear();

  std::wstring wideFolder = ToUtf16(folder);
  // A trailing separator would name what a reparse point leads to.
  while (wideFolder.size() > 3 &&
         (wideFolder.back() == L'\\' || wideFolder.back() == L'/')) {
    wideFolder.pop_back();
  }
  DWORD attributes = GetFileAttributesW(wideFolder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (TeskWindowsError(GetLastError()) == TESK_NOT_FOUND) {
      return TESK_OK;  // nothing in it yet
    }
    return refuse(TeskFileProblem::kFolderNotDirectory, std::string());
  }
  // A junction or symbolic link may lead to any folder of the machine, and
  // SQLite's Windows file layer follows it.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return refuse(TeskFileProblem::kFolderLink, std::string());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return refuse(TeskFileProblem::kFolderNotDirectory, std::string());
  }
  if (takeOwnership) {
    // Administrators full control, everyone read, nothing inherited: from
    // here on only an administrator can create a name in the folder, so
    // nothing planted afterwards can race the checks below. Whether that
    // worked is read back from the folder, not taken from the result: a
    // list that could not be written, or was written without effect, leaves
    // the folder open to others and it is refused; a folder that an
    // administrator made safe beforehand passes even where its list cannot
    // be written again.
    static_cast<void>(SetFolderAccess(folder, false));
  }
  if (FolderWritableByEveryUser(wideFolder)) {
    return refuse(TeskFileProblem::kFolderWritableByOthers, std::string());
  }
  // The first name is the database file, the others its side files.
  for (size_t i = 0; i < fileNames.size(); ++i) {
    std::string path;
    if (!JoinPath(folder, fileNames[i], path)) return TESK_INVALID_ARGUMENT;
    TeskFileProblem found = CheckDatabaseFile(ToUtf16(path), i == 0);
    if (found != TeskFileProblem::kNone) return refuse(found, fileNames[i]);
  }
  return TESK_OK;
}

bool TeskGetDatabaseOpenPath(const std::string& folder,
                             const std::string& fileName, std::string& path) {
  std::string joined;
  if (!JoinPath(folder, fileName, joined)) return false;
  // A full path ("C:\..." or "\\server\..."), never taken for a URI.
  std::wstring full = FullPath(ToUtf16(joined));
  if (full.empty()) return false;
  // SQLite's Windows file layer follows reparse points and does not honour
  // SQLITE_OPEN_NOFOLLOW (it never reports a link), so a tesk.db that is a
  // symbolic link or junction is refused here, before SQLite opens it.
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  path = ToUtf8(full);
  return true;
}

TeskResult FlushFile(const std::string& path) {
  // Shares everything, as SQLite's own handle of tesk.db does; locks belong
  // to the handle that took them, so closing this one leaves SQLite's.
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link in the file's place as itself,
  // so OPEN_ALWAYS never creates a file where it points.
  FileHandle file(
      CreateFileW(ToUtf16(path).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS,
                  FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING |
                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL,
                  nullptr));
  if (!file.IsValid()) return TeskWindowsError(GetLastError());
  if (!FlushFileBuffers(file.Get())) return TESK_IO_ERROR;
  return TESK_OK;
}

int64_t TeskSystemTime() { return static_cast<int64_t>(_time64(nullptr)); }
