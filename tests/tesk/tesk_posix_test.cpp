// POSIX only: reading tesk.db leaves the modes, owners, times and entries of
// the file and its folders exactly as they were, and a missing database
// leaves the common folder empty.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/tesk/teskfixture.h"
#include "tools/tesk/tesk.h"

namespace {

// What a read-only reader must not change about one path.
struct PathState {
  bool exists = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  off_t size = 0;
  ino_t inode = 0;
  long modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  long changedSeconds = 0;
  long changedNanoseconds = 0;
  std::vector<std::string> entries;  // a folder's, sorted

  bool operator==(const PathState& o) const {
    return exists == o.exists && mode == o.mode && owner == o.owner &&
           group == o.group && size == o.size && inode == o.inode &&
           modifiedSeconds == o.modifiedSeconds &&
           modifiedNanoseconds == o.modifiedNanoseconds &&
           changedSeconds == o.changedSeconds &&
           changedNanoseconds == o.changedNanoseconds && entries == o.entries;
  }
};

std::ostream& operator<<(std::ostream& out, const PathState& s) {
  out << "exists=" << s.exists << " mode=" << std::oct << s.mode << std::dec
      << " size=" << s.size << " mtime=" << s.modifiedSeconds << "."
      << s.modifiedNanoseconds << " ctime=" << s.changedSeconds << "."
      << s.changedNanoseconds << " entries=";
  for (const auto& e : s.entries) out << e << ",";
  return out;
}

PathState StateOf(const std::string& path) {
  PathState state;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return state;
  state.exists = true;
  state.mode = info.st_mode;
  state.owner = info.st_uid;
  state.group = info.st_gid;
  state.size = info.st_size;
  state.inode = info.st_ino;
  state.modifiedSeconds = static_cast<long>(info.st_mtim.tv_sec);
  state.modifiedNanoseconds = info.st_mtim.tv_nsec;
  // The change time moves with any chmod, chown or write, even one that
  // restores what was there.
  state.changedSeconds = static_cast<long>(info.st_ctim.tv_sec);
  state.changedNanoseconds = info.st_ctim.tv_nsec;
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") state.entries.push_back(name);
      }
      ::closedir(dir);
    }
    std::sort(state.entries.begin(), state.entries.end());
  }
  return state;
}

std::string Join(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += word + " ";
  return joined;
}

}  // namespace

// Modes unlike the ones that opening a session sets (0755 and 0644), so that
// a reader that set the folder's access rights would show.
TEST_F(TeskSampleTest, ModesAndTimesStayAfterEverySubcommand) {
  std::string folder = common.TeskFolder();
  ASSERT_EQ(0, ::chmod(common.TamrikFolder().c_str(), 0711));
  ASSERT_EQ(0, ::chmod(folder.c_str(), 0750));
  ASSERT_EQ(0, ::chmod(Path().c_str(), 0600));
  const std::string paths[] = {common.TamrikFolder(), folder, Path()};
  std::vector<PathState> before;
  for (const std::string& path : paths) before.push_back(StateOf(path));
  ASSERT_EQ(std::vector<std::string>{"tesk.db"}, before[1].entries);

  for (const auto& arguments : EverySubcommand()) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(kTeskToolOk, run.status) << Join(arguments) << run.err;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(before[i], StateOf(paths[i]))
          << paths[i] << " after " << Join(arguments);
    }
  }
}

TEST(TeskToolPosix, MissingDatabaseLeavesTheCommonFolderEmpty) {
  TestCommonFolder common;
  std::string root;
  ASSERT_TRUE(GetParentFolder(common.TamrikFolder(), root));
  PathState before = StateOf(root);
  ASSERT_TRUE(before.exists);
  ASSERT_TRUE(before.entries.empty());
  for (const auto& arguments : EverySubcommand()) {
    ToolRun run = RunTool(arguments);
    EXPECT_EQ(kTeskToolFailed, run.status) << Join(arguments);
    EXPECT_EQ(before, StateOf(root)) << Join(arguments);
  }
  // Only the Tamrik folder exists: the tesk folder is not created either.
  ASSERT_EQ(0, ::mkdir(common.TamrikFolder().c_str(), 0700));
  PathState tamrik = StateOf(common.TamrikFolder());
  for (const auto& arguments : EverySubcommand()) {
    RunTool(arguments);
    EXPECT_EQ(tamrik, StateOf(common.TamrikFolder())) << Join(arguments);
  }
}
