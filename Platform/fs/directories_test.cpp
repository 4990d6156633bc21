#include "Platform/fs/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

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
  auto middle = createPrivateDirectory(scratch / "file/sub");
  ASSERT_FALSE(middle);
  EXPECT_EQ(middle.error().code(), ENOTDIR);
  EXPECT_EQ(createDirectories(scratch / "file/sub", 0700).error().code, ENOTDIR);
}

// The private-directory rule on what may already be at the path. Each case prepares the path
// and names the problem expected (or none).
TEST(Directories, ThePrivateDirectoryRule) {
  using Problem = PrivateDirectoryError::Problem;
  struct Case {
    const char* name;
    std::function<std::string(const testing::ScratchDir&)> prepare;  // the path to open, or "" to skip
    std::optional<Problem> expected;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing", [](const testing::ScratchDir& s) { return s / "missing"; }, std::nullopt, ""},
      {"a real private directory",
       [](const testing::ScratchDir& s) {
         ::mkdir((s / "private").c_str(), 0700);
         std::ofstream(s / "private/kept") << "x";
         return s / "private";
       },
       std::nullopt, ""},
      {"a link to a private directory",
       [](const testing::ScratchDir& s) {
         ::mkdir((s / "target").c_str(), 0700);
         ::symlink("target", (s / "link").c_str());
         return s / "link";
       },
       Problem::symbolicLink, "is a symbolic link"},
      {"owned by another user",
       [](const testing::ScratchDir& s) -> std::string {
         if (::geteuid() != 0) return "";
         ::mkdir((s / "foreign").c_str(), 0700);
         if (::chown((s / "foreign").c_str(), 65534, 65534) != 0) return "";
         return s / "foreign";
       },
       Problem::ownedByAnotherUser, "is owned by another user"},
      {"mode 0755",
       [](const testing::ScratchDir& s) {
         ::mkdir((s / "open").c_str(), 0755);
         ::chmod((s / "open").c_str(), 0755);
         return s / "open";
       },
       Problem::openToOthers, "is open to group or others (mode 0755)"},
      {"a regular file",
       [](const testing::ScratchDir& s) {
         std::ofstream(s / "file") << "x";
         return s / "file";
       },
       Problem::notADirectory, "is not a directory"},
      // Never opened: an open of a FIFO would wait for a writer.
      {"a FIFO",
       [](const testing::ScratchDir& s) {
         ::mkfifo((s / "fifo").c_str(), 0600);
         return s / "fifo";
       },
       Problem::notADirectory, "is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir scratch;
    const std::string path = c.prepare(scratch);
    if (path.empty()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root to give a directory another owner\n";
      continue;
    }
    const mode_t before = modeOf(path);
    PrivateDirectoryResult opened = openPrivateDirectory(path);
    if (!c.expected) {
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_EQ(modeOf(path), 0700u);
      EXPECT_TRUE(createPrivateDirectory(path));
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().problem, *c.expected);
    EXPECT_EQ(opened.error().message(), c.message);
    EXPECT_FALSE(createPrivateDirectory(path));
    EXPECT_EQ(modeOf(path), before);  // a refused directory is left as it was
  }
}

TEST(Directories, APrivateDirectoryIsJudgedButNotItsParents) {
  testing::ScratchDir scratch;
  ASSERT_EQ(::mkdir((scratch / "shared").c_str(), 0755), 0);
  ::chmod((scratch / "shared").c_str(), 0755);
  ASSERT_EQ(::symlink("shared", (scratch / "linked").c_str()), 0);
  auto opened = openPrivateDirectory(scratch / "linked/state/");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(modeOf(scratch / "shared/state"), 0700u);
  EXPECT_FALSE(openPrivateDirectory(scratch / "shared"));
}

TEST(Directories, TheRuntimeDirectoryFollowsTheRuntimeVariable) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string restore = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(defaultRuntimeDirectory(), "/run/user/4242/korvane");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(defaultRuntimeDirectory(), "/tmp/korvane-" + std::to_string(::geteuid()));
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace platform::fs
