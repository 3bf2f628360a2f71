// Links in the database folder on Windows: a tesk folder that is a symbolic
// link is still used for the database but gets no access list, and a tesk.db
// that is a link is refused before SQLite opens it (SQLite's Windows file
// layer would follow it). Under Wine the links are made on the host side;
// Wine shows a host link to a folder as a reparse point and a host link to a
// file as a plain file, so the tesk.db row runs on Windows only.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "teskdb/teskdb.h"
#include "tests/reliability/reltest.h"
#include "tests/support/testenv.h"

namespace reliability {
namespace {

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

TEST(ReliabilityFileSystemTrustWin32, LinkedTeskFolderRecordsNoAcl) {
  TestCommonFolder common;
  TestScratchFolder outside;
  const std::string target = outside.Path() + "\\elsewhere";
  ASSERT_EQ(TESK_OK, CreateFolderTree(target));
  ASSERT_EQ(TESK_OK, CreateFolder(common.TamrikFolder()));
  if (!MakeSymbolicLink(target, common.TeskFolder(), true)) {
    GTEST_SKIP() << "no folder link can be made here";
  }
  // Everyone may write there: the session's list (Everyone read) would
  // show, under Wine too, where the list comes from the mode bits.
  SetFolderAccess(target, true);
  const std::string before = DaclBytes(target);

  FormatLogger log;
  ASSERT_EQ(0, RunWrite(log, "CODE1"));
  EXPECT_TRUE(FailureLines(log.lines).empty());
  EXPECT_EQ(PayloadState::kInstalled,
            GetPayloadState(target + "\\tesk.db", "CODE1"));
  EXPECT_TRUE(before == DaclBytes(target))
      << "the target's access list changed";
  // The link goes first, without what it points at (under Wine the host
  // removes it).
  EXPECT_TRUE(RemoveTree(common.TeskFolder()));
  EXPECT_TRUE(PathExists(target + "\\tesk.db"));
}

TEST(ReliabilityFileSystemTrustWin32, DatabaseThatIsALinkIsRefused) {
  TestCommonFolder common;
  TestScratchFolder outside;
  const std::string other = outside.Path() + "\\other.db";
  ASSERT_TRUE(WriteFileBytes(other, "another program's file"));
  ASSERT_EQ(TESK_OK, CreateFolderTree(common.TeskFolder()));
  if (!MakeSymbolicLink(other, common.DatabasePath(), false)) {
    GTEST_SKIP() << "no file link that shows as a reparse point can be made "
                    "here (Wine reports a host link to a file as a plain file)";
  }
  FormatLogger log;
  ASSERT_EQ(0, RunWrite(log, "CODE1"));
  std::vector<LoggedLine> failures = FailureLines(log.lines);
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ("DB007", failures[0].code);
  EXPECT_EQ("another program's file", ReadFileBytes(other));
}

}  // namespace
}  // namespace reliability
