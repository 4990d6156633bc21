/*
 * Tests the conversion of stat records and the comparison of identities. The first two tests build
 * real files in a scratch directory and read them back through statusOf and statusAt. The last two
 * need no file system: they fill FileIdentity and stat values by hand, which reaches sizes and
 * times that a real file would hardly show.
 */
#include "Platform/fs/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::fs {
namespace {

TEST(FileIdentity, FieldsComeFromTheStatRecord) {
  testing::ScratchDir scratch;
  std::ofstream(scratch / "f") << "12345";
  // Runs after the temporary stream has closed, since a later write could clear the set-user-ID
  // bit. That bit, 04000, shows that more than the nine permission bits is kept, and chmod makes
  // the mode independent of the umask.
  ASSERT_EQ(::chmod((scratch / "f").c_str(), 04751), 0);
  auto fd = openAt(AT_FDCWD, scratch / "f", O_RDONLY);
  ASSERT_TRUE(fd);
  auto status = statusOf(fd->get());
  ASSERT_TRUE(status);
  struct stat info {};
  ASSERT_EQ(::fstat(fd->get(), &info), 0);

  const FileIdentity& identity = status->identity;
  EXPECT_EQ(identity.device, static_cast<std::uint64_t>(info.st_dev));
  EXPECT_EQ(identity.inode, static_cast<std::uint64_t>(info.st_ino));
  EXPECT_EQ(identity.type, FileType::regular);
  EXPECT_EQ(identity.mode, 04751u);
  EXPECT_EQ(identity.size, 5);
  EXPECT_EQ(identity.modificationNanoseconds, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec);
  EXPECT_EQ(identity.changeNanoseconds, info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec);
  EXPECT_EQ(status->linkCount, 1u);
}

TEST(FileIdentity, TypesAndLinkCounts) {
  testing::ScratchDir scratch;
  std::ofstream(scratch / "f") << "x";
  // A second name for the same inode, which raises the link count of "f" from 1 to 2.
  ASSERT_EQ(::link((scratch / "f").c_str(), (scratch / "hard").c_str()), 0);
  ASSERT_EQ(::symlink("f", (scratch / "link").c_str()), 0);
  // A fifo is only ever examined by name here; opening it for reading could block until a writer
  // appears.
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  auto dir = openAt(AT_FDCWD, scratch.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);

  auto file = statusAt(dir->get(), "f");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->linkCount, 2u);
  auto link = statusAt(dir->get(), "link");  // the link itself, not its target
  ASSERT_TRUE(link);
  EXPECT_EQ(link->identity.type, FileType::other);
  EXPECT_EQ(statusAt(dir->get(), "fifo")->identity.type, FileType::other);
  EXPECT_EQ(statusOf(dir->get())->identity.type, FileType::directory);

  auto missing = statusAt(dir->get(), "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(FileIdentity, SameFileLooksAtDeviceInodeAndTypeOnly) {
  // In field order: device 1, inode 2, type, mode, size 10, modification time 100, change time
  // 200.
  const FileIdentity base{1, 2, FileType::regular, 0600, 10, 100, 200};
  FileIdentity touched = base;
  touched.mode = 0644;
  touched.size = 11;
  touched.modificationNanoseconds = 101;
  touched.changeNanoseconds = 201;
  EXPECT_TRUE(sameFile(base, touched));
  EXPECT_FALSE(base == touched);

  FileIdentity other = base;
  other.inode = 3;
  EXPECT_FALSE(sameFile(base, other));
  // Starts again from base so that exactly one field differs in each comparison.
  other = base;
  other.device = 9;
  EXPECT_FALSE(sameFile(base, other));
  other = base;
  other.type = FileType::directory;
  EXPECT_FALSE(sameFile(base, other));
}

TEST(FileIdentity, TimesBeyondSigned64BitNanosecondsAreRefused) {
  struct stat info {};
  info.st_mode = S_IFREG | 0600;
  // The quotient is 9'223'372'036, so one second more no longer fits once multiplied by
  // 1'000'000'000. The change time stays zero, which leaves this field as the sole cause of the
  // refusal.
  info.st_mtim.tv_sec = LLONG_MAX / 1'000'000'000LL + 1;
  auto status = fileStatusFrom(info);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, EOVERFLOW);

  info.st_mtim.tv_sec = -5;  // before 1970 is fine
  // The nanosecond part counts forward even before 1970: -5'000'000'000 + 1 gives -4'999'999'999.
  info.st_mtim.tv_nsec = 1;
  info.st_size = -1;
  auto early = fileStatusFrom(info);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->identity.modificationNanoseconds, -4'999'999'999LL);
  EXPECT_FALSE(early->identity.size.has_value());
}

}  // namespace
}  // namespace platform::fs
