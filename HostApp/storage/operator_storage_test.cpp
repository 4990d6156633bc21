/*
 * Runs OperatorStorage against a scratch directory, an in-memory keychain and a defaults file,
 * then checks the results by reading the key file, the file modes and the keychain entry directly.
 * The approval key has two copies, one in a file and one in the keychain, and the safety state has
 * a file and a mirror in the defaults. The tests fix which copy wins, which call may repair the
 * other and which calls must leave the disk alone. Path resolution is tested apart from the
 * fixture, by comparing it with the shared functions in the kivo namespace.
 */
#include "HostApp/storage/operator_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "HostApp/cli/command.h"
#include "KivoProtocol/operator_storage/app_group_probes.h"
#include "Platform/appgroup/signing_facts.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/keychain/in_memory_keychain.h"

namespace korvane {
namespace {

namespace appgroup = platform::appgroup;
using platform::crypto::SecretBytes;

// The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit
// also fails a comparison with 0700 or 0600. A failed stat is a non-fatal failure, so the rest of
// the test still runs.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The fill byte tells keys apart in comparisons, and the size argument makes keys of a wrong
// length: keyOf(3, 31) is one byte short of a valid key.
SecretBytes keyOf(std::uint8_t fill, std::size_t size = kivo::operator_storage::kApprovalKeyBytes) {
  return SecretBytes(size, fill);
}

// Makes the parent directories first, so a test can plant a file before setup has run. An existing
// file is truncated, so the new bytes replace the old key whole.
void writeFile(const std::filesystem::path& path, platform::crypto::ByteView bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(OperatorStoragePaths, TheKeyFileIsWhereTheServiceLooksForIt) {
  platform::fs::testing::ScratchDir scratch;
  // These facts carry both the application group entitlement and an embedded provisioning profile;
  // the two "app group usable" cases share them.
  auto entitled = std::make_shared<appgroup::FakeSigningFacts>();
  entitled->setEntitlement(std::string(kivo::operator_storage::kApplicationGroupsEntitlement),
                           platform::codesign::EntitlementValue(platform::codesign::EntitlementValue::Array{
                               platform::codesign::EntitlementValue("group.com.velmora.korvane")}));
  entitled->setProvisioningProfileEmbedded(true);
  struct Case {
    const char* label;
    bool harness;
    std::shared_ptr<const appgroup::SigningFacts> facts;
  };
  // The four rows cross the two inputs that vary here, the harness flag and the signing facts, so
  // neither is tested with just one setting of the other.
  const Case cases[] = {
      {"plain program", false, nullptr},
      {"under the test harness", true, nullptr},
      {"app group usable", false, entitled},
      {"app group usable under the test harness", true, entitled},
  };
  for (const Case& c : cases) {
    kivo::operator_storage::OperatorStorageContext context;
    // Home, user data and temporary directories all lie in the scratch directory, which keeps the
    // resolved paths away from the real user's folders.
    context.directories = appgroup::StandardDirectories{
        .home = scratch / "home", .userData = scratch / "data", .temporary = scratch / "tmp"};
    context.bundle = appgroup::Bundle{.path = scratch / "Korvane.app", .executablePath = {}, .info = {}};
    context.facts = c.facts;
    context.underTestHarness = c.harness;
    const OperatorStoragePaths paths = OperatorStoragePaths::resolve(context);
    // The expected directory and key file come from the kivo functions and not from literals: what
    // matters is that both sides agree, wherever that is. The state file name is spelled out, so
    // renaming it fails here.
    EXPECT_EQ(paths.directory, kivo::operator_storage::resolveOperatorStorageDirectory(context)) << c.label;
    EXPECT_EQ(paths.stateFile, paths.directory / ".automation-safety-state-v1.json") << c.label;
    EXPECT_EQ(paths.keyFile, kivo::operator_storage::approvalSecretURL(context)) << c.label;
  }
}

// Gives each test a fresh storage over its own directory, keychain and defaults. The helpers reach
// the two key copies without going through OperatorStorage, so a test can arrange or inspect one
// copy on its own.
class OperatorStorageTest : public ::testing::Test {
 protected:
  // Computed from scratch alone on each call, which lets the initializer of storage use it.
  // Nothing is created on disk, so the directory stays absent until a test or setup makes it.
  OperatorStoragePaths paths() const {
    const std::filesystem::path directory = scratch / "data/Safety";
    return OperatorStoragePaths{directory, directory / ".approval-hmac-secret-v1",
                                directory / ".automation-safety-state-v1.json"};
  }
  // Looks the entry up by its literal service and account names, so a change to either name shows
  // up as a missing key. The result is empty when nothing is stored.
  std::optional<SecretBytes> keychainKey() const {
    return keychain.storedData({"com.velmora.korvane.runner.approval", "approval-hmac-secret-v1"});
  }
  void storeInKeychain(const SecretBytes& key) {
    kivo::operator_storage::ApprovalKeychainStore::runnerApproval(keychain).store(key, false);
  }
  // Hands back the message of the CommandError that body throws. If nothing is thrown it records a
  // failure and returns an empty string; an exception of another type passes through and fails the
  // test.
  std::string errorOf(const std::function<void()>& body) {
    try {
      body();
    } catch (const CommandError& error) {
      return error.what();
    }
    ADD_FAILURE() << "no CommandError";
    return {};
  }

  // Members are built in the order declared, and storage takes its paths from scratch and refers
  // to the keychain and defaults, so it has to stay last.
  platform::fs::testing::ScratchDir scratch;
  platform::keychain::InMemoryKeychain keychain;
  platform::defaults::UserDefaults defaults{scratch / "defaults/operator.json"};
  OperatorStorage storage{paths(), keychain, defaults};
};

TEST_F(OperatorStorageTest, SetupMakesOneKeyInBothCopiesAndKeepsItAfterwards) {
  const StorageFacts first = storage.setup();
  EXPECT_EQ(first.keySource, KeySource::created);
  EXPECT_EQ(first.stateSource, StateSource::mirrorForMissingFile);
  EXPECT_EQ(modeOf(paths().directory), 0700u);
  EXPECT_EQ(modeOf(*paths().keyFile), 0600u);
  EXPECT_EQ(modeOf(paths().stateFile), 0600u);
  const auto fileKey = kivo::operator_storage::readApprovalKeyFile(*paths().keyFile);
  // Stops the test here when the key could not be read, since fileKey is dereferenced below.
  ASSERT_TRUE(fileKey);
  EXPECT_EQ(keychainKey(), fileKey);
  EXPECT_EQ(storage.signingKey(), *fileKey);

  // The second run finds what the first one wrote, so the sources change from created to keyFile
  // and from the mirror to the file, while the key itself must stay the same.
  const StorageFacts second = storage.setup();
  EXPECT_EQ(second.keySource, KeySource::keyFile);
  EXPECT_EQ(second.stateSource, StateSource::file);
  EXPECT_EQ(kivo::operator_storage::readApprovalKeyFile(*paths().keyFile), fileKey);
}

// The three steps build on each other. Key 7 exists in the keychain alone and is copied to the
// file; key 9 in the file then replaces 7 in the keychain; a damaged file is last restored to 9,
// not 7, because the keychain had followed the file.
TEST_F(OperatorStorageTest, SetupAdoptsAnExistingKeyAndMakesTheCopiesAgree) {
  storeInKeychain(keyOf(7));
  EXPECT_EQ(storage.setup().keySource, KeySource::keychain);
  EXPECT_EQ(kivo::operator_storage::readApprovalKeyFile(*paths().keyFile), keyOf(7))
      << "the keychain's key, as the service would adopt it";

  writeFile(*paths().keyFile, keyOf(9));
  EXPECT_EQ(storage.setup().keySource, KeySource::keyFile);
  EXPECT_EQ(keychainKey(), keyOf(9)) << "the file's key wins and the keychain follows it";

  // 31 bytes is one short of a key, so the file does not win this time although it exists.
  writeFile(*paths().keyFile, keyOf(3, 31));
  EXPECT_EQ(storage.setup().keySource, KeySource::keychain) << "a damaged file is repaired from the keychain";
  EXPECT_EQ(kivo::operator_storage::readApprovalKeyFile(*paths().keyFile), keyOf(9));
}

TEST_F(OperatorStorageTest, StatusCreatesNothingAndReportsDamage) {
  const StorageFacts fresh = storage.status();
  EXPECT_FALSE(fresh.directoryExists);
  EXPECT_EQ(fresh.key, KeyPresence::absent);
  EXPECT_EQ(fresh.stateSource, StateSource::mirrorForMissingFile);
  // Looks at the parent of the storage directory, so even a partly created path would be noticed.
  EXPECT_FALSE(std::filesystem::exists(scratch / "data"));
  EXPECT_FALSE(keychainKey());
  EXPECT_EQ(errorOf([&] { (void)storage.signingKey(); }), "no approval key: run `korvane storage setup` first");

  // One raise from a fresh state gives the epoch of 1 expected below, and the state file now
  // exists, so status stops reading the mirror.
  storage.setup();
  (void)storage.raiseEpoch();
  (void)storage.setPanicLocked(true);
  const StorageFacts set = storage.status();
  EXPECT_TRUE(set.directoryExists);
  EXPECT_EQ(set.key, KeyPresence::present);
  EXPECT_EQ(set.epoch, 1);
  EXPECT_TRUE(set.panicLocked);
  EXPECT_EQ(set.stateSource, StateSource::file);

  // Damages both files in different ways: the key is one byte too long, and the state is
  // well-formed JSON but an array. The keychain still holds a good key, yet status reports the
  // damage and signingKey refuses, as repair is left to setup.
  writeFile(*paths().keyFile, keyOf(1, 33));
  std::ofstream(paths().stateFile, std::ios::trunc) << "[]";
  const StorageFacts damaged = storage.status();
  EXPECT_EQ(damaged.key, KeyPresence::damagedKeyFile);
  EXPECT_EQ(damaged.stateSource, StateSource::mirrorForDamagedFile);
  EXPECT_EQ(damaged.epoch, 1) << "the mirror's value, as the store would use it";
  EXPECT_EQ(errorOf([&] { (void)storage.signingKey(); }),
            "the approval key file " + paths().keyFile->string() + " cannot be read or does not hold 32 bytes");
}

// Each case puts an obstacle at one of the three paths and expects setup to name it. The checks
// after the call show that neither a key nor a state file was written before the refusal.
TEST_F(OperatorStorageTest, SetupRefusesPathsInTheWayBeforeChangingAnything) {
  struct Case {
    const char* label;
    std::function<void(const OperatorStoragePaths&)> arrange;
    std::string expected;
  };
  const OperatorStoragePaths p = paths();
  const std::vector<Case> cases = {
      {"storage directory is a file",
       [](const OperatorStoragePaths& q) {
         std::filesystem::create_directories(q.directory.parent_path());
         std::ofstream(q.directory) << "x";
       },
       "the operator storage directory " + p.directory.string() + " is not a directory"},
      {"key file is a directory",
       [](const OperatorStoragePaths& q) { std::filesystem::create_directories(*q.keyFile); },
       "the approval key file " + p.keyFile->string() + " is not a regular file"},
      {"state file is a directory",
       [](const OperatorStoragePaths& q) { std::filesystem::create_directories(q.stateFile); },
       "the safety state file " + p.stateFile.string() + " is not a regular file"},
  };
  for (const Case& c : cases) {
    // Clears the previous obstacle so that each case meets its own. The keychain is not reset, so
    // a key stored by one case would also fail the cases after it.
    std::filesystem::remove_all(scratch / "data");
    c.arrange(p);
    EXPECT_EQ(errorOf([&] { storage.setup(); }), c.expected) << c.label;
    EXPECT_FALSE(keychainKey()) << c.label;
    // Asks for a regular file and not for mere existence, because in two of the cases a directory
    // stands at the very path being checked.
    EXPECT_FALSE(std::filesystem::is_regular_file(*p.keyFile)) << c.label;
    EXPECT_FALSE(std::filesystem::is_regular_file(p.stateFile)) << c.label;
  }
}

}  // namespace
}  // namespace korvane
