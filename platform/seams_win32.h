// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// For tests of the Windows platform layer only, never for its callers: the
// system calls whose failures a test cannot bring about under Wine, each
// replaceable by a function of the test's. Null (the default) calls the
// system's again. Set them only while no other thread uses the layer.
#pragma once

#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <aclapi.h>
#include <shlobj.h>

// Takes SetNamedSecurityInfoW's place in SetFolderAccess.
typedef DWORD(WINAPI* TeskSetSecurityCall)(LPWSTR name, SE_OBJECT_TYPE type,
                                           SECURITY_INFORMATION information,
                                           PSID owner, PSID group, PACL dacl,
                                           PACL sacl);
void TeskSetSecurityCallForTests(TeskSetSecurityCall call);

// Takes SHGetPathFromIDListW's place in GetCommonTamrikFolder: the path of
// the common program-files folder, into a buffer of MAX_PATH units.
typedef BOOL(WINAPI* TeskPathFromItemListCall)(PCIDLIST_ABSOLUTE list,
                                               LPWSTR path);
void TeskSetPathFromItemListCallForTests(TeskPathFromItemListCall call);
