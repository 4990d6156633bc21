/*
 * Checks pathOf, which names the object behind an open descriptor, and realPath, which resolves a
 * path, on real files in a scratch directory. Expected paths start from realPath of that
 * directory, because its own path may run through a link. Objects without a path are expected to
 * fail with ENOENT.
 */
#include "Platform/fs/descriptor_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::fs {
namespace {

TEST(DescriptorPath, FollowsTheObjectThroughRenames) {
  testing::ScratchDir scratch;
  auto base = realPath(scratch.path());
  ASSERT_TRUE(base);
  ASSERT_EQ(::mkdir((scratch / "d").c_str(), 0700), 0);
  auto fd = openAt(AT_FDCWD, scratch / "d", O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(fd);
  EXPECT_EQ(pathOf(fd->get()).value(), *base + "/d");
  // The descriptor stays open across the rename, so the second answer must come from the object
  // and not from the path it was opened by.
  ASSERT_EQ(::rename((scratch / "d").c_str(), (scratch / "moved").c_str()), 0);
  EXPECT_EQ(pathOf(fd->get()).value(), *base + "/moved");
}

TEST(DescriptorPath, ObjectsWithoutAPathFail) {
  testing::ScratchDir scratch;
  std::ofstream(scratch / "gone") << "x";
  auto gone = openAt(AT_FDCWD, scratch / "gone", O_RDONLY);
  ASSERT_TRUE(gone);
  ASSERT_EQ(::unlink((scratch / "gone").c_str()), 0);
  auto deleted = pathOf(gone->get());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code, ENOENT);

  // A live file whose name happens to end like the kernel's marker keeps its path.
  std::ofstream(scratch / "x (deleted)") << "x";
  auto live = openAt(AT_FDCWD, scratch / "x (deleted)", O_RDONLY);
  ASSERT_TRUE(live);
  ASSERT_TRUE(pathOf(live->get()));
  EXPECT_TRUE(pathOf(live->get())->ends_with("/x (deleted)"));

  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  auto pipePath = pathOf(readEnd.get());
  ASSERT_FALSE(pipePath);
  EXPECT_EQ(pipePath.error().code, ENOENT);

  // Relies on 9999 not being open in the test process; the expected code is ENOENT here too, not
  // EBADF.
  auto closed = pathOf(9999);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, ENOENT);
}

TEST(DescriptorPath, RealPathResolvesLinksAndDots) {
  testing::ScratchDir scratch;
  auto base = realPath(scratch.path());
  ASSERT_TRUE(base);
  ASSERT_EQ(::mkdir((scratch / "d").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("d", (scratch / "l").c_str()), 0);
  // The link leads to d, ".." goes back up to the scratch directory, the link leads to d again and
  // "." stays there.
  EXPECT_EQ(realPath(scratch / "l/../l/.").value(), *base + "/d");
  auto missing = realPath(scratch / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace platform::fs
