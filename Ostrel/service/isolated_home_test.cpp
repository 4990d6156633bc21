// The service's tests never reach the real home directory: before anything reads the
// environment, HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR point into a scratch directory
// that is removed when the test program ends. Shared instances (the operator defaults suite, the
// default keychain, the operator storage directory) then resolve inside it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "KivoProtocol/operator_storage/operator_defaults.h"
#include "KivoProtocol/operator_storage/operator_storage_directory.h"
#include "Platform/appgroup/standard_directories.h"

namespace ostrel {

using kivo::operator_storage::operatorStorageDirectory;
using kivo::operator_storage::operatorUserDefaults;

namespace {

class IsolatedHome {
 public:
  IsolatedHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-service-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (const char* name : {"home", "data", "config", "tmp"}) std::filesystem::create_directories(root_ / name);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  ~IsolatedHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

const IsolatedHome isolatedHome;

TEST(IsolatedHome, SharedLocationsResolveInsideTheScratchDirectory) {
  const auto directories = platform::appgroup::StandardDirectories::current();
  EXPECT_EQ(directories.home, (isolatedHome.root() / "home").string());
  const std::filesystem::path storage = operatorStorageDirectory();
  EXPECT_EQ(storage, isolatedHome.root() / "tmp/KorvaneNativeTests/OperatorSafety");
  EXPECT_TRUE(std::filesystem::is_directory(storage));
  EXPECT_TRUE(operatorUserDefaults().documentPath().starts_with(isolatedHome.root().string()));
}

}  // namespace
}  // namespace ostrel
