/*
 * Checks atomic replacement from the outside, through file contents, modes and directory listings.
 * The first group covers a single write: the temporary file's mode, the final mode, clean-up after
 * an abandoned or failed write, links, refused names and a racing reader. The second group plants
 * leftovers by hand and checks which of them removeStaleTemporaryFiles or the sweep inside a write
 * takes away. What a sweep may remove depends on name pattern, file type, age and lock, so the
 * planted files differ in one of these at a time.
 */
#include "Platform/fs/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::fs {
namespace {

// A file that can't be opened reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Names come in directory order, which is unspecified, so a test that expects several has to sort
// them.
std::vector<std::string> entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

// The umask belongs to the whole process, so it is put back at scope end, also when a failed
// ASSERT returns early.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  testing::ScratchDir scratch;
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // replacement starts.
  std::ofstream(scratch / "state.json") << "old";
  ASSERT_TRUE(writeFileAtomically(scratch / "state.json", "new content"));
  EXPECT_EQ(readFile(scratch / "state.json"), "new content");
  EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, TemporaryFileIsPrivateFromItsFirstByte) {
  testing::ScratchDir scratch;
  const UmaskGuard noMask(0);
  auto dir = openAt(AT_FDCWD, scratch.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(dir);
  // The final mode differs from the temporary 0600, so the checks can tell the two stages apart.
  auto writer = AtomicFileWriter::begin(dir->get(), "state.json", 0644);
  ASSERT_TRUE(writer);
  auto empty = statusOf(writer->tempFd());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->identity.mode, 0600u);
  EXPECT_EQ(empty->identity.size, 0);
  ASSERT_TRUE(writer->write("partial"));
  EXPECT_EQ(statusOf(writer->tempFd())->identity.mode, 0600u);
  ASSERT_TRUE(writer->commit());
  // The requested final mode, exactly.
  EXPECT_EQ(statusAt(dir->get(), "state.json")->identity.mode, 0644u);
}

TEST(AtomicFile, FinalModeIsExactWhateverTheUmask) {
  testing::ScratchDir scratch;
  // Under this mask a file created with 0600 comes out as 0400 (0600 & ~0277), so only the fchmod
  // in commit() can produce the expected 0600. The scratch directory is made first, while the
  // owner's write bit is still granted.
  const UmaskGuard strictMask(0277);
  ASSERT_TRUE(writeFileAtomically(scratch / "state.json", "x"));
  auto dir = openAt(AT_FDCWD, scratch.path(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(statusAt(dir->get(), "state.json")->identity.mode, 0600u);
}

TEST(AtomicFile, AbandonedWriteLeavesTheOldFileAndRemovesTheTemporary) {
  testing::ScratchDir scratch;
  std::ofstream(scratch / "state.json") << "old";
  auto dir = openAt(AT_FDCWD, scratch.path(), O_RDONLY | O_DIRECTORY);
  {
    // The inner scope destroys the writer without a commit, and its destructor must remove the
    // temporary file.
    auto writer = AtomicFileWriter::begin(dir->get(), "state.json");
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write("never committed"));
    // The old target and the temporary file beside it.
    EXPECT_EQ(entries(scratch.path()).size(), 2u);
  }
  EXPECT_EQ(readFile(scratch / "state.json"), "old");
  EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, FailedRenameRemovesTheTemporary) {
  testing::ScratchDir scratch;
  // A regular file can't be renamed over a directory, so the steps before the rename succeed and
  // the rename itself fails.
  ASSERT_EQ(::mkdir((scratch / "state.json").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((scratch / "state.json/inside").c_str(), 0700), 0);
  auto failed = writeFileAtomically(scratch / "state.json", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().call, "renameat");
  EXPECT_EQ(entries(scratch.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicFile, ALinkAtTheTargetIsReplacedNotFollowed) {
  testing::ScratchDir scratch;
  std::ofstream(scratch / "victim") << "keep";
  ASSERT_EQ(::symlink("victim", (scratch / "state.json").c_str()), 0);
  ASSERT_TRUE(writeFileAtomically(scratch / "state.json", "new"));
  EXPECT_EQ(readFile(scratch / "victim"), "keep");
  struct stat info {};
  // lstat looks at the entry itself; stat would also report a regular file if the link were still
  // there.
  ASSERT_EQ(::lstat((scratch / "state.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

// The 255-character name at the end is cut to its first 200 for the temporary file, which makes 1
// + 200 + 1 + 16 + 4 = 222 characters.
TEST(AtomicFile, NamesThatAreNotOneComponentAreRefused) {
  testing::ScratchDir scratch;
  auto dir = openAt(AT_FDCWD, scratch.path(), O_RDONLY | O_DIRECTORY);
  using namespace std::string_literals;
  // The s suffix keeps the length, so "a\0b"s holds three characters; as a plain C string it would
  // end at "a", which is a valid name.
  for (const std::string& name : {""s, "."s, ".."s, "a/b"s, "a\0b"s}) {
    auto status = writeFileAtomically(dir->get(), name, "x");
    ASSERT_FALSE(status) << name;
    EXPECT_EQ(status.error().code, EINVAL);
  }
  EXPECT_TRUE(entries(scratch.path()).empty());
  // A long name still leaves room for the temporary name's suffix.
  EXPECT_TRUE(writeFileAtomically(dir->get(), std::string(255, 'n'), "x"));
}

// A reader racing the writer only ever sees one of the complete versions.
TEST(AtomicFile, ConcurrentReaderNeverSeesAHalfWrittenFile) {
  testing::ScratchDir scratch;
  const std::string path = scratch / "state.json";
  // The versions differ in both letter and length, so a truncated or mixed read equals neither.
  // Both fit in the reader's limit of 1 << 20 bytes, so a whole file is never cut short.
  const std::string versionA(256 * 1024, 'a');
  const std::string versionB(300 * 1024, 'b');
  ASSERT_TRUE(writeFileAtomically(path, versionA));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto fd = openAt(AT_FDCWD, path, O_RDONLY);
      // rename swaps the target in one step, so the name must never be missing; a failed open
      // counts as torn.
      if (!fd) {
        torn++;
        continue;
      }
      auto bytes = readAtMost(fd->get(), 1 << 20);
      if (!bytes || (*bytes != versionA && *bytes != versionB)) torn++;
      reads++;
    }
  });
  // Runs at least 200 rounds and goes on until the reader has finished 50 reads, with a cap so
  // that a starved reader can't keep the loop going for ever. Round 0 writes B because A is
  // already in place.
  for (int round = 0; round < 200 || (reads.load() < 50 && round < 100000); ++round) {
    ASSERT_TRUE(writeFileAtomically(path, round % 2 == 0 ? versionB : versionA));
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace platform::fs

namespace platform::fs {
namespace {

TEST(AtomicFileLeftovers, OnlyOurOwnOldTemporaryFilesAreRemoved) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  auto write = [&](const std::string& name) { std::ofstream(dir + "/" + name) << "x"; };
  const char* const stale = ".state.json.0123456789abcdef.tmp";
  write(stale);
  write(".state.json.0123456789ABCDEF.tmp");  // not our pattern: upper-case digits
  write(".state.json.0123456789abcde.tmp");   // not our pattern: 15 digits
  write("state.json.0123456789abcdef.tmp");   // not our pattern: no leading dot
  write("state.json");
  // The names of the link and the directory do fit the pattern, so only the checks on the file
  // itself can spare them.
  ASSERT_EQ(::symlink("/nonexistent", (dir + "/.link.0123456789abcdef.tmp").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/.dir.0123456789abcdef.tmp").c_str(), 0700), 0);

  auto directory = openAt(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(directory.ok());
  // Files changed after the start are another writer's, still at work.
  auto none = removeStaleTemporaryFiles(directory->get(), std::chrono::system_clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(none.ok());
  // The cut-off lies an hour back and the files were written just now, so none counts as old.
  EXPECT_EQ(*none, 0u);

  // A cut-off in the future makes every file here old enough, which leaves name, type, owner and
  // lock to decide.
  auto removed =
      removeStaleTemporaryFiles(directory->get(), std::chrono::system_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + stale));
  std::size_t left = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++left;
  // Seven entries were made (five files, a link and a directory) and one was removed.
  EXPECT_EQ(left, 6u);
}

// A listing longer than one read of the directory is read to its end.
TEST(AtomicFileLeftovers, TemporaryFilesAmongManyOthersAreAllFound) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  // Each name has at least 33 characters, so 1500 of them take over 49,000 bytes, about three
  // times the 16 KiB buffer that one read of the directory fills.
  for (int n = 0; n < 1500; ++n) std::ofstream(dir + "/file-with-a-name-of-some-length-" + std::to_string(n)) << "x";
  for (int n = 0; n < 30; ++n) {
    // Sixteen digits and the terminating NUL. %016x pads with zeros and writes lower case, so 29
    // becomes 000000000000001d, as the pattern requires.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016x", n);
    std::ofstream(dir + "/.state.json." + digits + ".tmp") << "x";
  }
  auto directory = openAt(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(directory.ok());
  auto removed =
      removeStaleTemporaryFiles(directory->get(), std::chrono::system_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(*removed, 30u);
}

// A write sweeps what killed writers of its own target left: temporary files older than a
// minute whose writer no longer holds their lock. A writer at work, a recent file and another
// target's are left alone.
TEST(AtomicFileLeftovers, AWriteSweepsWhatKilledWritersOfItsTargetLeft) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.path();
  // Sets the times 120 seconds back, twice the 60 seconds after which a write takes a temporary
  // file as abandoned.
  auto backdate = [&](const std::string& name) {
    const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
  };
  auto leave = [&](const std::string& name, bool old) {
    // The stream closes here, before the backdating; a later flush would make the file new again.
    std::ofstream(dir + "/" + name) << "partial";
    if (old) backdate(name);
  };
  leave(".state.json.00000000000000aa.tmp", true);   // killed long ago: swept
  leave(".state.json.00000000000000bb.tmp", false);  // maybe just created: kept
  leave(".other.json.00000000000000cc.tmp", true);   // another target's: kept
  auto directory = openAt(AT_FDCWD, dir, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(directory.ok());
  // begin() sweeps too, so the "aa" file already goes here.
  auto atWork = AtomicFileWriter::begin(directory->get(), "state.json");
  ASSERT_TRUE(atWork.ok());
  backdate(atWork->tempName());  // slow, but alive: its lock says so

  // This write's sweep meets the backdated file of `atWork`, which passes the name and age checks.
  // Its lock is held through another open, so the sweeper's own attempt is refused even in the
  // same process.
  ASSERT_TRUE(writeFileAtomically(directory->get(), "state.json", "first"));
  std::vector<std::string> left = entries(dir);
  std::sort(left.begin(), left.end());
  // `atWork` has a random name, so its place in the order varies and both lists are sorted.
  std::vector<std::string> expected{".other.json.00000000000000cc.tmp", ".state.json.00000000000000bb.tmp",
                                    atWork->tempName(), "state.json"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  ASSERT_TRUE(atWork->write("second"));
  // Had the sweep removed the temporary file, the rename in here would fail.
  ASSERT_TRUE(atWork->commit());
  EXPECT_EQ(readFile(dir + "/state.json"), "second");
}

}  // namespace
}  // namespace platform::fs
