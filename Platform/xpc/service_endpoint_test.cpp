/*
 * Checks ServiceEndpoint against real directories and sockets below a scratch directory. The first
 * test covers which directories and names forService accepts, and the second takes one endpoint
 * through its life: nothing bound, listening, closed with its file left behind, and bound again.
 */
#include "Platform/xpc/service_endpoint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/fs/test_scratch_dir.h"

namespace platform::xpc {
namespace {

namespace stdfs = std::filesystem;

TEST(ServiceEndpoint, CreatesAPrivateDirectoryAndRefusesOneOthersCouldUse) {
  fs::testing::ScratchDir scratch;
  std::string fresh = scratch / "run";
  Result<ServiceEndpoint> endpoint = ServiceEndpoint::forService("com.velmora.korvane.sample", fresh);
  ASSERT_TRUE(endpoint.ok());
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::string open = scratch / "open";
  // The mode is set with chmod because the one given at creation depends on the umask.
  stdfs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  EXPECT_EQ(ServiceEndpoint::forService("s", open).error(), XPCError::endpointUnsafe);

  std::string link = scratch / "link";
  // The target is the directory accepted above, so the link itself is the only ground for refusing
  // it.
  stdfs::create_symlink(fresh, link);
  EXPECT_EQ(ServiceEndpoint::forService("s", link).error(), XPCError::endpointUnsafe);

  EXPECT_EQ(ServiceEndpoint::forService("s", "relative/dir").error(), XPCError::endpointUnsafe);
  // The directory is a good one here, so the error must come from the name.
  EXPECT_EQ(ServiceEndpoint::forService("a/b", fresh).error(), XPCError::argumentsInvalid);
  EXPECT_EQ(ServiceEndpoint::forService("..", fresh).error(), XPCError::argumentsInvalid);

  // Giving a directory to another user needs root, so this part runs only then. Its mode is 0700,
  // which leaves the owner as the one thing wrong.
  if (::geteuid() == 0) {
    std::string foreign = scratch / "foreign";
    stdfs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ServiceEndpoint::forService("s", foreign).error(), XPCError::endpointUnsafe);
  }
}

// Socket paths are limited to 107 bytes; reaching the socket through the directory's
// descriptor makes the directory's own path length irrelevant.
TEST(ServiceEndpoint, BindsAndConnectsBeneathALongPath) {
  fs::testing::ScratchDir scratch;
  std::string deep = scratch.path();
  // Six components of 31 bytes each, slash included, add 186 bytes, so the full path could not fit
  // a socket address.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(30, 'd');
  stdfs::create_directories(deep);
  std::string directory = deep + "/run";
  Result<ServiceEndpoint> endpoint = ServiceEndpoint::forService("com.velmora.korvane.sample", directory);
  ASSERT_TRUE(endpoint.ok());
  // The directory exists by now but holds no socket file, so connect fails with ENOENT.
  EXPECT_EQ(endpoint->connect().error(), XPCError::serviceUnavailable);
  Result<fs::UniqueFd> listening = endpoint->bindListening();
  ASSERT_TRUE(listening.ok());
  // Looks the socket up by its full path, to show that binding through the descriptor made it in
  // the real directory.
  EXPECT_TRUE(stdfs::exists(directory + "/com.velmora.korvane.sample.sock"));
  // Nobody calls accept: the kernel completes the connection in the listening socket's backlog.
  EXPECT_TRUE(endpoint->connect().ok());
  // A stale socket file is replaced by a new bind.
  listening->reset();
  // Closing the socket leaves its file in place, so the name still resolves but the connection is
  // refused.
  EXPECT_EQ(endpoint->connect().error(), XPCError::serviceUnavailable);
  ASSERT_TRUE(endpoint->bindListening().ok());
}

}  // namespace
}  // namespace platform::xpc
