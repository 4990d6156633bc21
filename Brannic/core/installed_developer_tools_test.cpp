/*
 * Compares the derived tool paths with installation trees laid out in a scratch directory. The
 * runner host's directory is created but its file is not, since forExecutable is given a path and
 * the tests need no program there. The table runs all its layouts in one fixture, so each round
 * first clears both bundles that a case may have made.
 */
#include "Brannic/core/installed_developer_tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/test_scratch_dir.h"

namespace brannic {
namespace {

namespace stdfs = std::filesystem;

// An installation directory holding Korvane.app with the runner host inside, and an Xcode.app
// beside it laid out by each case.
class InstalledDeveloperToolsTest : public ::testing::Test {
 protected:
  // Links in the scratch path are resolved first: a link among the parent directories would make
  // even a regular xcrun count as reached through a link.
  InstalledDeveloperToolsTest() : installation_(*platform::fs::realPath(scratch_.path()) + "/lib/korvane") {
    stdfs::create_directories(installation_ + "/Korvane.app/Contents/Helpers/Brannic.app/Contents/MacOS");
  }
  std::string runnerHost() const {
    return installation_ + "/Korvane.app/Contents/Helpers/Brannic.app/Contents/MacOS/brannic";
  }
  std::string tools(const std::string& bundle = "Xcode.app") const {
    return installation_ + "/" + bundle + "/Contents/Developer/usr/bin";
  }
  void tool(const std::string& path, stdfs::perms permissions = stdfs::perms::owner_all) const {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    stdfs::permissions(path, permissions);
  }

  // Declared before installation_, because members are initialized in this order and installation_
  // is built from this path.
  platform::fs::testing::ScratchDir scratch_;
  std::string installation_;
};

TEST_F(InstalledDeveloperToolsTest, TheToolsLieInTheXcodeBundleBesideTheHostApplication) {
  struct Case {
    std::string name;
    std::function<void()> layout;
    bool installedXcrun;
  };
  const std::vector<Case> cases = {
      {"no Xcode.app", [] {}, false},
      {"a regular executable xcrun", [&] { tool(tools() + "/xcrun"); }, true},
      {"an xcrun nobody may run", [&] { tool(tools() + "/xcrun", stdfs::perms::owner_read); }, false},
      {"xcrun a link to a regular file",
       [&] {
         // The link's target is a regular executable file, so the link is the one reason for the
         // fallback.
         tool(tools() + "/kivo-devtools");
         stdfs::create_symlink("kivo-devtools", tools() + "/xcrun");
       },
       false},
      {"Xcode.app a link to a bundle elsewhere",
       [&] {
         // The xcrun in the other bundle could run; it is refused because Xcode.app on the way to
         // it is a link.
         tool(tools("Xcode-Elsewhere.app") + "/xcrun");
         stdfs::create_directory_symlink(installation_ + "/Xcode-Elsewhere.app", installation_ + "/Xcode.app");
       },
       false},
      {"xcrun a directory", [&] { stdfs::create_directories(tools() + "/xcrun"); }, false},
  };
  for (const Case& c : cases) {
    // For a link, remove_all deletes the link and not what it points to, so the bundle elsewhere
    // needs its own removal.
    stdfs::remove_all(installation_ + "/Xcode.app");
    stdfs::remove_all(installation_ + "/Xcode-Elsewhere.app");
    c.layout();
    const InstalledDeveloperTools found = InstalledDeveloperTools::forExecutable(runnerHost());
    // The catalog's approval judges xcodebuild; its place is the installation's whatever lies there.
    EXPECT_EQ(found.xcodebuild, tools() + "/xcodebuild") << c.name;
    EXPECT_EQ(found.xcrun, c.installedXcrun ? tools() + "/xcrun" : "/usr/bin/xcrun") << c.name;
  }
}

TEST_F(InstalledDeveloperToolsTest, ARunnerHostInNoBundleHasNoInstalledTools) {
  // A usable xcrun is in place, so the fallback below comes from the runner host's location and
  // not from a missing tool. The first path even lies right beside Xcode.app, but inside no
  // bundle.
  tool(tools() + "/xcrun");
  for (const std::string& executable : {installation_ + "/brannic", std::string("/usr/bin/brannic")}) {
    const InstalledDeveloperTools found = InstalledDeveloperTools::forExecutable(executable);
    EXPECT_EQ(found.xcodebuild, "") << executable;
    EXPECT_EQ(found.xcrun, "/usr/bin/xcrun") << executable;
  }
  // The outermost bundle decides, however deep the runner host lies.
  EXPECT_EQ(InstalledDeveloperTools::forExecutable("/Korvane.app/Contents/Helpers/Brannic.app/Contents/MacOS/brannic")
                .xcodebuild,
            "/Xcode.app/Contents/Developer/usr/bin/xcodebuild");
}

}  // namespace
}  // namespace brannic
