// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Internal to the Windows platform layer and its tests: the access list that
// SetFolderAccess writes, built apart from applying it, and owners that release
// SIDs and LocalAlloc'd memory (ACLs, security descriptors) on every path.
#pragma once

#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <aclapi.h>

#include <memory>
#include <string>

#include "base/teskresult.h"

struct TeskSidFree {
  void operator()(void* sid) const {
    if (sid != nullptr) FreeSid(sid);
  }
};
typedef std::unique_ptr<void, TeskSidFree> TeskUniqueSid;

struct TeskLocalFree {
  void operator()(void* memory) const {
    if (memory != nullptr) LocalFree(memory);
  }
};
typedef std::unique_ptr<ACL, TeskLocalFree> TeskUniqueAcl;
typedef std::unique_ptr<void, TeskLocalFree> TeskUniqueSecurityDescriptor;

// The database folder's access list: Administrators full control and Everyone
// read (read, write and delete-child when writable), both inherited by files
// and folders inside. The entries point at the SIDs held here.
struct TeskFolderAccessList {
  TeskUniqueSid everyone;
  TeskUniqueSid administrators;
  EXPLICIT_ACCESS_W entries[2];
  TeskUniqueAcl acl;
};

// Replaces the folder's access list as SetFolderAccess does, with Everyone's
// right to write as given, and returns SetFolderAccess's result.
TeskResult TeskApplyFolderAccess(const std::string& folder,
                                 bool writableByEveryone);

// Builds the Everyone SID, then the Administrators SID, fills the two entries
// (Administrators first) and makes the new ACL of those two entries alone.
// Returns false at the first step that fails; what was obtained is released
// when list goes.
bool TeskBuildFolderAccessList(bool writableByEveryone,
                               TeskFolderAccessList& list);

// True when the DACL lets every user of the machine create, remove or rename
// names in the folder that it guards, or give itself that right: a null DACL,
// or an allowed entry that applies to the folder itself (not inherit-only)
// and grants FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, FILE_DELETE_CHILD, DELETE,
// WRITE_DAC, WRITE_OWNER, GENERIC_WRITE or GENERIC_ALL to Everyone,
// Authenticated Users or Users. Deny entries are not weighed against it.
bool TeskAclLetsEveryUserChangeNames(const ACL* dacl);
