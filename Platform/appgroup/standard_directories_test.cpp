/*
 * Feeds hand-made environments to the directory rules and compares the resulting paths, so the
 * outcome does not depend on the real environment. The exception is the empty environment, where
 * the home comes from the password database.
 */
#include "Platform/appgroup/standard_directories.h"

#include <gtest/gtest.h>

namespace platform::appgroup {
namespace {

TEST(StandardDirectories, ResolvedFromTheEnvironment) {
  struct Case {
    Environment environment;
    std::string home, userData, temporary;
  };
  // The second row covers trailing slashes, one or several, on all three variables; the last
  // covers a root home, which must not yield a double slash.
  const Case cases[] = {
      {{{"HOME", "/h"}}, "/h", "/h/.local/share", "/tmp"},
      {{{"HOME", "/h/"}, {"XDG_DATA_HOME", "/data//"}, {"TMPDIR", "/t/"}}, "/h", "/data", "/t"},
      // Relative values do not count.
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "data"}, {"TMPDIR", "t"}}, "/h", "/h/.local/share", "/tmp"},
      {{{"HOME", "/"}}, "/", "/.local/share", "/tmp"},
  };
  for (const Case& c : cases) {
    const auto directories = StandardDirectories::fromEnvironment(c.environment);
    EXPECT_EQ(directories.home, c.home);
    EXPECT_EQ(directories.userData, c.userData);
    EXPECT_EQ(directories.temporary, c.temporary);
    EXPECT_EQ(directories.applicationSupportDirectories(), std::vector<std::string>{c.userData});
  }
}

TEST(StandardDirectories, WithoutHomeTheUserDatabaseAnswers) {
  const auto directories = StandardDirectories::fromEnvironment({});
  EXPECT_FALSE(directories.home.empty());  // the test user has an entry
  EXPECT_EQ(directories.home.front(), '/');
}

TEST(StandardDirectories, GroupContainerIsUnderTheDataDirectory) {
  constexpr std::string_view kAppGroupIdentifier = "group.com.velmora.korvane";
  const auto directories = StandardDirectories::fromEnvironment({{"XDG_DATA_HOME", "/data"}});
  EXPECT_EQ(directories.groupContainer(kAppGroupIdentifier),
            "/data/korvane/group-containers/group.com.velmora.korvane");
  // "a/b" and "../x" would reach outside a single directory name; the space and the newline fall
  // outside the permitted characters.
  for (const std::string_view bad : {"", ".", "..", "a/b", "../x", "a b", "x\n"}) {
    EXPECT_FALSE(directories.groupContainer(bad)) << bad;
  }
  // A default-constructed value has an empty userData, so even a valid identifier has no
  // container.
  EXPECT_FALSE(StandardDirectories{}.groupContainer(kAppGroupIdentifier));
  EXPECT_TRUE(StandardDirectories{}.applicationSupportDirectories().empty());
}

}  // namespace
}  // namespace platform::appgroup
