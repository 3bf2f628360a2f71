// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The Windows platform layer: drive and backslash paths, the shell's common
// folder, folder creation, flushing, and the folder access list, on Windows
// and under Wine (whose limits for access lists are stated where they apply).
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/error_win32.h"
#include "platform/folder_access_win32.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace {

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return std::string();
  std::string result = ToUtf8(text);
  LocalFree(text);
  return result;
}

struct AceView {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::string sid;
};

std::vector<AceView> ReadAces(PACL acl) {
  std::vector<AceView> aces;
  ACL_SIZE_INFORMATION size = {};
  if (acl == nullptr ||
      !GetAclInformation(acl, &size, sizeof(size), AclSizeInformation)) {
    return aces;
  }
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(acl, i, &raw)) continue;
    ACE_HEADER* header = static_cast<ACE_HEADER*>(raw);
    AceView view = {header->AceType, header->AceFlags, 0, std::string()};
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
        header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Allowed and denied entries share this layout.
      ACCESS_ALLOWED_ACE* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      view.mask = ace->Mask;
      view.sid = SidText(&ace->SidStart);
    }
    aces.push_back(view);
  }
  return aces;
}

// A folder's DACL and its descriptor control flags, as the platform reports.
struct FolderSecurity {
  bool read = false;
  bool hasDacl = false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  std::vector<AceView> aces;
};

FolderSecurity ReadFolderSecurity(const std::string& folder) {
  FolderSecurity security;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetNamedSecurityInfoW(ToUtf16(folder).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &raw) != ERROR_SUCCESS) {
    return security;
  }
  TeskUniqueSecurityDescriptor descriptor(raw);
  security.read = true;
  security.hasDacl = dacl != nullptr;
  DWORD revision = 0;
  GetSecurityDescriptorControl(raw, &security.control, &revision);
  security.aces = ReadAces(dacl);
  return security;
}

const char kAdministrators[] = "S-1-5-32-544";
const char kEveryone[] = "S-1-1-0";

std::string Repeat(const std::string& unit, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// A drive path of exactly `length` UTF-16 units: "C:\" then letters.
std::string DrivePath(size_t length) {
  return "C:\\" + std::string(length - 3, 'p');
}

}  // namespace

TEST(PlatformWin32JoinPath, JoinsWithOneBackslash) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  };
  const Case cases[] = {
      {"C:\\a", "b", "C:\\a\\b"},   {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\a", "b\\", "C:\\a\\b"}, {"C:\\a", "\\b", "C:\\a\\b"},
      {"C:\\a\\", "", "C:\\a\\"},  // an empty name copies the folder as it is
      {"C:\\a", "", "C:\\a"},
  };
  for (const Case& c : cases) {
    std::string joined = "untouched";
    EXPECT_TRUE(JoinPath(c.folder, c.name, joined))
        << c.folder << " + " << c.name;
    EXPECT_EQ(c.joined, joined) << c.folder << " + " << c.name;
  }
}

TEST(PlatformWin32JoinPath, RefusesWhatExceedsThePathLimitAndLeavesJoined) {
  struct Case {
    std::string folder;
    std::string name;
    const char* why;
  };
  const Case cases[] = {
      {DrivePath(200), std::string(61, 'n'), "200 + 61 units"},
      // 61 characters of two UTF-8 bytes each still count 61 units.
      {DrivePath(200), Repeat("\xC3\xA9", 61), "200 + 61 non-ASCII units"},
      {DrivePath(261), "", "a folder above the limit, even with no name"},
      // The sum is within 260 but the separator and the NUL are not.
      {DrivePath(200), std::string(59, 'n'),
       "259 units joined with a separator"},
      {DrivePath(199) + "\\", std::string(60, 'n'), "260 units joined"},
  };
  for (const Case& c : cases) {
    std::string joined = "untouched";
    EXPECT_FALSE(JoinPath(c.folder, c.name, joined)) << c.why;
    EXPECT_EQ("untouched", joined) << c.why;
  }
}

TEST(PlatformWin32JoinPath, AcceptsAJoinedPathThatFitsWithItsNul) {
  struct Case {
    std::string folder;
    std::string name;
    std::string joined;
  };
  const std::string plain = DrivePath(200);
  const std::string slashed = DrivePath(199) + "\\";
  const Case cases[] = {
      {plain, std::string(58, 'n'), plain + "\\" + std::string(58, 'n')},
      {slashed, std::string(59, 'n'), slashed + std::string(59, 'n')},
      {plain, Repeat("\xE4\xB8\xAD", 58),
       plain + "\\" + Repeat("\xE4\xB8\xAD", 58)},
  };
  for (const Case& c : cases) {
    std::string joined;
    ASSERT_TRUE(JoinPath(c.folder, c.name, joined));
    EXPECT_EQ(c.joined, joined);
    EXPECT_EQ(259u, ToUtf16(joined).size());
  }
}

TEST(PlatformWin32GetParentFolder, DriveAndBackslashPaths) {
  struct Case {
    const char* path;
    const char* parent;
  };
  const Case cases[] = {
      {"C:\\a\\b", "C:\\a"},
      {"C:\\a\\b\\", "C:\\a"},
      {"C:\\a", "C:"},
      {"\\a", "\\"},
      {"tesk.db", "."},
      {"C:/a/b", "C:/a"},
      {"C:\\Program Files\\Common Files\\Tamrik\\tesk",
       "C:\\Program Files\\Common Files\\Tamrik"},
  };
  for (const Case& c : cases) {
    std::string parent = "untouched";
    EXPECT_TRUE(GetParentFolder(c.path, parent)) << c.path;
    EXPECT_EQ(c.parent, parent) << c.path;
  }
}

TEST(PlatformWin32GetParentFolder, RefusesAPathAboveTheWorkBuffer) {
  std::string parent = "untouched";
  EXPECT_FALSE(GetParentFolder(DrivePath(260), parent));
  EXPECT_EQ("untouched", parent);

  std::string longest = DrivePath(257) + "\\b";  // 259 units
  ASSERT_TRUE(GetParentFolder(longest, parent));
  EXPECT_EQ(DrivePath(257), parent);
}

TEST(PlatformWin32Common, TamrikFolderIsTheShellsCommonFolderAndTheWord) {
  wchar_t common[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON,
                                         nullptr, SHGFP_TYPE_CURRENT, common)));
  std::wstring expected = common;
  if (!expected.empty() && expected.back() == L'\\') expected.pop_back();
  expected += L"\\Tamrik";

  std::string folder = "untouched";
  ASSERT_TRUE(GetCommonTamrikFolder(folder));
  EXPECT_EQ(ToUtf8(expected), folder);
  EXPECT_EQ(std::string::npos, folder.find("\\\\"));
  // The environment names the same folder (Windows and Wine both set it).
  wchar_t variable[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"CommonProgramFiles", variable, MAX_PATH) > 0) {
    EXPECT_EQ(ToUtf8(std::wstring(variable) + L"\\Tamrik"), folder);
  }
  if (RunningUnderWine()) {
    EXPECT_EQ("C:\\Program Files\\Common Files\\Tamrik", folder);
  }
}

// What the shell's conversion of the folder's item list gives in place of
// the system's answer.
const wchar_t* shellPath = L"";
int shellCalls = 0;
BOOL StagedShellPath(PCIDLIST_ABSOLUTE, LPWSTR path) {
  ++shellCalls;
  lstrcpynW(path, shellPath, MAX_PATH);
  return TRUE;
}

// A shell that gives an empty or a relative path for the common folder gives
// no common folder: the database would land below the current folder.
TEST(PlatformWin32Common, EmptyOrRelativeShellPathGivesNoFolder) {
  for (const wchar_t* path : {L"", L"Common Files", L"Common Files\\"}) {
    SCOPED_TRACE(ToUtf8(path));
    shellPath = path;
    shellCalls = 0;
    TestReplaceSystemCall("SHGetPathFromIDListW", StagedShellPath);
    std::string folder = "untouched";
    EXPECT_FALSE(GetCommonTamrikFolder(folder));
    TestReplaceSystemCall("SHGetPathFromIDListW", nullptr);
    EXPECT_EQ(1, shellCalls) << "the shell's conversion was not asked";
    EXPECT_EQ("untouched", folder);
  }
  // The same staging with a full path passes it on.
  shellPath = L"D:\\Shared\\";
  TestReplaceSystemCall("SHGetPathFromIDListW", StagedShellPath);
  std::string folder;
  EXPECT_TRUE(GetCommonTamrikFolder(folder));
  TestReplaceSystemCall("SHGetPathFromIDListW", nullptr);
  EXPECT_EQ("D:\\Shared\\Tamrik", folder);
}

TEST(PlatformWin32Folders, CreateFolderTreeBuildsFromTheOutermostFolder) {
  TestScratchFolder scratch;
  std::string x = scratch.Path();
  std::string y = x + "\\y";
  std::string z = y + "\\z";
  ASSERT_TESK_OK(CreateFolderTree(z));
  EXPECT_TRUE(IsDirectory(y));
  EXPECT_TRUE(IsDirectory(z));
  EXPECT_TESK_OK(CreateFolderTree(z));  // already there
  EXPECT_EQ(TESK_IO_ERROR, CreateFolder(z));

  // A folder that cannot be made ends the work; those made before it stay.
  std::string w = x + "\\w";
  EXPECT_EQ(TESK_IO_ERROR, CreateFolderTree(w + "\\bad|name"));
  EXPECT_TRUE(IsDirectory(w));
  EXPECT_FALSE(PathExists(w + "\\bad|name"));
}

// The shell's folder creation takes full paths only; a relative path is
// resolved against the current folder first.
TEST(PlatformWin32Folders, RelativePathsAreBelowTheCurrentFolder) {
  TestScratchFolder scratch;
  wchar_t previous[MAX_PATH] = {};
  ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH, previous));
  ASSERT_TRUE(SetCurrentDirectoryW(ToUtf16(scratch.Path()).c_str()));
  TeskResult tree = CreateFolderTree("rel\\a");
  TeskResult single = CreateFolder("single");
  SetCurrentDirectoryW(previous);
  EXPECT_TESK_OK(tree);
  EXPECT_TESK_OK(single);
  EXPECT_TRUE(IsDirectory(scratch.Path() + "\\rel\\a"));
  EXPECT_TRUE(IsDirectory(scratch.Path() + "\\single"));
}

TEST(PlatformWin32Folders, CreateFolderTreeRefusesAFileInTheWay) {
  TestScratchFolder scratch;
  std::string y = scratch.Path() + "\\y";
  ASSERT_TRUE(WriteFileBytes(y, "file"));
  EXPECT_EQ(TESK_IO_ERROR, CreateFolderTree(y + "\\z"));
  EXPECT_EQ(TESK_IO_ERROR, CreateFolderTree(y));
  EXPECT_TRUE(IsExistingFile(y));
  EXPECT_FALSE(PathExists(y + "\\z"));
  EXPECT_EQ("file", ReadFileBytes(y));
}

TEST(PlatformWin32Files, PredicatesTellFilesFromFolders) {
  TestScratchFolder scratch;
  std::string file = scratch.Path() + "\\f.txt";
  ASSERT_TRUE(WriteFileBytes(file, "x"));
  EXPECT_TRUE(PathExists(file));
  EXPECT_TRUE(IsExistingFile(file));
  EXPECT_FALSE(IsDirectory(file));
  EXPECT_TRUE(PathExists(scratch.Path()));
  EXPECT_TRUE(IsDirectory(scratch.Path()));
  EXPECT_FALSE(IsExistingFile(scratch.Path()));
  EXPECT_FALSE(PathExists(scratch.Path() + "\\missing"));
  EXPECT_FALSE(IsExistingFile(scratch.Path() + "\\missing"));
}

TEST(PlatformWin32Files, FlushFileCreatesAnEmptyFileAndKeepsContent) {
  TestScratchFolder scratch;
  std::string missing = scratch.Path() + "\\new.db";
  EXPECT_TESK_OK(FlushFile(missing));
  EXPECT_TRUE(IsExistingFile(missing));
  EXPECT_EQ("", ReadFileBytes(missing));

  std::string existing = scratch.Path() + "\\old.db";
  ASSERT_TRUE(WriteFileBytes(existing, "kept bytes"));
  EXPECT_TESK_OK(FlushFile(existing));
  EXPECT_EQ("kept bytes", ReadFileBytes(existing));

  EXPECT_EQ(TESK_NOT_FOUND,
            FlushFile(scratch.Path() + "\\no such folder\\x.db"));
  EXPECT_FALSE(PathExists(scratch.Path() + "\\no such folder"));
}

namespace {

int flushCalls = 0;

BOOL FailingFlush(HANDLE) {
  ++flushCalls;
  SetLastError(ERROR_WRITE_FAULT);
  return FALSE;
}

}  // namespace

// The table of replaceable calls: a failed FlushFileBuffers is a failed
// flush, and the original is back once the replacement is taken out.
TEST(PlatformWin32Files, FlushFileReportsAFailedFlush) {
  EXPECT_FALSE(TeskSetSystemCall("no such call", nullptr));
  EXPECT_EQ(nullptr, TeskGetOriginalSystemCall("no such call"));
  for (const char* name :
       {"CreateFileW", "FlushFileBuffers", "GetFileInformationByHandle",
        "SetNamedSecurityInfoW", "SHGetPathFromIDListW"}) {
    EXPECT_NE(nullptr, TeskGetOriginalSystemCall(name)) << name;
  }
  TestScratchFolder scratch;
  const std::string file = scratch.Path() + "\\tesk.db";
  ASSERT_TRUE(WriteFileBytes(file, "kept bytes"));
  flushCalls = 0;
  ASSERT_TRUE(TeskSetSystemCall(
      "FlushFileBuffers", reinterpret_cast<TeskSystemCall>(&FailingFlush)));
  const TeskResult failed = FlushFile(file);
  ASSERT_TRUE(TeskSetSystemCall("FlushFileBuffers", nullptr));
  EXPECT_EQ(TESK_IO_ERROR, failed);
  EXPECT_EQ(1, flushCalls);
  EXPECT_TESK_OK(FlushFile(file));
  EXPECT_EQ(1, flushCalls);
  EXPECT_EQ("kept bytes", ReadFileBytes(file));
}

namespace {

int securityCalls = 0;
SECURITY_INFORMATION securityWritten = 0;

DWORD RecordingSetSecurity(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION written,
                           PSID, PSID, PACL, PACL) {
  ++securityCalls;
  securityWritten = written;
  return ERROR_ACCESS_DENIED;
}

BOOL FailingPathFromItemList(PCIDLIST_ABSOLUTE, LPWSTR) { return FALSE; }

}  // namespace

// SetFolderAccess writes a protected DACL once for a folder, never for a
// missing one; a common folder that the shell cannot name is no folder.
TEST(PlatformWin32Files, ReplacedShellAndSecurityCalls) {
  TestScratchFolder scratch;
  securityCalls = 0;
  ASSERT_TRUE(TeskSetSystemCall(
      "SetNamedSecurityInfoW",
      reinterpret_cast<TeskSystemCall>(&RecordingSetSecurity)));
  const TeskResult forFolder = SetFolderAccess(scratch.Path());
  const int folderCalls = securityCalls;
  const TeskResult forMissing = SetFolderAccess(scratch.Path() + "\\missing");
  ASSERT_TRUE(TeskSetSystemCall("SetNamedSecurityInfoW", nullptr));
  EXPECT_EQ(TESK_ACCESS_DENIED, forFolder);
  EXPECT_EQ(TESK_NOT_FOUND, forMissing);
  EXPECT_EQ(1, folderCalls);
  EXPECT_EQ(1, securityCalls);
  EXPECT_EQ(
      static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION |
                                        PROTECTED_DACL_SECURITY_INFORMATION),
      securityWritten);

  std::string folder = "unchanged";
  ASSERT_TRUE(TeskSetSystemCall(
      "SHGetPathFromIDListW",
      reinterpret_cast<TeskSystemCall>(&FailingPathFromItemList)));
  const bool found = GetCommonTamrikFolder(folder);
  ASSERT_TRUE(TeskSetSystemCall("SHGetPathFromIDListW", nullptr));
  EXPECT_FALSE(found);
  EXPECT_EQ("unchanged", folder);
  EXPECT_TRUE(GetCommonTamrikFolder(folder));
}

TEST(PlatformWin32Text, ConversionsUseTheWholeInput) {
  // Embedded NULs are converted, not taken as the end.
  std::string narrow("a\0b", 3);
  std::wstring wide(L"a\0b", 3);
  EXPECT_EQ(wide, ToUtf16(narrow));
  EXPECT_EQ(narrow, ToUtf8(wide));
  // A supplementary character is a surrogate pair.
  EXPECT_EQ(std::wstring(L"\xD83D\xDE00"), ToUtf16("\xF0\x9F\x98\x80"));
  EXPECT_EQ("\xF0\x9F\x98\x80", ToUtf8(std::wstring(L"\xD83D\xDE00")));
  // Ill-formed input is replaced, not refused.
  EXPECT_EQ(std::wstring(L"a\xFFFD"), ToUtf16("a\xFF"));
  EXPECT_EQ("a\xEF\xBF\xBD", ToUtf8(std::wstring(L"a\xD800")));
  EXPECT_EQ("", ToUtf8(std::wstring()));
  EXPECT_EQ(std::wstring(), ToUtf16(std::string()));
}

TEST(PlatformWin32Time, CurrentTimeIsUnixSecondsUtc) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  // 100 ns ticks since 1601-01-01 to seconds since 1970-01-01.
  long long seconds =
      static_cast<long long>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
  long long current = TeskCurrentTime();
  EXPECT_LE(seconds - 2, current);
  EXPECT_GE(seconds + 2, current);
}

TEST(PlatformWin32Access, TheListHoldsTheTwoEntriesInOrder) {
  struct Case {
    bool writable;
    ACCESS_MASK everyone;
  };
  const Case cases[] = {{false, 0x80000000u}, {true, 0xC0000040u}};
  for (const Case& c : cases) {
    TeskFolderAccessList list;
    ASSERT_TRUE(TeskBuildFolderAccessList(c.writable, list));

    const ACCESS_MASK masks[2] = {GENERIC_ALL, c.everyone};
    const char* sids[2] = {kAdministrators, kEveryone};
    for (int i = 0; i < 2; ++i) {
      const EXPLICIT_ACCESS_W& entry = list.entries[i];
      EXPECT_EQ(masks[i], entry.grfAccessPermissions) << i;
      EXPECT_EQ(GRANT_ACCESS, entry.grfAccessMode) << i;
      EXPECT_EQ(3u, entry.grfInheritance) << i;
      EXPECT_EQ(TRUSTEE_IS_SID, entry.Trustee.TrusteeForm) << i;
      EXPECT_EQ(TRUSTEE_IS_WELL_KNOWN_GROUP, entry.Trustee.TrusteeType) << i;
      EXPECT_EQ(NO_MULTIPLE_TRUSTEE, entry.Trustee.MultipleTrusteeOperation);
      EXPECT_EQ(nullptr, entry.Trustee.pMultipleTrustee) << i;
      EXPECT_EQ(sids[i], SidText(entry.Trustee.ptstrName)) << i;
    }

    // The ACL holds these two alone, as allowed entries inherited by files
    // (OBJECT_INHERIT_ACE) and folders (CONTAINER_INHERIT_ACE).
    std::vector<AceView> aces = ReadAces(list.acl.get());
    ASSERT_EQ(2u, aces.size());
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, aces[i].type) << i;
      EXPECT_EQ(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, aces[i].flags) << i;
      EXPECT_EQ(masks[i], aces[i].mask) << i;
      EXPECT_EQ(sids[i], aces[i].sid) << i;
    }
  }
}

// Wine 8 keeps no security descriptor: what it reads back is made from the
// Unix mode bits (SYSTEM, the owner, and Everyone from the "other" bits), so
// the protected flag, the Administrators entry and the removal of earlier
// entries cannot be seen there. What can be seen: the calls succeed, a DACL is
// present, and Everyone's right to write follows writableByEveryone, in both
// directions on one folder.
TEST(PlatformWin32Access, AppliedListGovernsEveryonesWriteAccess) {
  TestScratchFolder scratch;
  std::string folder = scratch.Path() + "\\tesk";
  ASSERT_TESK_OK(CreateFolder(folder));
  const bool wine = RunningUnderWine();
  for (bool writable : {true, false, true}) {
    EXPECT_TESK_OK(TestSetFolderAccess(folder, writable));
    FolderSecurity security = ReadFolderSecurity(folder);
    ASSERT_TRUE(security.read);
    ASSERT_TRUE(security.hasDacl);
    bool everyoneSeen = false;
    for (const AceView& ace : security.aces) {
      if (!wine) {
        EXPECT_TRUE(ace.sid == kAdministrators || ace.sid == kEveryone)
            << "unexpected trustee " << ace.sid;
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace.type);
      }
      if (ace.sid != kEveryone || ace.type != ACCESS_ALLOWED_ACE_TYPE) continue;
      everyoneSeen = true;
      // An inherit-only entry may keep the generic bits; an effective one
      // holds the file rights that they map to.
      bool writes = (ace.mask & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0;
      EXPECT_EQ(writable, writes) << std::hex << ace.mask;
    }
    EXPECT_TRUE(everyoneSeen);
    if (!wine) {
      EXPECT_NE(0, security.control & SE_DACL_PROTECTED);
    }
  }
}

TEST(PlatformWin32Access, MissingFolderIsLeftAlone) {
  TestScratchFolder scratch;
  FolderSecurity before = ReadFolderSecurity(scratch.Path());
  ASSERT_TRUE(before.read);
  std::string missing = scratch.Path() + "\\missing";
  EXPECT_EQ(TESK_NOT_FOUND, TestSetFolderAccess(missing, false));
  EXPECT_EQ(TESK_NOT_FOUND, TestSetFolderAccess(missing, true));
  EXPECT_FALSE(PathExists(missing));
  FolderSecurity after = ReadFolderSecurity(scratch.Path());
  ASSERT_EQ(before.aces.size(), after.aces.size());
  for (size_t i = 0; i < before.aces.size(); ++i) {
    EXPECT_EQ(before.aces[i].sid, after.aces[i].sid) << i;
    EXPECT_EQ(before.aces[i].mask, after.aces[i].mask) << i;
    EXPECT_EQ(before.aces[i].flags, after.aces[i].flags) << i;
  }
  EXPECT_EQ(before.control, after.control);
}

// Which access lists let every user create names in the database folder (a
// reader refuses such a folder). Built with SetEntriesInAclW, which works
// under Wine too; Wine keeps no list on a folder, so applying them is left to
// the reliability tests, which see Everyone's entry only.
TEST(PlatformWin32Access, ListsThatLetEveryUserChangeNames) {
  struct Entry {
    const wchar_t* sid;
    DWORD mask;
    ACCESS_MODE mode;
    DWORD inheritance;
  };
  const DWORD both = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  const DWORD below = INHERIT_ONLY_ACE | CONTAINER_INHERIT_ACE;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool changes;
  };
  const Case cases[] = {
      {"the library's list",
       {{L"S-1-5-32-544", GENERIC_ALL, GRANT_ACCESS, both},
        {L"S-1-1-0", GENERIC_READ, GRANT_ACCESS, both}},
       false},
      {"the writable list",
       {{L"S-1-5-32-544", GENERIC_ALL, GRANT_ACCESS, both},
        {L"S-1-1-0", GENERIC_READ | GENERIC_WRITE | FILE_DELETE_CHILD,
         GRANT_ACCESS, both}},
       true},
      {"Users may add files",
       {{L"S-1-5-32-545", FILE_ADD_FILE, GRANT_ACCESS, 0}},
       true},
      {"Authenticated Users may add folders",
       {{L"S-1-5-11", FILE_ADD_SUBDIRECTORY, GRANT_ACCESS, 0}},
       true},
      {"Everyone may rewrite the list",
       {{L"S-1-1-0", WRITE_DAC, GRANT_ACCESS, 0}},
       true},
      {"Everyone may delete names",
       {{L"S-1-1-0", FILE_DELETE_CHILD, GRANT_ACCESS, 0}},
       true},
      {"Users read and list",
       {{L"S-1-5-32-545", FILE_GENERIC_READ | FILE_TRAVERSE, GRANT_ACCESS, 0}},
       false},
      {"write for the contents only (inherit-only)",
       {{L"S-1-1-0", GENERIC_ALL, GRANT_ACCESS, below}},
       false},
      {"SYSTEM and one user may write",
       {{L"S-1-5-18", GENERIC_ALL, GRANT_ACCESS, both},
        {L"S-1-5-21-1-2-3-1001", GENERIC_ALL, GRANT_ACCESS, both}},
       false},
      {"a denial does not outweigh a grant",
       {{L"S-1-1-0", FILE_ADD_FILE, DENY_ACCESS, 0},
        {L"S-1-1-0", FILE_ADD_FILE, GRANT_ACCESS, 0}},
       true},
  };
  for (const Case& c : cases) {
    std::vector<PSID> sids;
    std::vector<EXPLICIT_ACCESS_W> entries;
    for (const Entry& e : c.entries) {
      PSID sid = nullptr;
      ASSERT_TRUE(ConvertStringSidToSidW(e.sid, &sid)) << c.what;
      sids.push_back(sid);
      EXPLICIT_ACCESS_W entry = {};
      entry.grfAccessPermissions = e.mask;
      entry.grfAccessMode = e.mode;
      entry.grfInheritance = e.inheritance;
      entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
      entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
      entries.push_back(entry);
    }
    PACL acl = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              SetEntriesInAclW(static_cast<ULONG>(entries.size()),
                               entries.data(), nullptr, &acl))
        << c.what;
    EXPECT_EQ(c.changes, TeskAclLetsEveryUserChangeNames(acl)) << c.what;
    LocalFree(acl);
    for (PSID sid : sids) LocalFree(sid);
  }
  // No DACL at all grants everything to everyone.
  EXPECT_TRUE(TeskAclLetsEveryUserChangeNames(nullptr));
}

// A link in the place of the database folder or of tesk.db. Windows makes
// symbolic links with privilege or in developer mode. Wine 8 makes none
// through CreateSymbolicLinkW, so the test support makes them on the host
// side: Wine reports a host link to a folder as a reparse point, but a host
// link to a file as a plain file, so the file rows cannot run there.
class PlatformWin32Links : public ::testing::Test {
 protected:
  TestScratchFolder scratch;
};

// SetFolderAccess on a folder that is a link leaves the target's access list
// as it was (under Wine, where the list comes from the mode bits, a change
// shows in Everyone's entry).
TEST_F(PlatformWin32Links, FolderThatIsALinkGetsNoAccessList) {
  const std::string target = scratch.Path() + "\\elsewhere";
  const std::string link = scratch.Path() + "\\tesk";
  ASSERT_TESK_OK(CreateFolder(target));
  if (!MakeSymbolicLink(target, link, true)) {
    GTEST_SKIP() << "no folder link can be made here";
  }
  const FolderSecurity before = ReadFolderSecurity(target);
  ASSERT_TRUE(before.read);
  for (bool writable : {true, false}) {
    EXPECT_EQ(TESK_ACCESS_DENIED, TestSetFolderAccess(link, writable));
    FolderSecurity after = ReadFolderSecurity(target);
    ASSERT_EQ(before.aces.size(), after.aces.size()) << writable;
    for (size_t i = 0; i < before.aces.size(); ++i) {
      EXPECT_EQ(before.aces[i].sid, after.aces[i].sid) << i;
      EXPECT_EQ(before.aces[i].mask, after.aces[i].mask) << i;
      EXPECT_EQ(before.aces[i].flags, after.aces[i].flags) << i;
    }
    EXPECT_EQ(before.control, after.control) << writable;
  }
}

TEST_F(PlatformWin32Links, DatabaseFileThatIsALinkIsRefused) {
  const std::string other = scratch.Path() + "\\other.db";
  ASSERT_TRUE(WriteFileBytes(other, "another program's file"));
  const std::string link = scratch.Path() + "\\tesk.db";
  if (!MakeSymbolicLink(other, link, false)) {
    GTEST_SKIP() << "no file link that shows as a reparse point can be made "
                    "here (Wine reports a host link to a file as a plain file)";
  }
  std::string path = "unchanged";
  EXPECT_FALSE(TeskGetDatabaseOpenPath(scratch.Path(), "tesk.db", path));
  EXPECT_EQ("unchanged", path);
  // Flushing opens the link itself and creates nothing where it points.
  FlushFile(link);
  EXPECT_EQ("another program's file", ReadFileBytes(other));
}

// The name handed to SQLite is a full path, for a relative folder too; a
// missing file is no reason to refuse (SQLite creates it).
TEST(PlatformWin32DatabaseOpenPath, IsFull) {
  TestScratchFolder scratch;
  ASSERT_TESK_OK(CreateFolder(scratch.Path() + "\\sub"));
  std::string relative;
  std::string absolute;
  bool formedRelative = false;
  {
    TestCurrentFolder current(scratch.Path());
    ASSERT_TRUE(current.entered);
    formedRelative = TeskGetDatabaseOpenPath("sub", "tesk.db", relative);
  }
  const bool formedAbsolute =
      TeskGetDatabaseOpenPath(scratch.Path() + "\\sub", "tesk.db", absolute);
  EXPECT_TRUE(formedRelative);
  EXPECT_TRUE(formedAbsolute);
  EXPECT_EQ(scratch.Path() + "\\sub\\tesk.db", absolute);
  EXPECT_EQ(absolute, relative);
}

// Each reason maps to the result that the POSIX layer gives for the same
// reason (its table in platform_posix_test.cpp has the same rows).
TEST(PlatformWin32Error, MapsEachReasonAsThePosixLayerDoes) {
  struct Case {
    const char* reason;
    DWORD error;
    TeskResult expected;
  };
  const Case cases[] = {
      {"no error", ERROR_SUCCESS, TESK_OK},
      {"missing file", ERROR_FILE_NOT_FOUND, TESK_NOT_FOUND},
      {"missing folder on the way", ERROR_PATH_NOT_FOUND, TESK_NOT_FOUND},
      {"access denied", ERROR_ACCESS_DENIED, TESK_ACCESS_DENIED},
      {"not permitted", ERROR_PRIVILEGE_NOT_HELD, TESK_ACCESS_DENIED},
      {"read-only medium", ERROR_WRITE_PROTECT, TESK_ACCESS_DENIED},
      {"out of memory", ERROR_NOT_ENOUGH_MEMORY, TESK_NO_MEMORY},
      {"out of memory", ERROR_OUTOFMEMORY, TESK_NO_MEMORY},
      {"name too long", ERROR_FILENAME_EXCED_RANGE, TESK_INVALID_ARGUMENT},
      {"invalid name", ERROR_INVALID_NAME, TESK_INVALID_ARGUMENT},
      {"bad path", ERROR_BAD_PATHNAME, TESK_INVALID_ARGUMENT},
      {"invalid argument", ERROR_INVALID_PARAMETER, TESK_INVALID_ARGUMENT},
      {"busy", ERROR_BUSY, TESK_BUSY},
      {"in use", ERROR_SHARING_VIOLATION, TESK_BUSY},
      {"locked", ERROR_LOCK_VIOLATION, TESK_BUSY},
      {"no space", ERROR_DISK_FULL, TESK_IO_ERROR},
      {"no space", ERROR_HANDLE_DISK_FULL, TESK_IO_ERROR},
      {"device error", ERROR_CRC, TESK_IO_ERROR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, TeskWindowsError(c.error)) << c.reason;
  }
}

// What real calls leave in GetLastError() maps as above: a missing name and
// a missing folder on the way.
TEST(PlatformWin32Error, MapsWhatFailingCallsReport) {
  TestScratchFolder scratch;
  const std::string missing[] = {scratch.Path() + "\\missing",
                                 scratch.Path() + "\\missing\\below"};
  for (const std::string& path : missing) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES,
              GetFileAttributesW(ToUtf16(path).c_str()));
    EXPECT_EQ(TESK_NOT_FOUND, TeskWindowsError(GetLastError())) << path;
  }
}
