/*
 * Builds small bundle trees in a scratch directory and checks which enclosing directory the lookup
 * picks and what it reads from Info.json. The fixture resolves the scratch path once, and tests
 * derive their files and expected paths from that base.
 */
#include "Platform/appgroup/bundle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::appgroup {
namespace {

class BundleTest : public ::testing::Test {
 protected:
  // Results of bundleContaining have links resolved, so the expected paths must start from a
  // resolved base or they would differ wherever the scratch directory lies behind a link.
  void SetUp() override { base = fs::realPath(scratch.path()).value(); }

  std::string makeExecutable(const std::string& relative) {
    const std::string path = base + "/" + relative;
    EXPECT_TRUE(fs::createDirectories(path.substr(0, path.rfind('/')), 0755));
    // The content and the missing execute permission do not matter, since the lookup resolves the
    // path and never runs the file.
    std::ofstream(path) << "#!/bin/sh\n";
    return path;
  }

  fs::testing::ScratchDir scratch;
  std::string base;
};

TEST_F(BundleTest, TheNearestEnclosingBundleWithItsInfoKeys) {
  const std::string app = makeExecutable("Korvane.app/Contents/MacOS/korvane");
  std::ofstream(base + "/Korvane.app/Contents/Info.json")
      << R"({"CFBundleIdentifier":"com.velmora.korvane","CFBundleVersion":"7","LSUIElement":true})";
  auto bundle = bundleContaining(app);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->path, base + "/Korvane.app");
  EXPECT_EQ(bundle->executablePath, app);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.velmora.korvane");
  EXPECT_EQ(bundle->infoString("CFBundleVersion"), "7");
  EXPECT_FALSE(bundle->infoString("LSUIElement"));  // not a text
  EXPECT_FALSE(bundle->infoString("Missing"));

  // Walking up passes MacOS and Contents and stops at Ostrel.xpc, before the outer Korvane.app is
  // reached. The outer Info.json must not leak into the inner bundle.
  const std::string service = makeExecutable("Korvane.app/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/Ostrel");
  auto nested = bundleContaining(service);
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->path, base + "/Korvane.app/Contents/XPCServices/Ostrel.xpc");
  EXPECT_TRUE(nested->info.isNull());  // no Info.json of its own
  EXPECT_FALSE(nested->bundleIdentifier());

  const std::string extension = makeExecutable("Korvane.app/Contents/PlugIns/Widget.appex/Contents/MacOS/widget");
  auto plugIn = bundleContaining(extension);
  ASSERT_TRUE(plugIn);
  EXPECT_EQ(plugIn->path, base + "/Korvane.app/Contents/PlugIns/Widget.appex");
}

TEST_F(BundleTest, LinksToTheExecutableAreResolvedFirst) {
  const std::string app = makeExecutable("Korvane.app/Contents/MacOS/korvane");
  // The link sits beside the bundle, so walking up its own path would find nothing; the test
  // passes only if the link is resolved first.
  ASSERT_EQ(::symlink(app.c_str(), (base + "/korvane").c_str()), 0);
  auto bundle = bundleContaining(base + "/korvane");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->path, base + "/Korvane.app");
}

TEST_F(BundleTest, NoBundleOutsideOne) {
  EXPECT_FALSE(bundleContaining(makeExecutable("bin/tool")));
  EXPECT_FALSE(bundleContaining(makeExecutable(".app/tool")));  // a name that is only the suffix
  // Resolving a file that does not exist fails, so the walk never starts.
  EXPECT_FALSE(bundleContaining(base + "/missing"));
}

TEST_F(BundleTest, MalformedInfoReadsAsNone) {
  const std::string app = makeExecutable("A.app/Contents/MacOS/a");
  // The first content fails to parse; the other two are valid JSON but an array and a text, which
  // the object check turns into null.
  for (const char* content : {"{not json", "[1,2]", "\"text\""}) {
    // Opening for output truncates the file, so each round sees its own content alone.
    std::ofstream(base + "/A.app/Contents/Info.json") << content;
    auto bundle = bundleContaining(app);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->info.isNull()) << content;
  }
}

TEST_F(BundleTest, TheTestExecutableRunsOutsideABundle) {
  // The build tree holds no bundle directories.
  EXPECT_FALSE(mainBundle().has_value());
}

}  // namespace
}  // namespace platform::appgroup
