/*
 * Checks where operator safety data is stored and how that directory comes to exist. The fixture
 * builds a context from a scratch home, a scratch temporary directory and fake signing facts, and
 * the tests pass it to the resolver, which yields a path, or to the call that also creates the
 * directory. Other tests call the creation function directly and look at the file system
 * afterwards. The signing facts are shared between a test's contexts, so the order of changes to
 * them within a test matters.
 */
#include "KivoProtocol/operator_storage/operator_storage_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "KivoProtocol/operator_storage/app_group_probes.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"

namespace kivo::operator_storage {
namespace {

using platform::appgroup::Environment;
using platform::appgroup::FakeSigningFacts;
using platform::appgroup::StandardDirectories;
using platform::codesign::EntitlementValue;

// GoogleTest builds a new fixture for each test, so an entitlement or directory set up in one is
// not seen by the next.
class OperatorStorageDirectoryTest : public ::testing::Test {
 protected:
  OperatorStorageContext context(bool underTest, const Environment& extra = {}) {
    Environment environment{{"HOME", scratch / "home"}, {"TMPDIR", scratch / "tmp"}};
    // Insertion keeps an existing key, so extra can add a variable such as XDG_DATA_HOME but
    // cannot replace HOME or TMPDIR.
    environment.insert(extra.begin(), extra.end());
    OperatorStorageContext result;
    result.environment = environment;
    result.directories = StandardDirectories::fromEnvironment(environment);
    result.bundle = platform::appgroup::Bundle{.path = scratch / "Korvane.app", .executablePath = {}, .info = {}};
    result.facts = facts;
    result.underTestHarness = underTest;
    return result;
  }

  void entitle() {
    facts->setEntitlement(std::string(kApplicationGroupsEntitlement),
                          EntitlementValue(EntitlementValue::Array{EntitlementValue("group.com.velmora.korvane")}));
  }

  static mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a
    // directory's mode compares equal to plain 0700.
    return info.st_mode & 07777;
  }

  platform::fs::testing::ScratchDir scratch;
  std::shared_ptr<FakeSigningFacts> facts = std::make_shared<FakeSigningFacts>();
};

TEST_F(OperatorStorageDirectoryTest, TheRuleChoosesTestThenGroupThenApplicationSupport) {
  const std::string home = scratch / "home";
  EXPECT_EQ(resolveOperatorStorageDirectory(context(true)), scratch / "tmp/KorvaneNativeTests/OperatorSafety");

  EXPECT_EQ(resolveOperatorStorageDirectory(context(false)), home + "/.local/share/KorvaneNative/Safety")
      << "no entitlement";
  // Must follow the check without an entitlement, as nothing takes it back. The entitlement alone
  // leaves the path unchanged; the embedded profile set below is what moves it to the group
  // container.
  entitle();
  EXPECT_EQ(resolveOperatorStorageDirectory(context(false)), home + "/.local/share/KorvaneNative/Safety")
      << "entitled but neither provisioned nor under test";
  facts->setProvisioningProfileEmbedded(true);
  EXPECT_EQ(resolveOperatorStorageDirectory(context(false)),
            home + "/.local/share/korvane/group-containers/group.com.velmora.korvane/OperatorSafety");
  // The data directory replaces home/.local/share as the prefix, and the rest of the group path
  // stays the same.
  EXPECT_EQ(resolveOperatorStorageDirectory(context(false, {{"XDG_DATA_HOME", scratch / "data"}})),
            scratch / "data/korvane/group-containers/group.com.velmora.korvane/OperatorSafety");
}

TEST_F(OperatorStorageDirectoryTest, WithoutADataDirectoryTheFallbackIsAbsolute) {
  OperatorStorageContext bare = context(false);
  // The environment in this context still names HOME, so the expected path shows that the fallback
  // is built from these directories. An empty home must give a path from the root, not one
  // relative to the working directory.
  bare.directories = StandardDirectories{.home = {}, .userData = {}, .temporary = "/tmp"};
  EXPECT_EQ(resolveOperatorStorageDirectory(bare), "/Library/Application Support/KorvaneNative/Safety");
  bare.directories.home = scratch / "home";
  EXPECT_EQ(resolveOperatorStorageDirectory(bare), scratch / "home/Library/Application Support/KorvaneNative/Safety");
}

TEST_F(OperatorStorageDirectoryTest, ResolvingCreatesThePrivateDirectoryBeforeReturningUnderTest) {
  // No wait on the creation queue is needed here, because under test the directory is made before
  // the call returns.
  const std::filesystem::path directory = operatorStorageDirectory(context(true));
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_EQ(modeOf(directory), 0700u);
  EXPECT_EQ(modeOf(directory.parent_path()), 0700u);
}

TEST_F(OperatorStorageDirectoryTest, AnExistingDirectoryIsUsedAsItIs) {
  const std::filesystem::path directory = scratch / "tmp/KorvaneNativeTests/OperatorSafety";
  // A mode other than the 0700 of a newly made directory, so that the check below would notice a
  // changed mode.
  ASSERT_TRUE(platform::fs::createDirectories(directory.string(), 0755));
  EXPECT_EQ(operatorStorageDirectory(context(true)), directory);
  EXPECT_EQ(modeOf(directory), 0755u);
}

TEST_F(OperatorStorageDirectoryTest, AFileInTheWayIsSilent) {
  const std::filesystem::path directory = scratch / "blocked/OperatorSafety";
  std::filesystem::create_directories(directory.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before
  // creation is tried.
  std::ofstream(directory.string()) << "not a directory";
  createOperatorStorageDirectory(directory, DirectoryCreation::immediate);
  EXPECT_TRUE(std::filesystem::is_regular_file(directory));
}

TEST_F(OperatorStorageDirectoryTest, CreationModes) {
  // Of the three flag pairs tried, automatic defers just for true and false. The explicit modes
  // ignore the flags: immediate stays immediate for that same pair.
  EXPECT_TRUE(createsAsynchronously(DirectoryCreation::automatic, true, false));
  EXPECT_FALSE(createsAsynchronously(DirectoryCreation::automatic, true, true));
  EXPECT_FALSE(createsAsynchronously(DirectoryCreation::automatic, false, false));
  EXPECT_TRUE(createsAsynchronously(DirectoryCreation::asynchronous, false, true));
  EXPECT_FALSE(createsAsynchronously(DirectoryCreation::immediate, true, false));

  // Deferred creations run in order: the parent before the child asked for after it.
  const std::filesystem::path parent = scratch / "queued/OperatorSafety";
  createOperatorStorageDirectory(parent, DirectoryCreation::asynchronous);
  createOperatorStorageDirectory(parent / "journals", DirectoryCreation::asynchronous);
  // An empty block run synchronously returns after the two creations queued before it; without it
  // the checks could run too early.
  operatorStorageDirectoriesQueue().sync([] {});
  EXPECT_TRUE(std::filesystem::is_directory(parent / "journals"));
  EXPECT_EQ(modeOf(parent), 0700u);
}

}  // namespace
}  // namespace kivo::operator_storage
