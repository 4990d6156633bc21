#include "Platform/fs/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Platform/fs/test_scratch_dir.h"

namespace platform::fs {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(Directories, PrivateDirectoriesAreCreated0700WithTheirParents) {
  testing::ScratchDir scratch;
  const mode_t previous = ::umask(0);
  ASSERT_TRUE(createPrivateDirectory(scratch / "a/b/c"));
  ::umask(previous);
  for (const char* path : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(scratch / path), 0700u) << path;
}

TEST(Directories, ExistingDirectoriesAreUsedAsTheyAre) {
  testing::ScratchDir scratch;
  ASSERT_EQ(::mkdir((scratch / "a").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((scratch / "a").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a", (scratch / "link").c_str()), 0);
  ASSERT_TRUE(createPrivateDirectory(scratch / "link/./b/"));
  EXPECT_EQ(modeOf(scratch / "a"), 0755u);
  EXPECT_EQ(modeOf(scratch / "a/b"), 0700u);
  ASSERT_TRUE(createPrivateDirectory(scratch / "a/b"));  // again: nothing to do
}

TEST(Directories, AFileInTheWayFails) {
  testing::ScratchDir scratch;
  std::ofstream(scratch / "file") << "x";
  auto last = createPrivateDirectory(scratch / "file");
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().code, ENOTDIR);
  auto middle = createPrivateDirectory(scratch / "file/sub");
  ASSERT_FALSE(middle);
  EXPECT_EQ(middle.error().code, ENOTDIR);
}

}  // namespace
}  // namespace platform::fs
