/*
 * Exercises key resolution, persistence and location against a scratch directory and an in-memory
 * keychain. Tests fill each source with a different byte value, so the key that comes back shows
 * which source answered. Keychain failures are injected per operation, and call counts show which
 * operations ran. The final test builds an OperatorStorageContext by hand to check where the key
 * file is placed.
 */
#include "KivoProtocol/operator_storage/approval_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "Platform/fs/directories.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/keychain/in_memory_keychain.h"

namespace kivo::operator_storage {
namespace {

using platform::keychain::InMemoryKeychain;
using platform::keychain::KeychainOperation;
namespace keychain = platform::keychain;

// Repeats one byte so that keys from different sources compare unequal; a size other than 32 makes
// a value that readApprovalKeyFile and persistSigningKey refuse.
ApprovalKey filled(std::uint8_t value, std::size_t size = kApprovalKeyBytes) { return ApprovalKey(size, value); }

// Members initialise in declaration order: keyFile is built from scratch, and store keeps a
// reference to chain, so both must stay below what they use. GoogleTest builds a new fixture for
// each test, so no key carries over.
class ApprovalKeyTest : public ::testing::Test {
 protected:
  void writeKeyFile(const ApprovalKey& key) const {
    // The parent must pass the private-directory rule, or readApprovalKeyFile would return nothing
    // whatever the file holds.
    ASSERT_TRUE(platform::fs::createPrivateDirectory(keyFile.parent_path().string()));
    std::ofstream(keyFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(key.data()), static_cast<std::streamsize>(key.size()));
  }
  // Looks into the fake directly instead of through load(), so the check adds nothing to the copy
  // count that TheKeyFileWinsOverTheKeychain expects to be 0.
  std::optional<ApprovalKey> keychainKey() const { return chain.storedData(store.item()); }
  void putInKeychain(const ApprovalKey& key) {
    // Expects a plain add to succeed, so the item must not exist yet; a test that calls this
    // repeatedly has to delete the item in between.
    ASSERT_EQ(chain.addItem(store.item(), key, keychain::Accessibility::afterFirstUnlockThisDeviceOnly), 0);
  }

  platform::fs::testing::ScratchDir scratch;
  std::filesystem::path keyFile = std::filesystem::path(scratch.path()) / "OperatorSafety" / ".approval-hmac-secret-v1";
  InMemoryKeychain chain;
  ApprovalKeychainStore store = ApprovalKeychainStore::runnerApproval(chain);
};

TEST_F(ApprovalKeyTest, TheKeyFileWinsOverTheKeychain) {
  writeKeyFile(filled(1));
  putInKeychain(filled(2));
  EXPECT_EQ(resolveApprovalKey(store, keyFile), filled(1));
  EXPECT_EQ(keychainKey(), filled(2)) << "the keychain is neither read nor corrected";
  EXPECT_EQ(chain.calls(KeychainOperation::copy), 0);
}

TEST_F(ApprovalKeyTest, ADamagedFileIsRepairedFromTheKeychain) {
  // One byte short, one byte long and empty. The 33-byte case shows that an overlong file is
  // refused, not cut to its first 32 bytes, which would give a key of 9s. The file exists each
  // time, so persistSigningKey takes its replacing branch instead of publishing by link.
  for (std::size_t size : {31u, 33u, 0u}) {
    writeKeyFile(filled(9, size));
    putInKeychain(filled(2));
    EXPECT_EQ(resolveApprovalKey(store, keyFile), filled(2)) << size;
    EXPECT_EQ(readApprovalKeyFile(keyFile), filled(2)) << size;
    ASSERT_EQ(chain.deleteItem(store.item()), 0);
  }
}

TEST_F(ApprovalKeyTest, AKeychainValueOfAnotherLengthIsUsedButNotFiled) {
  putInKeychain(filled(3, 16));
  // persistSigningKey refuses 16 bytes before it touches the disk, and resolveApprovalKey then
  // falls back to the stored value as it is.
  EXPECT_EQ(resolveApprovalKey(store, keyFile), filled(3, 16));
  EXPECT_FALSE(std::filesystem::exists(keyFile));
}

TEST_F(ApprovalKeyTest, ANewKeyGoesToAPrivateFileFromItsFirstByteAndToTheKeychain) {
  const auto key = resolveApprovalKey(store, keyFile);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), kApprovalKeyBytes);
  EXPECT_EQ(readApprovalKeyFile(keyFile), key);
  EXPECT_EQ(keychainKey(), key);
  struct stat info {};
  ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so any
  // mode beyond owner read and write fails.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keyFile.parent_path()), {}), 1)
      << "no temporary file is left behind";
}

TEST_F(ApprovalKeyTest, WithoutADirectoryTheKeyLivesInTheKeychainOnly) {
  const auto key = resolveApprovalKey(store, std::nullopt);
  ASSERT_TRUE(key);
  EXPECT_EQ(keychainKey(), key);
  // The second call finds the first call's key through load(); a fresh random key would not match.
  EXPECT_EQ(resolveApprovalKey(store, std::nullopt), key);
}

// A key directory that is not private (a link to one, one open to others) is no storage: the
// key is neither read from it nor written into it, and lives in the keychain as without one.
TEST_F(ApprovalKeyTest, ADirectoryThatIsNotPrivateIsNoStorage) {
  const std::filesystem::path target = std::filesystem::path(scratch.path()) / "target";
  ASSERT_TRUE(platform::fs::createPrivateDirectory(target.string()));
  // The planted file has exactly 32 bytes and would pass the length check, so only the refusal of
  // the linked directory keeps it from being used.
  std::ofstream(target / keyFile.filename(), std::ios::binary) << std::string(kApprovalKeyBytes, 'p');
  std::filesystem::create_directory_symlink(target, keyFile.parent_path());
  const auto key = resolveApprovalKey(store, keyFile);
  ASSERT_TRUE(key);
  EXPECT_NE(key, filled('p')) << "the planted key is not read";
  EXPECT_EQ(keychainKey(), key);
  // Still just the planted file: no key or temporary file was written through the link.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target), {}), 1);

  // Removes the link itself, not the directory it points to, so a real directory can take its
  // place.
  std::filesystem::remove(keyFile.parent_path());
  std::filesystem::create_directory(keyFile.parent_path());
  ::chmod(keyFile.parent_path().c_str(), 0755);
  // The directory is now a real one but open to others, so it is refused too; the same key returns
  // because the first call stored it in the keychain.
  EXPECT_EQ(resolveApprovalKey(store, keyFile), key);
  EXPECT_TRUE(std::filesystem::is_empty(keyFile.parent_path()));
}

TEST_F(ApprovalKeyTest, AnUnreadableKeychainItemIsReplacedByANewKey) {
  putInKeychain(filled(4));
  // One failure each: load() reports no key, so a new one is made, then the first add fails and
  // store() deletes the old item before its second add succeeds.
  chain.failNext(KeychainOperation::copy, keychain::errSecInteractionNotAllowed);
  chain.failNext(KeychainOperation::add, keychain::errSecAuthFailed);
  const auto key = resolveApprovalKey(store, keyFile);
  ASSERT_TRUE(key);
  EXPECT_NE(key, filled(4));
  EXPECT_EQ(readApprovalKeyFile(keyFile), key);
  EXPECT_EQ(keychainKey(), key) << "deleted and added again after the authentication failure";
  EXPECT_EQ(chain.calls(KeychainOperation::remove), 1);

  // A store that keeps failing is ignored: the new key is still used.
  std::filesystem::remove(keyFile);
  // With the key file gone, resolution has to reach the keychain. An I/O status makes both load()
  // and store() throw, and resolveApprovalKey catches both.
  chain.forceStatus(KeychainOperation::copy, keychain::errSecIO);
  chain.forceStatus(KeychainOperation::add, keychain::errSecIO);
  EXPECT_TRUE(resolveApprovalKey(store, keyFile));
}

TEST_F(ApprovalKeyTest, KeychainStatuses) {
  chain.forceStatus(KeychainOperation::copy, keychain::errSecAuthFailed);
  EXPECT_FALSE(store.load());
  chain.forceStatus(KeychainOperation::copy, keychain::errSecIO);
  try {
    (void)store.load();
    ADD_FAILURE() << "no error";
  } catch (const ApprovalKeychainStoreError& error) {
    EXPECT_EQ(error.status, keychain::errSecIO);
  }
  chain.clearForcedStatus(KeychainOperation::copy);

  putInKeychain(filled(5));
  store.store(filled(6), false);  // a duplicate is updated
  EXPECT_EQ(keychainKey(), filled(6));
  // With replacement not allowed, store() throws before its delete step, so the earlier item
  // survives.
  chain.failNext(KeychainOperation::add, keychain::errSecInteractionNotAllowed);
  EXPECT_THROW(store.store(filled(7), false), ApprovalKeychainStoreError);
  EXPECT_EQ(keychainKey(), filled(6));
}

TEST_F(ApprovalKeyTest, AKeyPublishedFirstByAnotherWriterIsAdopted) {
  writeKeyFile(filled(8));
  EXPECT_EQ(persistSigningKey(filled(1), keyFile), filled(8));
  // The length is checked before the file is read, so a 31-byte key gets nothing even though a
  // good key is on file.
  EXPECT_FALSE(persistSigningKey(filled(1, 31), keyFile));
  EXPECT_FALSE(persistSigningKey(filled(1), std::nullopt));

  // Many first writers at once: all end with one and the same key.
  std::filesystem::remove(keyFile);
  // Sized up front so that each thread assigns its own element and the vector never reallocates
  // while they run.
  std::vector<std::optional<ApprovalKey>> results(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; the threads offer
    // distinct keys filled with 1 to 16.
    threads.emplace_back([&, i] { results[i] = persistSigningKey(filled(static_cast<std::uint8_t>(i + 1)), keyFile); });
  }
  for (auto& thread : threads) thread.join();
  // A writer that loses the link race reads the file back and returns the winner's key, so no
  // result may be empty or differ.
  for (const auto& result : results) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result, results.front());
  }
  EXPECT_EQ(readApprovalKeyFile(keyFile), results.front());
}

TEST(ApprovalSecretURL, TheDirectoryFollowsTheAppGroupThenTheHarness) {
  platform::fs::testing::ScratchDir scratch;
  OperatorStorageContext context;
  context.environment = {{"HOME", scratch / "home"}, {"TMPDIR", scratch / "tmp"}};
  context.directories = platform::appgroup::StandardDirectories::fromEnvironment(context.environment);
  // The context holds this same object through a pointer to const, so entitlements set on it later
  // are seen by the next call.
  auto facts = std::make_shared<platform::appgroup::FakeSigningFacts>();
  context.facts = facts;
  context.underTestHarness = false;
  // Unlike the general storage directory, the key file has no application-support fallback, so
  // there is no path here.
  EXPECT_FALSE(approvalSecretURL(context));

  context.underTestHarness = true;
  EXPECT_EQ(approvalSecretURL(context), scratch / "tmp/KorvaneNativeTests/OperatorSafety/.approval-hmac-secret-v1");
  // Creation uses immediate mode, so the directory exists as soon as the call returns.
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "tmp/KorvaneNativeTests/OperatorSafety"));

  using platform::codesign::EntitlementValue;
  facts->setEntitlement("com.apple.security.application-groups",
                        EntitlementValue(EntitlementValue::Array{EntitlementValue("group.com.velmora.korvane")}));
  context.bundle = platform::appgroup::Bundle{.path = scratch / "Korvane.app", .executablePath = {}, .info = {}};
  facts->setProvisioningProfileEmbedded(true);
  // The harness flag is still set, yet the app group wins: the key file's rule tries the group
  // first, whereas resolveOperatorStorageDirectory tries the harness first.
  EXPECT_EQ(approvalSecretURL(context), scratch /
                                            "home/.local/share/korvane/group-containers/"
                                            "group.com.velmora.korvane/OperatorSafety/.approval-hmac-secret-v1");
}

}  // namespace
}  // namespace kivo::operator_storage
