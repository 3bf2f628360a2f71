// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Access rights on Windows: a protected DACL of two entries, and the test of
// a DACL that lets every user change names in a folder.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <aclapi.h>

#include <cstring>

#include "platform/error_win32.h"
#include "platform/folder_access_win32.h"
#include "platform/folderaccess.h"
#include "platform/seams.h"
#include "platform/syscall_win32.h"
#include "platform/utf16.h"

namespace {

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

}  // namespace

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

// Any reparse point counts as a link.
TeskResult TeskApplyFolderAccess(const std::string& folder,
                                 bool writableByEveryone) {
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
  return TeskWindowsError(TeskSetNamedSecurityInfo(
      &path[0], SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner,
      group, list.acl.get(), nullptr));
}

// The files in the folder inherit its list, so fileNames is not needed; nor
// is opened, since the calls here take paths.
TeskResult SetFolderAccess(const std::string& folder,
                           const std::vector<std::string>& /*fileNames*/,
                           const TeskOpenFolder* /*opened*/) {
  return TeskApplyFolderAccess(folder, TeskFolderAccessWritableByEveryone());
}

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
