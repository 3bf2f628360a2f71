// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The file trust checks on Windows: reparse points, folders in a file's
// place, link counts, and a folder that every user may change.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <aclapi.h>

#include "platform/error_win32.h"
#include "platform/filetrust.h"
#include "platform/folder_access_win32.h"
#include "platform/paths.h"
#include "platform/seams.h"
#include "platform/syscall_win32.h"
#include "platform/utf16.h"

namespace {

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
    TeskFileHandle file(TeskCreateFile(
        path.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information;
    if (file.IsValid() &&
        TeskGetFileInformationByHandle(file.Get(), &information)) {
      // Either answer counts: Wine shows a host link to a folder as a
      // reparse point in the folder's entry but not through a handle of it.
      attributes |= information.dwFileAttributes;
      links = information.nNumberOfLinks;
    }
    if (TeskLinkCountStaged()) {
      uint32_t count = links;
      TeskStageLinkCount(ToUtf8(path.substr(path.find_last_of(L"\\/") + 1)),
                         &count);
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

// Nothing is ever held on Windows: the calls there take paths.
TeskOpenFolder::~TeskOpenFolder() = default;

void TeskOpenFolder::Reset(int descriptor, bool throughLink) {
  descriptor_ = descriptor;
  throughLink_ = throughLink;
}

// Refuses a folder or file that is a reparse point, a folder in a file's
// place and a tesk.db with more than one link; the side files' links and
// owners are not checked. takeOwnership sets the folder's access list first
// (SetFolderAccess, everyone read); with or without it, a folder in which
// every user may create names is refused.
TeskResult TeskPrepareDatabaseFiles(const std::string& folder,
                                    const std::vector<std::string>& fileNames,
                                    bool takeOwnership,
                                    TeskFileProblem* problem,
                                    std::string* problemFile,
                                    TeskOpenFolder* opened) {
  if (opened != nullptr) opened->Reset();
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
    static_cast<void>(TeskApplyFolderAccess(folder, false));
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
  std::wstring full = TeskFullPath(ToUtf16(joined));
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
