#include "Platform/fs/bounded_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::fs {
namespace {

TEST(BoundedRead, ReadsUpToTheLimitAndRefusesOneByteMore) {
  testing::ScratchDir scratch;
  const std::size_t limit = 200 * 1024;  // several read chunks
  std::ofstream(scratch / "exact") << std::string(limit, 'x');
  std::ofstream(scratch / "over") << std::string(limit + 1, 'x');
  std::ofstream(scratch / "empty");

  auto exact = openForInspection(AT_FDCWD, scratch / "exact");
  ASSERT_TRUE(exact);
  auto bytes = readAtMost(exact->get(), limit);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), limit);

  auto over = openForInspection(AT_FDCWD, scratch / "over");
  auto refused = readAtMost(over->get(), limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EFBIG);

  auto empty = openForInspection(AT_FDCWD, scratch / "empty");
  EXPECT_EQ(readAtMost(empty->get(), 0).value(), "");
}

// How large the first read is (a size fstat reported, perhaps stale by now) never changes what
// is read: every file is read whole, or refused past the limit, whatever size it was said to have.
TEST(BoundedRead, TheExpectedSizeChangesNothingButTheFirstRead) {
  testing::ScratchDir scratch;
  const std::size_t limit = 150 * 1024;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{4097}, std::size_t{70'000}, limit, limit + 1, limit + 4096}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
    std::ofstream(scratch / "file", std::ios::binary | std::ios::trunc) << content;
    for (const std::size_t expected : {std::size_t{0}, size / 2, size, size + 1, size + 5000, limit * 4}) {
      SCOPED_TRACE(::testing::Message() << "size " << size << ", expected " << expected);
      auto fd = openForInspection(AT_FDCWD, scratch / "file");
      ASSERT_TRUE(fd);
      auto bytes = readAtMost(fd->get(), limit, expected);
      if (size > limit) {
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error().code, EFBIG);
        char rest[8192];  // exactly limit + 1 bytes were taken
        EXPECT_EQ(::read(fd->get(), rest, sizeof rest), static_cast<ssize_t>(size - limit - 1));
        continue;
      }
      ASSERT_TRUE(bytes);
      EXPECT_TRUE(*bytes == content);
    }
    auto file = openRegularFile(AT_FDCWD, scratch / "file");
    ASSERT_TRUE(file);
    auto whole = readAtMost(*file, limit);
    EXPECT_EQ(whole.ok(), size <= limit);
    if (whole) EXPECT_TRUE(*whole == content);
  }
}

// A file that keeps growing (a pipe whose writer never stops) is not read past the limit.
TEST(BoundedRead, AnEndlessSourceStopsAtLimitPlusOne) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  ASSERT_TRUE(writeAll(writeEnd.get(), std::string(1000, 'y')));
  auto refused = readAtMost(readEnd.get(), 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EFBIG);
  // Exactly limit + 1 bytes were consumed.
  char rest[2000];
  EXPECT_EQ(::read(readEnd.get(), rest, sizeof rest), 1000 - 11);
}

// A source that delivers in pieces, with pauses between them, is read to its end.
TEST(BoundedRead, ASourceDeliveringInPiecesIsReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd readEnd(fds[0]);
  std::thread writer([writeEnd = UniqueFd(fds[1])] {
    for (char piece : {'a', 'b', 'c'}) {
      (void)writeAll(writeEnd.get(), std::string(1000, piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto bytes = readAtMost(readEnd.get(), 10'000);
  writer.join();
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(*bytes == std::string(1000, 'a') + std::string(1000, 'b') + std::string(1000, 'c'));
}

TEST(BoundedRead, InspectionOpenNeitherBlocksOnAFifoNorFollowsALink) {
  testing::ScratchDir scratch;
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  auto fifo = openForInspection(AT_FDCWD, scratch / "fifo");  // no writer: must not wait
  ASSERT_TRUE(fifo);
  EXPECT_EQ(statusOf(fifo->get())->identity.type, FileType::other);

  std::ofstream(scratch / "target") << "x";
  ASSERT_EQ(::symlink("target", (scratch / "link").c_str()), 0);
  auto link = openForInspection(AT_FDCWD, scratch / "link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, ELOOP);
}

// The whole rule in one call, on each thing that can stand where a regular file belongs: a final
// link is refused for the system's own files and followed, to the same checks, for a named one.
TEST(BoundedRead, ARegularFileIsReadWithinItsBoundAndNothingElseIs) {
  testing::ScratchDir scratch;
  std::ofstream(scratch / "file") << "content";
  std::ofstream(scratch / "large") << std::string(9, 'x');
  ASSERT_EQ(::symlink("file", (scratch / "link").c_str()), 0);
  ASSERT_EQ(::symlink("large", (scratch / "link-to-large").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", (scratch / "link-to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (scratch / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((scratch / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((scratch / "directory").c_str(), 0700), 0);
  struct Case {
    const char* name;
    int refusingLinks;   // the error when a final link is refused; 0: read
    int followingLinks;  // the error when it is followed; 0: read
  };
  const Case cases[] = {
      {"file", 0, 0},
      {"large", EFBIG, EFBIG},
      {"missing", ENOENT, ENOENT},
      {"link", ELOOP, 0},
      {"link-to-large", ELOOP, EFBIG},
      {"link-to-fifo", ELOOP, EINVAL},
      {"dangling", ELOOP, ENOENT},
      {"fifo", EINVAL, EINVAL},
      {"directory", EINVAL, EINVAL},
  };
  for (const Case& c : cases) {
    for (const FinalLink link : {FinalLink::refused, FinalLink::followed}) {
      SCOPED_TRACE(::testing::Message() << c.name << (link == FinalLink::followed ? ", following" : ", refusing"));
      const int code = link == FinalLink::followed ? c.followingLinks : c.refusingLinks;
      auto bytes = readRegularFile(AT_FDCWD, scratch / c.name, 8, link);
      if (code == 0) {
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, "content");
        continue;
      }
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().code, code);
      EXPECT_EQ(isNotRegularFile(bytes.error()), code == EINVAL);
    }
  }
  auto opened = openRegularFile(AT_FDCWD, scratch / "file");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status.identity.size, 7);
  auto throughLink = openRegularFile(AT_FDCWD, scratch / "link", FinalLink::followed);
  ASSERT_TRUE(throughLink);
  EXPECT_EQ(throughLink->status.identity, opened->status.identity);
}

}  // namespace
}  // namespace platform::fs
