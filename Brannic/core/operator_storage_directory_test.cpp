#include "Brannic/core/operator_storage_directory.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/fs/test_scratch_dir.h"

namespace brannic {
namespace {

namespace appgroup = platform::appgroup;
using platform::codesign::EntitlementValue;

appgroup::StandardDirectories directories() {
  return appgroup::StandardDirectories::fromEnvironment(
      {{"HOME", "/home/kim"}, {"XDG_DATA_HOME", "/data/kim"}, {"TMPDIR", "/scratch/tmp"}});
}

TEST(RunnerHostOperatorStorageDirectory, FollowsTheSharedRule) {
  EXPECT_EQ(operatorStorageDirectory({true, true, directories()}), "/scratch/tmp/KorvaneNativeTests/OperatorSafety");
  EXPECT_EQ(operatorStorageDirectory({false, true, directories()}),
            "/data/kim/korvane/group-containers/group.com.velmora.korvane/OperatorSafety");
  EXPECT_EQ(operatorStorageDirectory({false, false, directories()}), "/data/kim/KorvaneNative/Safety");
}

TEST(RunnerHostOperatorStorageDirectory, AppGroupProbes) {
  const EntitlementValue groups(EntitlementValue::Array{EntitlementValue("group.other"),
                                                        EntitlementValue("group.com.velmora.korvane")});
  EXPECT_TRUE(entitlementValueContainsGroup(groups, "group.com.velmora.korvane"));
  EXPECT_FALSE(entitlementValueContainsGroup(EntitlementValue("group.com.velmora.korvane"), "group.com.velmora.korvane"));
  EXPECT_FALSE(entitlementValueContainsGroup(EntitlementValue(EntitlementValue::Array{EntitlementValue(true)}),
                                             "group.com.velmora.korvane"));

  appgroup::FakeSigningFacts facts;
  EXPECT_FALSE(hasAppGroupEntitlement(facts));
  facts.setEntitlement(std::string(kApplicationGroupsEntitlement), groups);
  EXPECT_TRUE(hasAppGroupEntitlement(facts));
  const std::optional<appgroup::Bundle> bundle = appgroup::Bundle{"/Applications/Korvane.app", "", {}};
  // Entitled but neither provisioned nor under test: the app group is not used.
  EXPECT_FALSE(canUseAppGroup(appgroup::kAppGroupIdentifier, bundle, {}, facts));
  EXPECT_TRUE(canUseAppGroup(appgroup::kAppGroupIdentifier, bundle, {{"XCTestBundlePath", "x"}}, facts));
  facts.setProvisioningProfileEmbedded(true);
  EXPECT_TRUE(canUseAppGroup(appgroup::kAppGroupIdentifier, bundle, {}, facts));
  EXPECT_FALSE(canUseAppGroup("group.other.app", bundle, {}, facts));
}

TEST(RunnerHostOperatorStorageDirectory, UnderTheTestHarnessIsCreatedAtOnce) {
  platform::fs::testing::ScratchDir scratch;
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TMPDIR", scratch.path().c_str(), 1);
  const std::string directory = operatorStorageDirectory(appgroup::UnsignedProgramFacts());
  if (previous) {
    ::setenv("TMPDIR", previous->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_EQ(directory, scratch.path() + "/KorvaneNativeTests/OperatorSafety");
  EXPECT_TRUE(std::filesystem::is_directory(directory));
}

}  // namespace
}  // namespace brannic
