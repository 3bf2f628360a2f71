// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Test isolation: every test that opens a session works on a database
// location of its own, never on the machine's real tesk.db.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/teskresult.h"
#include "platform/platform_testing.h"

// Gives the test an empty common folder for the lifetime of the object.
// POSIX: a fresh temporary folder that CommonProgramFiles points at. Windows:
// the Wine prefix's real common program-files folder, whose Tamrik folder is
// removed before and after the test. Outside Wine, the first such object of a
// process ends it (status 2, a message on standard error) when a tesk.db is
// already there, unless TESK_TESTS_USE_MACHINE_DATABASE is 1.
class TestCommonFolder {
 public:
  TestCommonFolder();
  ~TestCommonFolder();
  TestCommonFolder(const TestCommonFolder&) = delete;
  TestCommonFolder& operator=(const TestCommonFolder&) = delete;

  // The common folder followed by the Tamrik folder word (what
  // GetCommonTamrikFolder gives).
  const std::string& TamrikFolder() const { return tamrikFolder; }
  // The database folder and the database file that sessions use.
  std::string TeskFolder() const;
  std::string DatabasePath() const;

 private:
  std::string tamrikFolder;
  std::string previous;  // the variable's former value (POSIX)
  bool hadPrevious = false;
  std::string temporary;  // the folder to remove afterwards (POSIX)
};

// A fresh, empty scratch folder for tests that need files of their own,
// removed with everything in it when the object goes.
class TestScratchFolder {
 public:
  TestScratchFolder();
  ~TestScratchFolder();
  TestScratchFolder(const TestScratchFolder&) = delete;
  TestScratchFolder& operator=(const TestScratchFolder&) = delete;
  const std::string& Path() const { return path; }

 private:
  std::string path;
};

// Makes the given folder the process's current folder for the lifetime of
// the object; entered tells whether that worked.
class TestCurrentFolder {
 public:
  explicit TestCurrentFolder(const std::string& folder);
  ~TestCurrentFolder();
  TestCurrentFolder(const TestCurrentFolder&) = delete;
  TestCurrentFolder& operator=(const TestCurrentFolder&) = delete;
  bool entered = false;

 private:
  std::string previous;
};

// For the lifetime of the object, the checks before the first open of a
// database read the given link count for every file of that name (tesk.db,
// tesk.db-journal), as if another process changed it at that moment.
class TestStagedLinkCount {
 public:
  TestStagedLinkCount(const std::string& fileName, uint32_t links);
  ~TestStagedLinkCount();
  TestStagedLinkCount(const TestStagedLinkCount&) = delete;
  TestStagedLinkCount& operator=(const TestStagedLinkCount&) = delete;
};

// For the lifetime of the object, SetFolderAccess lets everyone write to the
// folder and its files as well.
class TestFolderAccessWritableByEveryone {
 public:
  TestFolderAccessWritableByEveryone();
  ~TestFolderAccessWritableByEveryone();
  TestFolderAccessWritableByEveryone(
      const TestFolderAccessWritableByEveryone&) = delete;
  TestFolderAccessWritableByEveryone& operator=(
      const TestFolderAccessWritableByEveryone&) = delete;
};

// SetFolderAccess with everyone's right to write as given.
TeskResult TestSetFolderAccess(const std::string& folder,
                               bool writableByEveryone,
                               const std::vector<std::string>& fileNames = {});

// Replaces the named call in the platform layer's table with call, which has
// the type that syscall_posix.h or syscall_win32.h gives it (null: the
// original again).
template <typename Call>
void TestReplaceSystemCall(const char* name, Call call) {
  TeskSetSystemCall(name, reinterpret_cast<TeskSystemCall>(call));
}
inline void TestReplaceSystemCall(const char* name, std::nullptr_t) {
  TeskSetSystemCall(name, nullptr);
}

// A link count to stage at one database file, and whether the checks refuse
// it: more than one link is a second name, none a file on its way out. On
// Windows only tesk.db's links are counted.
struct TestLinkCountCase {
  const char* file;
  uint32_t links;
  bool refused;
};
std::vector<TestLinkCountCase> TestLinkCountCases();

// Removes a file or a folder with everything in it; false when something
// could not be removed.
bool RemoveTree(const std::string& path);

// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Writes a whole file, replacing it.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// Makes link a symbolic link to target (a folder when directory is true).
// True when a link stands at link afterwards and the platform reports it as
// one (POSIX: lstat; Windows: FILE_ATTRIBUTE_REPARSE_POINT). Under Wine,
// where CreateSymbolicLinkW makes nothing, the link is made on the host side;
// one that Wine does not show as a reparse point (a link to a file) is
// removed again and the answer is false.
bool MakeSymbolicLink(const std::string& target, const std::string& link,
                      bool directory);
