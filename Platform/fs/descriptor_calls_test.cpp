/*
 * Runs the wrappers against a scratch directory, a real file and a pipe, checking both results and
 * the call name and errno in errors. The tests share nothing, but the steps within each depend on
 * their order.
 */
#include "Platform/fs/descriptor_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/fs/test_scratch_dir.h"

namespace platform::fs {
namespace {

TEST(DescriptorCalls, ErrorsKeepTheCallAndErrno) {
  testing::ScratchDir scratch;
  auto dir = openAt(AT_FDCWD, scratch.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  EXPECT_EQ(::fcntl(dir->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  ASSERT_TRUE(makeDirectoryAt(dir->get(), "d", 0700));
  auto again = makeDirectoryAt(dir->get(), "d", 0700);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (SysError{"mkdirat", EEXIST}));
  EXPECT_EQ(again.error().message(), "mkdirat: File exists");

  auto missing = unlinkAt(dir->get(), "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (SysError{"unlinkat", ENOENT}));
  EXPECT_EQ(renameAt(dir->get(), "missing", dir->get(), "x").error(), (SysError{"renameat", ENOENT}));
  EXPECT_EQ(syncFile(-1).error(), (SysError{"fsync", EBADF}));
  EXPECT_EQ(truncateFile(dir->get(), 0).error().call, "ftruncate");
  EXPECT_TRUE(unlinkAt(dir->get(), "d", AT_REMOVEDIR));

  using namespace std::string_literals;
  // The s suffix keeps all three characters; a plain literal would end at the NUL and name just
  // "d".
  EXPECT_EQ(openAt(dir->get(), "d\0x"s, O_RDONLY).error(), (SysError{"openat", EINVAL}));
}

TEST(DescriptorCalls, WriteSeekTruncateRead) {
  testing::ScratchDir scratch;
  auto file = openAt(AT_FDCWD, scratch / "f", O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(file);
  ASSERT_TRUE(writeAll(file->get(), "hello world"));
  ASSERT_TRUE(syncFile(file->get()));
  ASSERT_TRUE(truncateFile(file->get(), 5));
  // Truncating leaves the offset at 11, past the new end at 5, so without this seek the next read
  // would return 0.
  EXPECT_EQ(seekFile(file->get(), 0, SEEK_SET).value(), 0);
  char buffer[32];
  EXPECT_EQ(readSome(file->get(), buffer).value(), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(readSome(file->get(), buffer).value(), 0u);
}

TEST(DescriptorCalls, UniqueFdClosesOnceAndDuplicatesAboveTheMinimum) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd readEnd(fds[0]);
  {
    UniqueFd writeEnd(fds[1]);
    // The copy is a second write end of the same pipe, and the reader sees the end only once both
    // are closed: `moved` explicitly, `copy` when the block ends.
    auto copy = duplicate(writeEnd.get(), 100);
    ASSERT_TRUE(copy);
    EXPECT_GE(copy->get(), 100);
    EXPECT_EQ(::fcntl(copy->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    UniqueFd moved = std::move(writeEnd);
    EXPECT_FALSE(writeEnd.valid());
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved.valid());
  }
  // Both write ends are closed, so the reader sees end of file.
  char byte;
  // With a write end still open this read would block, so a leaked descriptor shows up as a hang,
  // not a failed comparison.
  EXPECT_EQ(::read(readEnd.get(), &byte, 1), 0);
}

}  // namespace
}  // namespace platform::fs
