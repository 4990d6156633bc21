/*
 * Tests where suites live and which names open, first on a fixed location value that touches no
 * real directory, then on real files. The parameterised part plants a readable document behind a
 * directory level that must not be trusted, and checks that the suite neither returns its contents
 * nor changes anything there. That part relies on the scoped roots being in place before the
 * current locations are computed.
 */
#include "Platform/defaults/defaults_locations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>

#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/fs/testing/scoped_private_roots.h"
#include "Platform/fs/testing/spoiled_level.h"

namespace platform::defaults {
namespace {

// The environment is passed in as a map, so the expected paths do not depend on the machine
// running the test.
const DefaultsLocations kLocations{
    appgroup::StandardDirectories::fromEnvironment({{"HOME", "/h"}, {"XDG_DATA_HOME", "/data"}}),
    "com.velmora.korvane.ostrel"};

TEST(DefaultsLocations, SuitesAndStandardDefaultsHaveTheirPlaces) {
  EXPECT_EQ(kLocations.standardDocument(), "/data/korvane/defaults/com.velmora.korvane.ostrel.json");
  EXPECT_EQ(kLocations.suiteDocument("com.velmora.korvane.tests.4242"),
            "/data/korvane/defaults/com.velmora.korvane.tests.4242.json");
  // The group's name appears twice, once as the container directory and once as the document's
  // file name.
  EXPECT_EQ(kLocations.suiteDocument("group.com.velmora.korvane"),
            "/data/korvane/group-containers/group.com.velmora.korvane/Library/Preferences/"
            "group.com.velmora.korvane.json");
}

TEST(DefaultsLocations, SomeSuitesCannotBeOpened) {
  // The list covers the empty name, both special directory names, separators, a character outside
  // the accepted set, this program's own domain and the reserved global domain.
  for (const std::string_view name :
       {"", ".", "..", "a/b", "../../etc/x", "with space", "com.velmora.korvane.ostrel", "NSGlobalDomain"}) {
    EXPECT_FALSE(kLocations.suiteDocument(name)) << name;
    EXPECT_EQ(openSuite(name, kLocations), nullptr) << name;
  }
  // Default-constructed directories leave userData empty. The domain "x" is a plain name, so the
  // missing directory alone explains the refusal.
  const DefaultsLocations noData{appgroup::StandardDirectories{}, "x"};
  EXPECT_FALSE(noData.standardDocument());
  EXPECT_FALSE(noData.suiteDocument("com.velmora.korvane.tests.1"));
  EXPECT_FALSE(noData.suiteDocument("group.com.velmora.korvane"));
}

TEST(DefaultsLocations, OpenSuiteUsesTheDocument) {
  auto suite = openSuite("com.velmora.korvane.tests.4242", kLocations);
  ASSERT_NE(suite, nullptr);
  EXPECT_EQ(suite->documentPath(), "/data/korvane/defaults/com.velmora.korvane.tests.4242.json");
}

// Holds only while the test binary has this file name and runs outside a bundle with a usable
// identifier; renaming the build target means changing it here.
TEST(DefaultsLocations, ATestExecutableIsNamedAfterItsFile) { EXPECT_EQ(ownDefaultsDomain(), "Platform_test"); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every path under `directory`, with the size of each file.
std::set<std::string> listing(const std::string& directory) {
  // A sorted set makes two listings comparable, since directory iteration has no fixed order.
  // Sizes reveal many rewrites but not one of equal length, so the planted document's bytes are
  // compared separately.
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    entries.insert(entry.path().string() +
                   (entry.is_regular_file() ? " " + std::to_string(entry.file_size()) : std::string()));
  }
  return entries;
}

// The app-group suite of the environment's data root, with one level on its way spoiled: the
// group containers, the group's container, or its Library. A document planted where the suite
// would be reached through that level is neither read nor replaced, and nothing is added there.
class SuiteUnderASpoiledLevel : public ::testing::TestWithParam<std::tuple<fs::testing::Spoiled, std::string>> {};

TEST_P(SuiteUnderASpoiledLevel, NeitherReadsNorWritesThroughIt) {
  const auto [spoiled, below] = GetParam();
  // The skip leaves the test body before any directory or file is created.
  if (!fs::testing::canSpoil(spoiled)) GTEST_SKIP() << fs::testing::kForeignNeedsRoot;
  fs::testing::ScratchDir scratch;
  // Declared after the scratch directory it lies in, so it is destroyed first. It must also exist
  // before DefaultsLocations::current() is called below, or the suite would not resolve under
  // these roots.
  const fs::testing::ScopedPrivateRoots roots(scratch / "roots");
  const std::string levelPath = roots.dataRoot() + below;
  // Only the parent is made here; the level itself is left for spoilLevel to create in its spoiled
  // form.
  ASSERT_TRUE(fs::createPrivateDirectory(std::filesystem::path(levelPath).parent_path().string()));
  const fs::testing::SpoiledLevel level = fs::testing::spoilLevel(spoiled, levelPath, scratch / "elsewhere");

  // The planted document, written by a suite of its own elsewhere.
  const std::string sample = scratch / "sample/group.com.velmora.korvane.json";
  // The sample holds k = 1, so a read that got through would yield a value and could not be
  // mistaken for a missing key.
  ASSERT_TRUE(UserDefaults(sample).set("k", DefaultsValue(1)));
  auto suite = openSuite("group.com.velmora.korvane", DefaultsLocations::current());
  ASSERT_NE(suite, nullptr);
  // Below the spoiled level all is private, so that only that level can stop the suite.
  ASSERT_TRUE(fs::createDirectories(std::filesystem::path(suite->documentPath()).parent_path().string(), 0700));
  // The copy goes to the very path the suite will use. copy_file throws on failure, so the checks
  // below cannot pass merely because nothing was planted.
  std::filesystem::copy_file(sample, suite->documentPath());
  // Taken after planting, so the planted document belongs to the expected state and only later
  // changes count.
  const std::set<std::string> before = listing(level.reached);

  EXPECT_FALSE(suite->integer("k")) << "read through " << level.path;
  EXPECT_FALSE(suite->set("k", DefaultsValue(2)));
  EXPECT_FALSE(suite->remove("k"));
  // Reads the path directly, not through the suite, to show that neither the refused set nor the
  // refused remove altered the bytes.
  EXPECT_EQ(readFile(suite->documentPath()), readFile(sample));
  EXPECT_EQ(listing(level.reached), before) << "written through " << level.path;
}

// Three kinds of spoiling times three levels give nine cases.
INSTANTIATE_TEST_SUITE_P(
    EachLevel, SuiteUnderASpoiledLevel,
    ::testing::Combine(::testing::Values(fs::testing::Spoiled::linked, fs::testing::Spoiled::open,
                                         fs::testing::Spoiled::foreign),
                       ::testing::Values(std::string("/group-containers"),
                                         std::string("/group-containers/group.com.velmora.korvane"),
                                         std::string("/group-containers/group.com.velmora.korvane/Library"))),
    [](const auto& info) {
      // Test names must be unique and free of slashes and dots, so each path is reduced to a word.
      // The Library path contains the group's name but does not end with it, and the shortest path
      // matches neither suffix.
      const std::string below = std::get<1>(info.param);
      return std::string(fs::testing::nameOf(std::get<0>(info.param))) +
             (below.ends_with("Library")     ? "Library"
              : below.ends_with("korvane")   ? "GroupContainer"
                                             : "GroupContainers");
    });

}  // namespace
}  // namespace platform::defaults
