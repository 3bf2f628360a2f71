// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The platform-independent part of the test isolation helpers.
#include "tests/support/testenv.h"

#include <fstream>
#include <iterator>

#include "platform/platform.h"
#include "platform/platform_testing.h"

// Derives the database paths from the Tamrik folder, reads and writes whole files as raw bytes,
// and stages link counts through a hook. TestStagedLinkCount stores a name and a count in
// variables shared by the process and installs StageLinkCount, which reads them; its destructor
// takes the hook out again.
std::string TestCommonFolder::TeskFolder() const {
  std::string folder;
  JoinPath(tamrikFolder, "tesk", folder);
  return folder;
}

std::string TestCommonFolder::DatabasePath() const {
  std::string path;
  JoinPath(TeskFolder(), "tesk.db", path);
  return path;
}

// A missing file and an empty one look the same to the caller.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

namespace {

// The staged name and count; one staging at a time, set before any session
// of the test opens.
std::string stagedName;
uint32_t stagedLinks = 1;

void StageLinkCount(const std::string& fileName, uint32_t* links) {
  // Other names keep the count passed in; staging "tesk.db" does not touch "tesk.db-journal".
  if (fileName == stagedName) *links = stagedLinks;
}

}  // namespace

TestStagedLinkCount::TestStagedLinkCount(const std::string& fileName,
                                         uint32_t links) {
  stagedName = fileName;
  stagedLinks = links;
  TeskSetLinkCountHook(StageLinkCount);
}

TestStagedLinkCount::~TestStagedLinkCount() { TeskSetLinkCountHook(nullptr); }

TestFolderAccessWritableByEveryone::TestFolderAccessWritableByEveryone() {
  TeskSetFolderAccessWritableByEveryone(true);
}

TestFolderAccessWritableByEveryone::~TestFolderAccessWritableByEveryone() {
  TeskSetFolderAccessWritableByEveryone(false);
}

TeskResult TestSetFolderAccess(const std::string& folder,
                               bool writableByEveryone,
                               const std::vector<std::string>& fileNames) {
  TeskSetFolderAccessWritableByEveryone(writableByEveryone);
  TeskResult r = SetFolderAccess(folder, fileNames);
  TeskSetFolderAccessWritableByEveryone(false);
  return r;
}

std::vector<TestLinkCountCase> TestLinkCountCases() {
#ifdef _WIN32
  const bool sideFilesCounted = false;
#else
  const bool sideFilesCounted = true;
#endif
  // Two links on the journal are refused only where side files are counted; two on tesk.db are
  // refused on both platforms.
  return {
      {"tesk.db-journal", 0, false},
      {"tesk.db-journal", 1, false},
      {"tesk.db-journal", 2, sideFilesCounted},
      {"tesk.db", 0, false},
      {"tesk.db", 2, true},
      {"tesk.db", 3, true},
  };
}
