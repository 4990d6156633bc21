/*
 * Runs the rendezvous directory on real files in scratch directories, with publisher and reader in
 * one process. The tests follow an advertisement from publishing to removal, break one level of
 * the path at a time, plant files a reader must pass over, and bury live advertisers among
 * thousands of stale files. Locks are held through publish handles or raw descriptors, and these
 * must outlive the scan that is being checked. Cases that need a file or directory of another
 * owner run only as root.
 */
#include "Platform/multipeer/rendezvous_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/multipeer/peer_id.h"

namespace platform::multipeer {
namespace {

class RendezvousTest : public ::testing::Test {
 protected:
  // Sets the mode outright, so the result does not depend on the umask. The base inside is not
  // made here; open() has to create it.
  void SetUp() override { ::chmod(scratch.path().c_str(), 0700); }
  std::string base() const { return scratch / "base"; }
  Advertisement sample(std::uint16_t port = 4242) const { return Advertisement{{{"kind", "mac"}}, archive, port}; }
  // Made once for each test, so all its samples carry the same peer and token and can be compared
  // by value. A new MCPeerID per sample would make them unequal.
  const support::Bytes archive = MCPeerID("Ada").archive().value();
  void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) const {
    // The stream is a temporary, so the text is flushed and the file closed before the mode is
    // set. Nothing locks the file, which makes it look abandoned unless a test locks it itself.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  fs::testing::ScratchDir scratch;
};

TEST_F(RendezvousTest, PublishedAdvertisementsAreFoundUntilDropped) {
  auto directory = RendezvousDirectory::open("kivo-remote", base());
  ASSERT_TRUE(directory.ok()) << directory.failure().sentence();
  EXPECT_TRUE(directory->scan().empty());
  auto first = directory->publish(sample(1000));
  auto second = directory->publish(sample(2000));
  ASSERT_TRUE(first.ok() && second.ok());
  struct stat info {};
  ASSERT_EQ(::stat((directory->path() + "/" + first.value()->name()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto found = directory->scan();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(directory->stillAdvertised(first.value()->name()));
  // Copied, because name() returns a reference into the handle that the next line destroys.
  const std::string firstName = first.value()->name();
  first.value().reset();
  EXPECT_FALSE(directory->stillAdvertised(firstName));
  found = directory->scan();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].advertisement, sample(2000));
  // No temporary file is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory->path())) ++files;
  // The first file went with its handle and both temporary names were renamed away, so only the
  // second advertisement is left.
  EXPECT_EQ(files, 1u);
}

TEST_F(RendezvousTest, AnUnsafeLevelIsAStartFailure) {
  enum class Fault { baseOpen, typeOpen, baseLink, typeLink, relative, badType, baseOthers };
  for (Fault fault : {Fault::baseOpen, Fault::typeOpen, Fault::baseLink, Fault::typeLink, Fault::relative,
                      Fault::badType, Fault::baseOthers}) {
    // A new tree for each fault keeps one fault from causing the next failure. It starts out
    // valid, so the change made in the switch is the only reason to refuse it.
    fs::testing::ScratchDir dir;
    ::chmod(dir.path().c_str(), 0700);
    std::string basePath = dir / "base";
    ASSERT_EQ(::mkdir(basePath.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((basePath + "/kivo").c_str(), 0700), 0);
    std::string type = "kivo";
    switch (fault) {
      // 0750 opens the base to the group and 0705 below opens the type level to others, so both
      // halves of the permission rule are tried, one at each level.
      case Fault::baseOpen: ::chmod(basePath.c_str(), 0750); break;
      case Fault::typeOpen: ::chmod((basePath + "/kivo").c_str(), 0705); break;
      case Fault::baseLink:
        ASSERT_EQ(::symlink(basePath.c_str(), (dir / "link").c_str()), 0);
        // The link leads to the same valid base, so being a link is its only fault.
        basePath = dir / "link";
        break;
      case Fault::typeLink:
        ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0700), 0);
        // The target is a private directory of ours, so here too only the link itself can be
        // refused.
        ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (basePath + "/linked").c_str()), 0);
        type = "linked";
        break;
      case Fault::relative: basePath = "relative/base"; break;
      case Fault::badType: type = "Kivo_Remote"; break;
      case Fault::baseOthers:
        // This continue belongs to the for loop: without root the fault cannot be set up, and the
        // checks after the switch are skipped.
        if (::geteuid() != 0) continue;  // only root can give a directory away
        ASSERT_EQ(::chown(basePath.c_str(), 65534, 65534), 0);
        break;
    }
    auto directory = RendezvousDirectory::open(type, basePath);
    EXPECT_FALSE(directory.ok()) << static_cast<int>(fault);
    if (!directory.ok()) {
      EXPECT_EQ(directory.failure().domain(), "MCErrorDomain");
    }
  }
}

TEST_F(RendezvousTest, FilesThatAreLinksForeignLooseOrUnlockedAreIgnored) {
  auto directory = RendezvousDirectory::open("kivo", base());
  ASSERT_TRUE(directory.ok());
  auto live = directory->publish(sample());
  ASSERT_TRUE(live.ok());
  const std::string livePath = directory->path() + "/" + live.value()->name();
  // Port 5000 sets the planted text apart from the live sample on 4242. The text is valid, so no
  // planted file is passed over merely because it fails to decode.
  const std::string text = encodeAdvertisementFile(sample(5000));
  // A crashed advertiser: a good file whose lock nobody holds.
  writeFile(directory->path() + "/crashed.adv", text);
  // A link to a live advertisement.
  ASSERT_EQ(::symlink(livePath.c_str(), (directory->path() + "/link.adv").c_str()), 0);
  // A file readable by others, a temporary one and one of another name.
  writeFile(directory->path() + "/loose.adv", text, 0644);
  writeFile(directory->path() + "/.hidden.adv", text);
  writeFile(directory->path() + "/other.txt", text);
  if (::geteuid() == 0) {
    writeFile(directory->path() + "/foreign.adv", text);
    ASSERT_EQ(::chown((directory->path() + "/foreign.adv").c_str(), 65534, 65534), 0);
  }
  // Each of those, held locked as a live advertiser would, is still ignored.
  std::vector<int> held;
  // crashed.adv is left out because its free lock is the point of that case. Without root
  // foreign.adv does not exist, so its open fails and it is skipped.
  for (const char* name : {"loose.adv", ".hidden.adv", "other.txt", "foreign.adv"}) {
    const int fd = ::open((directory->path() + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW);
    // The descriptors stay open until the end of the test, since closing one would drop its lock
    // before the scan.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) held.push_back(fd);
  }
  auto found = directory->scan();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, live.value()->name());
  EXPECT_FALSE(directory->stillAdvertised("crashed.adv"));
  EXPECT_FALSE(std::filesystem::exists(directory->path() + "/crashed.adv")) << "removed by the scan";
  // Its mode rules it out before the scan looks at the lock, so it is never taken for a stale
  // file.
  EXPECT_TRUE(std::filesystem::exists(directory->path() + "/loose.adv")) << "not ours to judge";
  EXPECT_FALSE(directory->stillAdvertised("link.adv"));
  for (int fd : held) ::close(fd);
}

// Thousands of files left by advertisers that died hide no live advertiser, and a scan removes
// them.
TEST_F(RendezvousTest, StaleAdvertisementsAreRemovedAndEveryLiveOneIsFound) {
  auto directory = RendezvousDirectory::open("kivo", base());
  ASSERT_TRUE(directory.ok());
  const std::string text = encodeAdvertisementFile(sample(5000));
  constexpr int kStale = 5000;
  for (int n = 0; n < kStale; ++n) {
    char name[32];
    // For n = 42 this gives 000000000042.adv, 16 characters and a terminator, well within the 32
    // bytes.
    std::snprintf(name, sizeof name, "0000%08d.adv", n);  // listed before any random name
    writeFile(directory->path() + "/" + name, text);
  }
  // Keeps the handles, and with them the locks and files, alive through both scans; dropping one
  // would remove its advertisement.
  std::vector<std::unique_ptr<PublishedAdvertisement>> live;
  for (std::uint16_t port = 1; port <= 10; ++port) {
    auto published = directory->publish(sample(port));
    ASSERT_TRUE(published.ok());
    live.push_back(std::move(published.value()));
  }
  // Must find the 10 live advertisers behind 5000 stale names and remove the stale files on the
  // way, which the file count then confirms.
  EXPECT_EQ(directory->scan().size(), live.size());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory->path())) ++files;
  EXPECT_EQ(files, live.size());
  // A second scan gives the same answer, so the clean-up took no live file with it.
  EXPECT_EQ(directory->scan().size(), live.size());
}

TEST(RendezvousServiceType, FollowsTheDnsSdRule) {
  // The last good name has 15 characters, the longest allowed, and abcdefghijklmnop below has 16.
  // "123" breaks only the rule that asks for a letter.
  for (const char* good : {"kivo", "kivo-remote", "a1", "abcdefghijklmno"}) EXPECT_TRUE(validServiceType(good)) << good;
  for (const char* bad : {"", "-kivo", "kivo-", "ki--vo", "Kivo", "kivo_remote", "123", "abcdefghijklmnop", "a.b"}) {
    EXPECT_FALSE(validServiceType(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform::multipeer
