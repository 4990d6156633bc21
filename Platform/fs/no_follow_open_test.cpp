/*
 * Runs one set of expectations against the kernel walk, the component walk and the function that
 * chooses between them, so the three must agree on results and errno values. The fixture builds a
 * fresh tree for each test and holds a descriptor on its root, from which relative paths are
 * resolved. Tests then open paths through the strategy under test and look at the error, or at the
 * identity and flags of the descriptor. On a kernel without openat2 only the direct kernel variant
 * is skipped, because the chooser falls back by itself.
 */
#include "Platform/fs/no_follow_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::fs {
namespace {

using Strategy = Result<UniqueFd> (*)(int, std::string_view, int, mode_t, Containment);

// One test parameter: the function to call and the label that ends up in the test's name.
struct NamedStrategy {
  const char* name;
  Strategy open;
};

// A workspace with the shapes a walk meets: nested directories, links to a directory and to
// a file, a dangling link, a plain file where a directory is expected, and a directory
// outside the root.
class NoFollowOpenTest : public ::testing::TestWithParam<NamedStrategy> {
 protected:
  void SetUp() override {
    root = scratch / "root";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/a/b").c_str(), 0700), 0);
    std::ofstream(root + "/a/b/file") << "hello";
    std::ofstream(root + "/plain") << "x";
    ASSERT_EQ(::symlink("b", (root + "/a/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("b/file", (root + "/a/linkfile").c_str()), 0);
    ASSERT_EQ(::symlink("a", (root + "/linkroot").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkdir((scratch / "outside").c_str(), 0700), 0);
    std::ofstream(scratch / "outside/secret") << "s";
    auto opened = openAt(AT_FDCWD, root, O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(opened);
    rootFd = std::move(opened.value());
    // Only this strategy passes ENOSYS on to its caller. Any other probe error does not skip, so a
    // real failure still shows up in the tests.
    if (GetParam().open == &openNoSymlinksKernel) {
      auto probe = openNoSymlinksKernel(rootFd.get(), ".", O_RDONLY | O_DIRECTORY, 0, Containment::anywhere);
      if (!probe && probe.error().code == ENOSYS) GTEST_SKIP() << "kernel has no openat2";
    }
  }

  // Puts mode last so that it can be left out; only a call that creates a file needs it.
  Result<UniqueFd> open(std::string_view path, int flags, Containment containment, mode_t mode = 0) {
    return GetParam().open(rootFd.get(), path, flags, mode, containment);
  }

  // Declared before rootFd and therefore destroyed after it: the descriptor is closed before the
  // tree is removed.
  testing::ScratchDir scratch;
  std::string root;
  UniqueFd rootFd;
};

struct Case {
  const char* path;
  int flags;
  int expectedErrno;  // 0: opens
};

// No row changes the tree, since both rows with O_CREAT must fail; the table can thus run twice,
// once for each containment. With O_EXCL the existing link is itself the conflict, hence EEXIST
// instead of ELOOP. In the last row the trailing slash demands a directory, so a regular file
// gives ENOTDIR.
constexpr std::array<Case, 12> kCases{{
    {"a/b/file", O_RDONLY, 0},
    {"a//b/./file", O_RDONLY, 0},
    {"a/b", O_RDONLY | O_DIRECTORY, 0},
    {"a/linkdir/file", O_RDONLY, ELOOP},           // link in the middle
    {"linkroot/b/file", O_RDONLY, ELOOP},          // link as the first component
    {"a/linkfile", O_RDONLY, ELOOP},               // link as the final component
    {"a/linkdir", O_RDONLY | O_DIRECTORY, ELOOP},  // final link opened as a directory
    {"dangling", O_WRONLY | O_CREAT, ELOOP},       // must not create the link's target
    {"dangling", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
    {"plain/x", O_RDONLY, ENOTDIR},
    {"a/missing/file", O_RDONLY, ENOENT},
    {"a/b/file/", O_RDONLY, ENOTDIR},
}};

TEST_P(NoFollowOpenTest, RefusesEveryLinkAndReportsKernelErrors) {
  for (const Containment containment : {Containment::anywhere, Containment::beneath}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.path) + (containment == Containment::beneath ? " beneath" : " anywhere"));
      auto fd = open(c.path, c.flags, containment);
      if (c.expectedErrno == 0) {
        // The error is read only when the open failed; a successful result has none to show.
        EXPECT_TRUE(fd) << (fd ? "" : fd.error().message());
      } else {
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error().code, c.expectedErrno) << fd.error().message();
      }
    }
  }
  struct stat info {};
  // "dangling" points to "nowhere" beside it, so a followed create would have left a file at this
  // path. lstat would also notice a link there.
  EXPECT_NE(::lstat((root + "/nowhere").c_str(), &info), 0) << "a create through a link made its target";
}

// The same two paths are tried under both containments. Their success under anywhere proves that
// the target exists and is readable, so EXDEV can only come from the containment rule.
TEST_P(NoFollowOpenTest, BeneathRefusesEscapesThatAnywhereAllows) {
  auto escaped = open("../outside/secret", O_RDONLY, Containment::beneath);
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().code, EXDEV);
  auto absolute = open(scratch / "outside/secret", O_RDONLY, Containment::beneath);
  ASSERT_FALSE(absolute);
  EXPECT_EQ(absolute.error().code, EXDEV);

  EXPECT_TRUE(open("../outside/secret", O_RDONLY, Containment::anywhere));
  EXPECT_TRUE(open(scratch / "outside/secret", O_RDONLY, Containment::anywhere));
}

// An absolute path ignores rootFd and is walked from "/", so the path of the system's temporary
// directory must itself be free of links for the direct open to succeed.
TEST_P(NoFollowOpenTest, AbsolutePathWithLinkInAnyAncestorIsRefused) {
  auto direct = open(root + "/a/b/file", O_RDONLY, Containment::anywhere);
  EXPECT_TRUE(direct);
  auto viaLink = open(root + "/linkroot/b/file", O_RDONLY, Containment::anywhere);
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().code, ELOOP);

  // This link sits above the workspace root, in a part of the path that a check starting at the
  // root would miss.
  ASSERT_EQ(::symlink(root.c_str(), (scratch / "rootlink").c_str()), 0);
  auto viaRootLink = open(scratch / "rootlink/a/b/file", O_RDONLY, Containment::anywhere);
  ASSERT_FALSE(viaRootLink);
  EXPECT_EQ(viaRootLink.error().code, ELOOP);
}

TEST_P(NoFollowOpenTest, CreatesWithTheGivenModeAndNothingElse) {
  // With a zero umask the file gets exactly 0640. The mask belongs to the whole process, so it is
  // restored before the first assertion that could leave the test early.
  const mode_t previous = ::umask(0);
  auto created = open("a/b/new", O_WRONLY | O_CREAT | O_EXCL, Containment::beneath, 0640);
  ::umask(previous);
  ASSERT_TRUE(created);
  auto status = statusOf(created->get());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->identity.mode, 0640u);
  // The flag was not passed in the call above; the strategy must add it.
  EXPECT_EQ(::fcntl(created->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_P(NoFollowOpenTest, RenameSwapOfAWalkedDirectoryIsCaughtByIdentity) {
  auto first = open("a/b", O_RDONLY | O_DIRECTORY, Containment::beneath);
  ASSERT_TRUE(first);
  auto recorded = statusOf(first->get());
  ASSERT_TRUE(recorded);

  // Swap the directory for another one of the same name.
  ASSERT_EQ(::rename((root + "/a/b").c_str(), (root + "/a/b-old").c_str()), 0);
  // The old directory was renamed, not deleted, so its inode is still in use and the new one
  // cannot receive the same number.
  ASSERT_EQ(::mkdir((root + "/a/b").c_str(), 0700), 0);
  // This open succeeds, since no link is involved; only comparing identities reveals the swap.
  auto again = open("a/b", O_RDONLY | O_DIRECTORY, Containment::beneath);
  ASSERT_TRUE(again);
  auto current = statusOf(again->get());
  ASSERT_TRUE(current);
  EXPECT_FALSE(sameFile(recorded->identity, current->identity));

  // The descriptor opened before the swap still names the moved directory.
  auto movedPath = pathOf(first->get());
  ASSERT_TRUE(movedPath);
  EXPECT_EQ(*movedPath, root + "/a/b-old");

  // Swapping a link in instead is refused outright.
  ASSERT_EQ(::rmdir((root + "/a/b").c_str()), 0);
  // The target holds "file", so following the link would succeed; ELOOP therefore shows a refusal
  // and not a missing file.
  ASSERT_EQ(::symlink("b-old", (root + "/a/b").c_str()), 0);
  auto throughLink = open("a/b/file", O_RDONLY, Containment::beneath);
  ASSERT_FALSE(throughLink);
  EXPECT_EQ(throughLink.error().code, ELOOP);
}

TEST_P(NoFollowOpenTest, PathWithNulIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL. As a plain C string the path would end at
  // "a/b/file", which exists and would open.
  auto fd = open("a/b/file\0/../../outside"s, O_RDONLY, Containment::beneath);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().code, EINVAL);
}

// The last argument labels each instance by its strategy; the labels must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Strategies, NoFollowOpenTest,
                         ::testing::Values(NamedStrategy{"kernel", &openNoSymlinksKernel},
                                           NamedStrategy{"byComponent", &openNoSymlinksByComponent},
                                           NamedStrategy{"chosen", &openNoSymlinks}),
                         [](const ::testing::TestParamInfo<NamedStrategy>& info) { return info.param.name; });

}  // namespace
}  // namespace platform::fs
