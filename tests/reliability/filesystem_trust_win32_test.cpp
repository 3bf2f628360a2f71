// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Planted names in the database folder on Windows: a tesk folder that is a
// reparse point, at tesk.db or a side file (-journal, -wal, -shm) a reparse
// point or a folder, and at tesk.db a second name (hard link) of a file
// elsewhere. The side files' links are not counted on Windows: a handle of
// one, however brief, keeps a journal that another connection deletes alive
// (filetrust_win32.cpp says what that did under Wine), so a hard link at a
// side file that was planted while the folder was open to everyone is not
// seen; once a writer has set the folder's access list nobody else can plant
// one.
// Each is refused before SQLite opens anything (SQLite's Windows file layer
// follows reparse points and would write into a hard-linked victim), by the
// commands and by a read-only session alike, and the victim keeps its kind,
// bytes and link count. A writer first sets the folder's access list; a
// reader refuses a folder that every user may write to, and changes nothing.
//
// What Wine cannot show: links are made on the host side there (Wine's
// CreateSymbolicLinkW makes nothing), and Wine shows a host link to a folder
// as a reparse point but a host link to a file as the plain file it leads to,
// so the rows with a link to a file skip under Wine. Wine keeps no access
// list either: it shows the Unix mode bits as one, so the folder rows see
// Everyone's right to write, not the Administrators entry or the protection.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/pcddatabase.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/dbfixture.h"
#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

const std::vector<std::string> kDatabaseFiles = {"tesk.db", "tesk.db-journal",
                                                 "tesk.db-wal", "tesk.db-shm"};
const char kVictimBytes[] = "victim: another program's data\n";

// The folder's DACL as bytes: equal bytes, equal access list.
std::string DaclBytes(const std::string& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(ToUtf16(folder).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return "unreadable";
  }
  std::string bytes =
      dacl == nullptr
          ? "no DACL"
          : std::string(reinterpret_cast<const char*>(dacl), dacl->AclSize);
  LocalFree(descriptor);
  return bytes;
}

// True when an effective entry of the folder's DACL lets Everyone add a file
// (under Wine: the "other" write bit).
bool EveryoneMayAddFiles(const std::string& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(ToUtf16(folder).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "the access list of " << folder << " cannot be read";
    return true;
  }
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  bool may = dacl == nullptr;
  if (AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0,
                               0, &everyone)) {
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
      void* raw = nullptr;
      if (!GetAce(dacl, i, &raw)) continue;
      ACE_HEADER* header = static_cast<ACE_HEADER*>(raw);
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
          (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
        continue;
      }
      ACCESS_ALLOWED_ACE* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      if (EqualSid(&ace->SidStart, everyone) &&
          (ace->Mask & (FILE_ADD_FILE | GENERIC_WRITE | GENERIC_ALL)) != 0) {
        may = true;
      }
    }
    FreeSid(everyone);
  }
  LocalFree(descriptor);
  return may;
}

// What a victim is: kind, link count and bytes, read through its own name.
struct FileFacts {
  bool exists = false;
  DWORD attributes = 0;
  DWORD links = 0;
  std::string bytes;
  bool operator==(const FileFacts& other) const {
    return exists == other.exists && attributes == other.attributes &&
           links == other.links && bytes == other.bytes;
  }
};

FileFacts ReadFacts(const std::string& path) {
  FileFacts facts;
  HANDLE file = CreateFileW(
      ToUtf16(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (file == INVALID_HANDLE_VALUE) return facts;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information)) {
    facts.exists = true;
    facts.attributes = information.dwFileAttributes;
    facts.links = information.nNumberOfLinks;
  }
  CloseHandle(file);
  if ((facts.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    facts.bytes = ReadFileBytes(path);
  }
  return facts;
}

std::string Describe(const FileFacts& facts) {
  return facts.exists ? "attributes " + std::to_string(facts.attributes) +
                            ", links " + std::to_string(facts.links) +
                            ", bytes \"" + facts.bytes + "\""
                      : "missing";
}

// How the planted name is made.
enum class Plant {
  kHardLink,     // a second name of the victim file
  kFileLink,     // a symbolic link to the victim file
  kFolderLink,   // a symbolic link (reparse point) to the victim folder
  kPlainFolder,  // an empty folder
};

struct PlantedCase {
  const char* name;  // the planted name in the tesk folder
  Plant plant;
  TeskFileProblem problem;
};

std::string CaseName(const PlantedCase& c) {
  static const char* const kPlants[] = {"hard link", "link to a file",
                                        "link to a folder", "folder"};
  return std::string(kPlants[static_cast<int>(c.plant)]) + " at " + c.name;
}

const PlantedCase kPlantedCases[] = {
    {"tesk.db", Plant::kHardLink, TeskFileProblem::kFileHardLinked},
    {"tesk.db", Plant::kFileLink, TeskFileProblem::kFileLink},
    {"tesk.db-journal", Plant::kFileLink, TeskFileProblem::kFileLink},
    {"tesk.db-wal", Plant::kFileLink, TeskFileProblem::kFileLink},
    {"tesk.db-shm", Plant::kFileLink, TeskFileProblem::kFileLink},
    {"tesk.db-journal", Plant::kFolderLink, TeskFileProblem::kFileLink},
    {"tesk.db-wal", Plant::kFolderLink, TeskFileProblem::kFileLink},
    {"tesk.db-shm", Plant::kFolderLink, TeskFileProblem::kFileLink},
    {"tesk.db-journal", Plant::kPlainFolder, TeskFileProblem::kFileNotRegular},
    {"tesk.db-wal", Plant::kPlainFolder, TeskFileProblem::kFileNotRegular},
};

// Makes the planted name; false (with the reason) when it cannot be made
// here.
bool MakePlant(const PlantedCase& c, const std::string& victimFile,
               const std::string& victimFolder, const std::string& planted,
               std::string& reason) {
  switch (c.plant) {
    case Plant::kHardLink:
      reason = "no hard link can be made here";
      return CreateHardLinkW(ToUtf16(planted).c_str(),
                             ToUtf16(victimFile).c_str(), nullptr) != 0;
    case Plant::kFileLink:
      reason =
          "no file link that shows as a reparse point can be made here (Wine "
          "shows a host link to a file as the plain file it leads to)";
      return MakeSymbolicLink(victimFile, planted, false);
    case Plant::kFolderLink:
      reason = "no folder link can be made here";
      return MakeSymbolicLink(victimFolder, planted, true);
    case Plant::kPlainFolder:
      reason = "the folder cannot be made";
      return CreateFolder(planted) == TESK_OK;
  }
  return false;
}

void ExpectRefused(const std::vector<LoggedLine>& lines,
                   const std::string& what) {
  std::vector<LoggedLine> failures = FailureLines(lines);
  ASSERT_FALSE(failures.empty()) << what;
  EXPECT_EQ("DB007", failures[0].code) << what;
}

// Runs the write of CODE1 and the removal of removeCode; both must refuse
// with DB007.
void ExpectCommandsRefused(const char* removeCode) {
  FormatLogger write;
  ASSERT_EQ(0, RunWrite(write, "CODE1"));
  ExpectRefused(write.lines, "write");
  FormatLogger remove;
  ASSERT_EQ(0, RunRemove(remove, removeCode));
  ExpectRefused(remove.lines, "remove");
}

// Both commands and a read-only session refuse each planted name before
// SQLite opens anything; the victim keeps its kind, link count and bytes.
TEST(ReliabilityFileSystemTrustWin32, PlantedNamesAreRefusedBeforeTheOpen) {
  for (const PlantedCase& c : kPlantedCases) {
    SCOPED_TRACE(CaseName(c));
    TestCommonFolder common;
    TestScratchFolder outside;
    const std::string victimFile = outside.Path() + "\\victim.dat";
    const std::string victimFolder = outside.Path() + "\\victim";
    ASSERT_TRUE(WriteFileBytes(victimFile, kVictimBytes));
    ASSERT_TESK_OK(CreateFolder(victimFolder));
    ASSERT_TRUE(WriteFileBytes(victimFolder + "\\inside.dat", kVictimBytes));
    // A machine that has its database already, for the side-file rows.
    FormatLogger setup;
    if (std::string(c.name) != "tesk.db") {
      ASSERT_EQ(0, RunWrite(setup, "CODE0"));
      ASSERT_TRUE(FailureLines(setup.lines).empty());
    } else {
      ASSERT_TESK_OK(CreateFolderTree(common.TeskFolder()));
    }
    const std::string planted = common.TeskFolder() + "\\" + c.name;
    std::string reason;
    if (!MakePlant(c, victimFile, victimFolder, planted, reason)) {
      std::printf("skipped: %s: %s\n", CaseName(c).c_str(), reason.c_str());
      continue;
    }
    const FileFacts victimBefore = ReadFacts(victimFile);
    const FileFacts insideBefore = ReadFacts(victimFolder + "\\inside.dat");

    TeskFileProblem problem = TeskFileProblem::kNone;
    std::string problemFile;
    EXPECT_EQ(TESK_ACCESS_DENIED,
              TeskPrepareDatabaseFiles(common.TeskFolder(), kDatabaseFiles,
                                       false, &problem, &problemFile));
    EXPECT_EQ(c.problem, problem);
    EXPECT_EQ(c.name, problemFile);

    ExpectCommandsRefused("CODE0");
    TeskSession* session = nullptr;
    EXPECT_NE(TESK_OK, TeskOpenSession(&session, true));
    EXPECT_EQ(nullptr, session);
    if (session != nullptr) TeskCloseSession(session);

    const FileFacts victimAfter = ReadFacts(victimFile);
    EXPECT_TRUE(victimBefore == victimAfter)
        << "before: " << Describe(victimBefore)
        << "\nafter: " << Describe(victimAfter);
    EXPECT_EQ(kVictimBytes, ReadFileBytes(victimFolder + "\\inside.dat"));
    EXPECT_TRUE(insideBefore == ReadFacts(victimFolder + "\\inside.dat"));
    // Nothing was created in the victim folder through the link.
    EXPECT_FALSE(PathExists(victimFolder + "\\tesk.db"));
    // The link goes first (under Wine the host removes it).
    EXPECT_TRUE(RemoveTree(common.TeskFolder()));
  }
}

// A tesk folder that is a reparse point may lead to any folder of the
// machine: it is refused, and what it leads to keeps its access list and
// gets no database.
TEST(ReliabilityFileSystemTrustWin32, LinkedTeskFolderIsRefused) {
  TestCommonFolder common;
  TestScratchFolder outside;
  const std::string target = outside.Path() + "\\elsewhere";
  ASSERT_TESK_OK(CreateFolderTree(target));
  ASSERT_TESK_OK(CreateFolder(common.TamrikFolder()));
  if (!MakeSymbolicLink(target, common.TeskFolder(), true)) {
    GTEST_SKIP() << "no folder link can be made here";
  }
  // Everyone may write there: the session's list (Everyone read) would
  // show, under Wine too, where the list comes from the mode bits.
  TestSetFolderAccess(target, true);
  const std::string before = DaclBytes(target);

  TeskFileProblem problem = TeskFileProblem::kNone;
  std::string problemFile = "unchanged";
  EXPECT_EQ(TESK_ACCESS_DENIED,
            TeskPrepareDatabaseFiles(common.TeskFolder(), kDatabaseFiles, true,
                                     &problem, &problemFile));
  EXPECT_EQ(TeskFileProblem::kFolderLink, problem);
  EXPECT_EQ("", problemFile);

  FormatLogger log;
  ASSERT_EQ(0, RunWrite(log, "CODE1"));
  ExpectRefused(log.lines, "write");
  EXPECT_FALSE(PathExists(target + "\\tesk.db"));
  EXPECT_TRUE(before == DaclBytes(target))
      << "the target's access list changed";
  // The link goes first, without what it points at (under Wine the host
  // removes it).
  EXPECT_TRUE(RemoveTree(common.TeskFolder()));
  EXPECT_TRUE(PathExists(target));
}

// A folder that every user may write to (the state that an installer which
// asked for it leaves): a writer takes it back before the first open, in
// the preparation itself, and then uses the database; a reader that sets no
// access rights refuses it and changes nothing.
TEST(ReliabilityFileSystemTrustWin32, FolderWritableByEveryone) {
  TestCommonFolder common;
  FormatLogger setup;
  ASSERT_EQ(0, RunWrite(setup, "CODE0"));
  ASSERT_TRUE(FailureLines(setup.lines).empty());
  const std::string folder = common.TeskFolder();
  ASSERT_FALSE(EveryoneMayAddFiles(folder));

  TestSetFolderAccess(folder, true);
  ASSERT_TRUE(EveryoneMayAddFiles(folder));
  const std::string open = DaclBytes(folder);
  // A reader that sets no access rights (the tool's connection).
  {
    PcdDatabase reader(
        folder, "tesk.db",
        TestOpenOptions(SQLITE_OPEN_READONLY, TestSchema::kUnchecked));
    EXPECT_EQ(TESK_ACCESS_DENIED, reader.openStatus());
  }
  TeskFileProblem problem = TeskFileProblem::kNone;
  std::string problemFile = "unchanged";
  EXPECT_EQ(TESK_ACCESS_DENIED,
            TeskPrepareDatabaseFiles(folder, kDatabaseFiles, false, &problem,
                                     &problemFile));
  EXPECT_EQ(TeskFileProblem::kFolderWritableByOthers, problem);
  EXPECT_EQ("", problemFile);
  EXPECT_TRUE(open == DaclBytes(folder)) << "a reader changed the access list";

  EXPECT_TESK_OK(TeskPrepareDatabaseFiles(folder, kDatabaseFiles, true,
                                          &problem, &problemFile));
  EXPECT_EQ(TeskFileProblem::kNone, problem);
  EXPECT_FALSE(EveryoneMayAddFiles(folder));

  TestSetFolderAccess(folder, true);
  FormatLogger log;
  ASSERT_EQ(0, RunWrite(log, "CODE1"));
  EXPECT_TRUE(FailureLines(log.lines).empty());
  EXPECT_EQ(PayloadState::kInstalled,
            GetPayloadState(common.DatabasePath(), "CODE1"));
  EXPECT_FALSE(EveryoneMayAddFiles(folder));
  PcdDatabase reader(
      folder, "tesk.db",
      TestOpenOptions(SQLITE_OPEN_READONLY, TestSchema::kUnchecked));
  EXPECT_TESK_OK(reader.openStatus());
}

// In place of the call that writes the folder's access list
// (SetNamedSecurityInfoW in the platform layer's table): one that fails and
// one that reports success without writing anything.
typedef DWORD (*SetSecurityCall)(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION,
                                 PSID, PSID, PACL, PACL);
DWORD RefusedSetSecurity(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION,
                                PSID, PSID, PACL, PACL) {
  return ERROR_ACCESS_DENIED;
}
DWORD IneffectiveSetSecurity(LPWSTR, SE_OBJECT_TYPE,
                                    SECURITY_INFORMATION, PSID, PSID, PACL,
                                    PACL) {
  return ERROR_SUCCESS;
}

// Puts the system's calls back when a test ends, however it ends.
struct SystemCallsAfterwards {
  ~SystemCallsAfterwards() {
    TestReplaceSystemCall("SetNamedSecurityInfoW", nullptr);
    TestReplaceSystemCall("SHGetPathFromIDListW", nullptr);
  }
};

// A folder that every user may write to, whose access list the writer
// cannot replace (the call fails) or replaces without effect: the writer
// checks the folder after setting its list, as a reader checks it, and
// refuses it. Both commands log DB007 and write nothing, into an empty
// folder or a machine's database alike. Once the list can be set again the
// same write succeeds.
TEST(ReliabilityFileSystemTrustWin32, FolderWhoseListDoesNotTakeIsRefused) {
  struct Case {
    const char* name;
    SetSecurityCall call;
    TeskResult setResult;  // what SetFolderAccess reports
    bool database;         // the folder holds a machine's tesk.db
  };
  const Case cases[] = {
      {"call fails, empty folder", RefusedSetSecurity, TESK_ACCESS_DENIED,
       false},
      {"call fails, database", RefusedSetSecurity, TESK_ACCESS_DENIED, true},
      {"no effect, empty folder", IneffectiveSetSecurity, TESK_OK, false},
      {"no effect, database", IneffectiveSetSecurity, TESK_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestCommonFolder common;
    SystemCallsAfterwards restore;
    const std::string folder = common.TeskFolder();
    const std::string path = common.DatabasePath();
    if (c.database) {
      FormatLogger setup;
      ASSERT_EQ(0, RunWrite(setup, "CODE0"));
      ASSERT_TRUE(FailureLines(setup.lines).empty());
    } else {
      ASSERT_TESK_OK(CreateFolderTree(folder));
    }
    ASSERT_TESK_OK(TestSetFolderAccess(folder, true));
    ASSERT_TRUE(EveryoneMayAddFiles(folder));
    const std::string list = DaclBytes(folder);
    const std::string bytes = c.database ? ReadFileBytes(path) : "";

    TestReplaceSystemCall("SetNamedSecurityInfoW", c.call);
    EXPECT_EQ(c.setResult, TestSetFolderAccess(folder, false));
    TeskFileProblem problem = TeskFileProblem::kNone;
    std::string problemFile = "unchanged";
    EXPECT_EQ(TESK_ACCESS_DENIED,
              TeskPrepareDatabaseFiles(folder, kDatabaseFiles, true, &problem,
                                       &problemFile));
    EXPECT_EQ(TeskFileProblem::kFolderWritableByOthers, problem);
    EXPECT_EQ("", problemFile);
    ExpectCommandsRefused("CODE0");
    TeskSession* session = nullptr;
    EXPECT_EQ(TESK_ACCESS_DENIED, TeskOpenSession(&session, false));
    EXPECT_EQ(nullptr, session);
    if (session != nullptr) TeskCloseSession(session);

    if (c.database) {
      EXPECT_TRUE(bytes == ReadFileBytes(path)) << "tesk.db was written";
    } else {
      EXPECT_FALSE(PathExists(path)) << "tesk.db was made";
    }
    EXPECT_FALSE(PathExists(path + "-journal"));
    EXPECT_TRUE(list == DaclBytes(folder)) << "the access list changed";

    // The system's call again: the writer takes the folder back and writes.
    TestReplaceSystemCall("SetNamedSecurityInfoW", nullptr);
    FormatLogger again;
    ASSERT_EQ(0, RunWrite(again, "CODE1"));
    EXPECT_TRUE(FailureLines(again.lines).empty());
    EXPECT_EQ(PayloadState::kInstalled, GetPayloadState(path, "CODE1"));
    EXPECT_FALSE(EveryoneMayAddFiles(folder));
  }
}

int emptyShellPathCalls = 0;
BOOL EmptyShellPath(PCIDLIST_ABSOLUTE, LPWSTR path) {
  ++emptyShellPathCalls;
  path[0] = L'\0';
  return TRUE;
}

// A shell that gives an empty path for the common folder gives no database
// folder: both commands log DB007 and no "tesk" folder appears below the
// current folder, where a relative path would have put it.
TEST(ReliabilityFileSystemTrustWin32, EmptyCommonFolderIsRefused) {
  TestCommonFolder common;
  TestScratchFolder current;
  TestCurrentFolder inside(current.Path());
  ASSERT_TRUE(inside.entered);
  SystemCallsAfterwards restore;
  emptyShellPathCalls = 0;
  TestReplaceSystemCall("SHGetPathFromIDListW", EmptyShellPath);

  ExpectCommandsRefused("CODE1");
  for (bool readOnly : {false, true}) {
    TeskSession* session = nullptr;
    EXPECT_NE(TESK_OK, TeskOpenSession(&session, readOnly));
    EXPECT_EQ(nullptr, session);
    if (session != nullptr) TeskCloseSession(session);
  }
  EXPECT_LE(4, emptyShellPathCalls) << "the shell's conversion was not asked";
  EXPECT_FALSE(PathExists(current.Path() + "\\tesk"));
  EXPECT_FALSE(PathExists(current.Path() + "\\Tamrik"));
  EXPECT_FALSE(PathExists(common.TamrikFolder()));
}

// A missing folder holds nothing that could be planted, and the files of a
// session of the library's own pass: its journal, open while a transaction
// is, is a plain file with one name.
TEST(ReliabilityFileSystemTrustWin32, OwnFilesAndMissingFolderPass) {
  TestCommonFolder common;
  TeskFileProblem problem = TeskFileProblem::kFileOwner;
  std::string problemFile = "unchanged";
  EXPECT_TESK_OK(TeskPrepareDatabaseFiles(common.TeskFolder(), kDatabaseFiles,
                                          false, &problem, &problemFile));
  EXPECT_EQ(TeskFileProblem::kNone, problem);
  EXPECT_FALSE(PathExists(common.TeskFolder()));

  TeskSession* session = nullptr;
  ASSERT_TESK_OK(TeskOpenSession(&session, false));
  ASSERT_TESK_OK(TeskAddCollection(session, "own", "{OWN}"));
  ASSERT_TRUE(IsExistingFile(common.DatabasePath() + "-journal"));
  for (bool takeOwnership : {false, true}) {
    problem = TeskFileProblem::kFileOwner;
    EXPECT_TESK_OK(TeskPrepareDatabaseFiles(common.TeskFolder(), kDatabaseFiles,
                                            takeOwnership, &problem,
                                            &problemFile));
    EXPECT_EQ(TeskFileProblem::kNone, problem) << problemFile;
  }
  EXPECT_TESK_OK(TeskRollback(session));
  EXPECT_TESK_OK(TeskCloseSession(session));
}

}  // namespace
}  // namespace reliability
