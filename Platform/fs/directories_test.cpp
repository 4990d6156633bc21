/*
 * Runs the directory functions against real directories: a test builds a layout in its own scratch
 * directory, opens or creates a path in it, then checks the error and the modes left on disk. The
 * first tests cover paths outside the roots, the later ones walks below a root, given outright or
 * taken from the environment. The umask and environment variables belong to the whole process, so
 * tests that change them also put them back for the tests that follow.
 */
#include "Platform/fs/directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/fs/testing/scoped_private_roots.h"
#include "Platform/fs/testing/spoiled_level.h"

namespace platform::fs {
namespace {

// Permission bits of what is at the path itself: lstat does not follow a last link, so a link
// reports its own bits and not its target's. A missing path gives 0, which no expected mode here
// equals.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(Directories, PrivateDirectoriesAreCreated0700WithTheirParents) {
  testing::ScratchDir scratch;
  // With no umask the modes on disk are the ones the code asked for; a umask of 077 would turn
  // even a 0777 request into 0700 and hide the mistake.
  const mode_t previous = ::umask(0);
  ASSERT_TRUE(createPrivateDirectory(scratch / "a/b/c"));
  ::umask(previous);
  for (const char* path : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(scratch / path), 0700u) << path;
}

TEST(Directories, ExistingDirectoriesAreUsedAsTheyAre) {
  testing::ScratchDir scratch;
  ASSERT_EQ(::mkdir((scratch / "a").c_str(), 0755), 0);
  // The umask can narrow the mode given to mkdir but not the one given to chmod, so this makes
  // sure the directory really is 0755.
  ASSERT_EQ(::chmod((scratch / "a").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a", (scratch / "link").c_str()), 0);
  // The trailing slash is trimmed, so b is the level judged and "link/." its parent path. That
  // parent is walked through the link, and since a was not made by the walk it keeps its 0755.
  ASSERT_TRUE(createPrivateDirectory(scratch / "link/./b/"));
  EXPECT_EQ(modeOf(scratch / "a"), 0755u);
  EXPECT_EQ(modeOf(scratch / "a/b"), 0700u);
  ASSERT_TRUE(createPrivateDirectory(scratch / "a/b"));  // again: nothing to do
}

TEST(Directories, AFileInTheWayFails) {
  testing::ScratchDir scratch;
  std::ofstream(scratch / "file") << "x";
  // The file stands where a parent is needed: mkdirat reports EEXIST, then opening it as a
  // directory fails with ENOTDIR. That code reaches the caller as the cause of an unavailable
  // problem, not as notADirectory, which is kept for the last level.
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
         // A directory with something in it passes as well: only type, owner and mode are judged.
         std::ofstream(s / "private/kept") << "x";
         return s / "private";
       },
       std::nullopt, ""},
      {"a link to a private directory",
       [](const testing::ScratchDir& s) {
         ::mkdir((s / "target").c_str(), 0700);
         ::symlink("target", (s / "link").c_str());
         // The unfollowed open may fail with ELOOP or ENOTDIR for a link; in the second case
         // fstatat tells it from a plain file, so both end as symbolicLink.
         return s / "link";
       },
       Problem::symbolicLink, "is a symbolic link"},
      {"owned by another user",
       [](const testing::ScratchDir& s) -> std::string {
         // Giving a directory to another owner needs privileges, so without them the case returns
         // an empty path and the loop skips it.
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
    // Taken before the open, to show later that a refusal changed nothing. For the missing case it
    // is 0 and not used.
    const mode_t before = modeOf(path);
    PrivateDirectoryResult opened = openPrivateDirectory(path);
    if (!c.expected) {
      ASSERT_TRUE(opened) << opened.error().message();
      EXPECT_EQ(modeOf(path), 0700u);
      // The directory exists by now, so this takes the path that finds and judges it instead of
      // making it.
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
  // As a parent, the link is followed and the 0755 directory behind it accepted; only state is
  // judged. The same 0755 directory is refused below, when it is itself the one asked for.
  auto opened = openPrivateDirectory(scratch / "linked/state/");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(modeOf(scratch / "shared/state"), 0700u);
  EXPECT_FALSE(openPrivateDirectory(scratch / "shared"));
}

TEST(Directories, TheRuntimeDirectoryFollowsTheRuntimeVariable) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer getenv returned; afterwards the pointer
  // only tells whether the variable was set.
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

TEST(Directories, MissingLevelsBelowARootAreMadePrivateAndAReaderMakesNone) {
  testing::ScratchDir scratch;
  const std::string root = scratch / "root";
  // The root itself is missing, so the walk ends before any level below it is tried, and
  // WhenMissing::fail keeps it from making the root.
  auto reading = openPrivateDirectoryBelow(root, root + "/a/b", WhenMissing::fail);
  ASSERT_FALSE(reading);
  EXPECT_TRUE(reading.error().missing());
  EXPECT_FALSE(std::filesystem::exists(root)) << "a reader leaves nothing behind";

  const mode_t previous = ::umask(0);
  // Empty levels and "." are dropped before the walk, so this spelling gives the same two levels,
  // a and b, as the plain path.
  auto made = openPrivateDirectoryBelow(root, root + "//./a/b/");
  ::umask(previous);
  ASSERT_TRUE(made) << made.error().message();
  for (const char* level : {"root", "root/a", "root/a/b"}) EXPECT_EQ(modeOf(scratch / level), 0700u) << level;
  EXPECT_TRUE(openPrivateDirectoryBelow(root, root + "/a/b", WhenMissing::fail));
  // No level lies below the root here, so the opened and judged root is itself the result.
  EXPECT_TRUE(openPrivateDirectoryBelow(root, root));

  // The walk stops at c and never tries d. The error then names c as its level, but missing()
  // looks only at the problem and its cause, so it still holds.
  auto missingBelow = openPrivateDirectoryBelow(root, root + "/a/b/c/d", WhenMissing::fail);
  ASSERT_FALSE(missingBelow);
  EXPECT_TRUE(missingBelow.error().missing());
}

TEST(Directories, APathThatLeavesItsRootIsRefused) {
  testing::ScratchDir scratch;
  const std::string root = scratch / "root";
  ASSERT_TRUE(createPrivateDirectory(root + "/a"));
  // The first path opens a and is refused at the ".." after it; the second meets ".." at once. The
  // third shares the root's letters but not its level, since whole levels are compared and
  // "rooted" is not "root". The last is not absolute. All four give EINVAL.
  for (const std::string& path : {root + "/a/../..", root + "/../elsewhere", scratch / "rooted", std::string("root/a")}) {
    SCOPED_TRACE(path);
    auto opened = openPrivateDirectoryBelow(root, path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().problem, PrivateDirectoryError::Problem::unavailable);
    EXPECT_EQ(opened.error().code(), EINVAL);
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "rooted"));
}

// One spoiled level at each height of a walk to <root>/a/b/c: the root, a level between, and
// the directory itself. Whatever the height, the walk stops there, names the level, and makes
// or writes nothing through it.
class SpoiledLevelTest : public ::testing::TestWithParam<testing::Spoiled> {};

TEST_P(SpoiledLevelTest, TheWalkStopsAtTheLevelAndNamesIt) {
  using Problem = PrivateDirectoryError::Problem;
  if (!testing::canSpoil(GetParam())) GTEST_SKIP() << testing::kForeignNeedsRoot;
  // Each way of spoiling a level has one problem it must be reported as; the remaining kind is the
  // foreign owner.
  const Problem expected = GetParam() == testing::Spoiled::linked ? Problem::symbolicLink
                           : GetParam() == testing::Spoiled::open ? Problem::openToOthers
                                                                  : Problem::ownedByAnotherUser;
  for (const std::string& height : std::vector<std::string>{"", "/a", "/a/b/c"}) {
    SCOPED_TRACE("spoiled: root" + height);
    testing::ScratchDir scratch;
    const std::string root = scratch / "root";
    const std::string path = root + "/a/b/c";
    // Levels above the spoiled one must be good, or the walk would stop too early: for "/a/b/c"
    // this makes root, a and b. For the root nothing is needed, as the scratch directory is its
    // parent.
    if (!height.empty()) ASSERT_TRUE(createPrivateDirectory(std::filesystem::path(root + height).parent_path().string()));
    const testing::SpoiledLevel level = testing::spoilLevel(GetParam(), root + height, scratch / "elsewhere");
    for (const WhenMissing missing : {WhenMissing::create, WhenMissing::fail}) {
      auto opened = openPrivateDirectoryBelow(root, path, missing);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().problem, expected) << opened.error().message();
      // A level is named only when it lies above the directory asked for. With three levels below
      // the root, a refusal at a leaves the count of tried levels at 1, below 3, so a is named; at
      // c the count is 3 and the level stays empty.
      EXPECT_EQ(opened.error().level, height == "/a/b/c" ? "" : level.path);
      EXPECT_TRUE(std::filesystem::is_empty(level.reached)) << "nothing is made through the level";
    }
  }
}

TEST_P(SpoiledLevelTest, UnderTheRootsOfTheEnvironmentEveryLevelIsJudged) {
  if (!testing::canSpoil(GetParam())) GTEST_SKIP() << testing::kForeignNeedsRoot;
  testing::ScratchDir scratch;
  const testing::ScopedPrivateRoots roots(scratch.path());
  EXPECT_EQ(defaultDataRoot(), scratch / "data/korvane");
  EXPECT_EQ(privateRoots(), (std::vector<std::string>{scratch / "data/korvane", scratch / "run/korvane"}));
  // Both roots are made good first, so the refusals below can only come from the levels spoiled
  // next.
  ASSERT_TRUE(createPrivateDirectory(scratch / "data/korvane"));
  ASSERT_TRUE(createPrivateDirectory(scratch / "run/korvane"));
  const testing::SpoiledLevel containers =
      testing::spoilLevel(GetParam(), scratch / "data/korvane/group-containers", scratch / "elsewhere-data");
  const testing::SpoiledLevel notifications =
      testing::spoilLevel(GetParam(), scratch / "run/korvane/notifications", scratch / "elsewhere-run");
  // The first path has the spoiled level in its middle, the second ends at it; both must be
  // refused through the roots found in the environment, without a root being passed.
  for (const std::string& path : {containers.path + "/group.a/chrome-host", notifications.path}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(openPrivateDirectory(path));
    EXPECT_FALSE(createPrivateDirectory(path));
  }
  // Asked for directly, the spoiled level gives the bare reason; asked for from one level below,
  // the same reason follows the path of the level at fault.
  EXPECT_EQ(openPrivateDirectory(containers.path + "/group.a").error().message(),
            "is inside " + containers.path + ", which " +
                openPrivateDirectory(containers.path).error().message());
  EXPECT_TRUE(std::filesystem::is_empty(containers.reached));
  EXPECT_TRUE(std::filesystem::is_empty(notifications.reached));
  // The roots' ancestors are not judged: the data directory above is 0755.
  EXPECT_TRUE(openPrivateDirectory(scratch / "data/korvane/keychain"));
}

// Runs both tests above once for each kind of spoiling, and names each run after its kind instead
// of its index.
INSTANTIATE_TEST_SUITE_P(EachKind, SpoiledLevelTest,
                         ::testing::Values(testing::Spoiled::linked, testing::Spoiled::open, testing::Spoiled::foreign),
                         [](const auto& info) { return testing::nameOf(info.param); });

TEST(Directories, TheDataRootFollowsTheDataVariableElseTheHome) {
  testing::ScratchDir scratch;
  const testing::ScopedPrivateRoots roots(scratch.path());
  // An absolute XDG_DATA_HOME decides alone, so HOME plays no part until that variable is made
  // relative below.
  EXPECT_EQ(defaultDataRoot(), scratch / "data/korvane");
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  ::setenv("HOME", "/home/someone/", 1);
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  // The trailing slash of HOME is dropped before the rest is appended, so no double slash appears.
  EXPECT_EQ(defaultDataRoot(), "/home/someone/.local/share/korvane");
  // A HOME that was not set is removed again, not left behind as an empty string.
  if (home != nullptr) ::setenv("HOME", savedHome.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace platform::fs
