/*
 * Checks on a real file system that a session keeps the objects it opened, closes them in list
 * order and leaves nothing open after a refusal. The tests watch descriptors from outside, through
 * fcntl, fstat and /proc/self/fd, and collect the callback's URLs to check their order. begin
 * refuses a path with a link in any component, so the scratch directory's own path must be free of
 * links.
 */
#include "Ostrel/service/scoped_security_access_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/fs/test_scratch_dir.h"

namespace ostrel {
namespace {

namespace stdfs = std::filesystem;

// F_GETFD fails on a number that is not open. A closed number can be reused, so the answer is
// meaningful only while nothing else has been opened since.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::size_t openDescriptorCount() {
  // The count includes the descriptor the iterator itself opens on the directory; it is in both
  // counts being compared, so it cancels out.
  return static_cast<std::size_t>(std::distance(stdfs::directory_iterator("/proc/self/fd"), {}));
}

ino_t inodeOf(int fd) {
  struct stat info {};
  EXPECT_EQ(::fstat(fd, &info), 0);
  return info.st_ino;
}

class ScopedSecurityAccessSessionTest : public ::testing::Test {
 protected:
  ScopedSecurityAccessSessionTest() {
    std::ofstream(scratch_ / "notes.txt") << "n";
    stdfs::create_directory(scratch_ / "Projects");
    std::ofstream(scratch_ / "Projects/app.swift") << "print(1)\n";
    std::ofstream(scratch_ / "other.txt") << "o";
  }
  stdfs::path at(const std::string& name) const { return scratch_ / name; }

  platform::fs::testing::ScratchDir scratch_;
};

TEST_F(ScopedSecurityAccessSessionTest, HoldsTheGrantedObjectsWhateverHappensToTheirPaths) {
  const std::vector<stdfs::path> urls{at("notes.txt"), at("Projects")};
  const auto session = ScopedSecurityAccessSession::begin(urls);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->urls(), urls);
  const int file = session->descriptor(0);
  const int folder = session->descriptor(1);
  EXPECT_GE(file, 3);
  // The object only: no read or write right rides on the descriptor, and no child inherits it.
  EXPECT_NE(::fcntl(file, F_GETFL) & O_PATH, 0);
  EXPECT_NE(::fcntl(file, F_GETFD) & FD_CLOEXEC, 0);
  // Taken before the swap, so that the later checks compare against the object first opened.
  const ino_t noteInode = inodeOf(file);

  // The paths are swapped underneath: the file replaced by another, the folder by a link.
  stdfs::rename(at("notes.txt"), at("moved.txt"));
  // Both files exist at the same time, so they cannot share an inode number, and a descriptor that
  // followed the path would now show the one from other.txt.
  stdfs::rename(at("other.txt"), at("notes.txt"));
  stdfs::rename(at("Projects"), at("Moved"));
  // Projects is now a link that begin would refuse, yet the held descriptor still leads into the
  // original folder.
  stdfs::create_directory_symlink(at("Moved"), at("Projects"));
  EXPECT_EQ(inodeOf(file), noteInode);
  struct stat moved {};
  ASSERT_EQ(::stat(at("moved.txt").c_str(), &moved), 0);
  EXPECT_EQ(moved.st_ino, noteInode);
  // The held folder is still the place its files are reached from.
  const int source = ::openat(folder, "app.swift", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  EXPECT_GE(source, 0);
  if (source >= 0) ::close(source);
}

TEST_F(ScopedSecurityAccessSessionTest, ReleaseEndsEveryAccessInListOrderOnceTheLastReferenceGoes) {
  const std::vector<stdfs::path> urls{at("Projects"), at("notes.txt"), at("Projects/app.swift")};
  // This and descriptors are declared before session and captured by reference, so they outlive
  // the callback that uses them.
  std::vector<stdfs::path> ended;
  std::vector<int> descriptors;
  auto session = ScopedSecurityAccessSession::begin(urls, [&](const stdfs::path& url) {
    // This URL's descriptor is closed; every later one is still held.
    const std::size_t index = ended.size();
    EXPECT_EQ(url, urls[index]);
    EXPECT_FALSE(isOpen(descriptors[index])) << url;
    for (std::size_t later = index + 1; later < descriptors.size(); ++later) {
      EXPECT_TRUE(isOpen(descriptors[later])) << urls[later];
    }
    ended.push_back(url);
  });
  ASSERT_NE(session, nullptr);
  // The callback reads these numbers on release, so they must be recorded while the session still
  // holds them.
  for (std::size_t index = 0; index < urls.size(); ++index) descriptors.push_back(session->descriptor(index));

  auto holder = session;  // a reference type: a second holder keeps the access
  session.reset();
  EXPECT_TRUE(ended.empty());
  for (const int fd : descriptors) EXPECT_TRUE(isOpen(fd));
  holder.reset();
  EXPECT_EQ(ended, urls);
}

TEST_F(ScopedSecurityAccessSessionTest, AUrlThatCannotBeHeldMakesNoSessionAndEndsWhatWasStarted) {
  stdfs::create_symlink(at("notes.txt"), at("link.txt"));
  stdfs::create_directory_symlink(at("Projects"), at("linked"));
  const struct {
    const char* what;
    stdfs::path url;
  } cases[] = {
      {"missing file", at("absent.txt")},
      {"a link to a file", at("link.txt")},
      {"a path through a linked folder", at("linked/app.swift")},
      {"a link to a folder", at("linked")},
      {"a relative path", "notes.txt"},
      {"an empty path", ""},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.what);
    const std::size_t before = openDescriptorCount();
    std::vector<stdfs::path> ended;
    // The refused URL comes third: two are held before it, and other.txt after it is not reached,
    // so it must not appear in ended.
    const auto session = ScopedSecurityAccessSession::begin(
        {at("notes.txt"), at("Projects"), refused.url, at("other.txt")},
        [&](const stdfs::path& url) { ended.push_back(url); });
    EXPECT_EQ(session, nullptr);
    // The two held before the refusal were ended, in order; none was left open.
    EXPECT_EQ(ended, (std::vector<stdfs::path>{at("notes.txt"), at("Projects")}));
    EXPECT_EQ(openDescriptorCount(), before);
  }
}

TEST_F(ScopedSecurityAccessSessionTest, AnEmptyListIsASessionHoldingNothing) {
  bool called = false;
  auto session = ScopedSecurityAccessSession::begin({}, [&](const stdfs::path&) { called = true; });
  // An empty list is distinct from a refusal: the pointer is set, but there is nothing to end and
  // so no callback.
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->urls().empty());
  session.reset();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ostrel
