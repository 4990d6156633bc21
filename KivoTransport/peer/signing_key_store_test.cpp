/*
 * Checks the key store against an in-memory keychain, into which tests put items, forced failures
 * or a competing writer. Loading reads first; only an absent or useless item leads on to delete,
 * generate and add, and a refused add leads to a second read. Tests compare the returned key with
 * what the keychain holds, and the log with the failures met.
 */
#include "KivoTransport/peer/signing_key_store.h"

#include <gtest/gtest.h>

#include "KivoTransport/peer/pairing_log.h"
#include "KivoTransport/peer/peer_id_store.h"
#include "Platform/keychain/in_memory_keychain.h"

namespace kivo::transport {
namespace {

namespace kc = platform::keychain;
using platform::crypto::Ed25519PrivateKey;

const kc::ItemKey keyItem{pairingKeychainService, signingKeyKeychainAccount};

class SigningKeyStoreTest : public ::testing::Test {
 protected:
  kc::InMemoryKeychain keychain;
  KeychainMCPairingSigningKeyStore store{pairingKeychainService, signingKeyKeychainAccount, keychain};
  platform::log::LogCapture log;

  support::Bytes raw(const std::optional<Ed25519PrivateKey>& key) {
    const auto secret = key->rawRepresentation();
    return support::Bytes(secret.begin(), secret.end());
  }
  std::optional<support::Bytes> storedKey() const {
    auto data = keychain.storedData(keyItem);
    if (!data) return std::nullopt;
    return support::Bytes(data->begin(), data->end());
  }
};

TEST_F(SigningKeyStoreTest, CreatesOnceAndThenYieldsTheStoredKey) {
  const auto first = store.loadOrCreateSigningKey();
  ASSERT_TRUE(first);
  EXPECT_EQ(storedKey(), raw(first));
  // The second load finds the key at its first read and returns before deleting or adding
  // anything.
  const auto again = store.loadOrCreateSigningKey();
  ASSERT_TRUE(again);
  EXPECT_EQ(raw(again), raw(first));
  EXPECT_TRUE(log.entries().empty());
}

// Items that are missing or hold no key are replaced by a new stored key.
TEST_F(SigningKeyStoreTest, ReplacesAnItemThatHoldsNoKey) {
  struct Row {
    const char* what;
    std::optional<support::Bytes> content;
    std::optional<kc::OSStatus> readStatus;
  };
  // Lengths just below and above 32 are read well but rejected; the third item has the right
  // length and fails in the read itself.
  const std::vector<Row> rows = {
      {"31 bytes", support::Bytes(31, 9), std::nullopt},
      {"33 bytes", support::Bytes(33, 9), std::nullopt},
      {"a damaged item", support::Bytes(32, 9), kc::errSecDecode},
      {"no item", std::nullopt, std::nullopt},
  };
  // Rows share one keychain, so the item is removed before each.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    (void)keychain.deleteItem(keyItem);
    if (row.content) {
      ASSERT_EQ(keychain.addItem(keyItem, *row.content, kc::Accessibility::whenUnlockedThisDeviceOnly), 0);
    }
    if (row.readStatus) keychain.failNext(kc::KeychainOperation::copy, *row.readStatus);
    const auto key = store.loadOrCreateSigningKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(storedKey(), raw(key));
    // The old content must be gone; in the row without an item, this checks that one now exists.
    EXPECT_NE(storedKey(), row.content);
  }
}

TEST_F(SigningKeyStoreTest, AnUnreadableItemSurvivesAndYieldsNothing) {
  const auto original = store.loadOrCreateSigningKey();
  // Unlike a missing item, this status may pass: the store must return before its delete, so the
  // key is there again once reads work.
  keychain.forceStatus(kc::KeychainOperation::copy, kc::errSecInteractionNotAllowed);
  EXPECT_FALSE(store.loadOrCreateSigningKey());
  EXPECT_EQ(storedKey(), raw(original));
  EXPECT_EQ(keychain.calls(kc::KeychainOperation::remove), 1);  // the first creation's only
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"The pairing signing key could not be read from Keychain (OSStatus -25308)."});
  keychain.clearForcedStatus(kc::KeychainOperation::copy);
  EXPECT_EQ(raw(store.loadOrCreateSigningKey()), raw(original));
}

TEST_F(SigningKeyStoreTest, RefusedAddsAreLoggedAndNeverHandOutAnUnsavedKey) {
  keychain.forceStatus(kc::KeychainOperation::add, kc::errSecAuthFailed);
  EXPECT_FALSE(store.loadOrCreateSigningKey());
  // Each attempt generates a key, fails to add it, logs once and finds nothing on the second read,
  // hence two entries below.
  EXPECT_FALSE(store.loadOrCreateSigningKey());
  EXPECT_FALSE(storedKey());
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.subsystem, "com.velmora.korvane.transport");
    EXPECT_EQ(entry.category, "pairing");
    EXPECT_EQ(entry.level, platform::log::LogLevel::error);
    EXPECT_EQ(entry.message, "The pairing signing key could not be saved to Keychain (OSStatus -25293).");
  }
}

// Another process stores its key between this store's delete and add.
class RacingKeychain : public kc::InMemoryKeychain {
 public:
  explicit RacingKeychain(support::Bytes theirs) : theirs_(std::move(theirs)) {}
  kc::OSStatus addItem(const kc::ItemKey& key, platform::crypto::ByteView data,
                       kc::Accessibility accessibility) override {
    // On the first add only, the other key goes in just before the store's own, after its read has
    // found nothing.
    if (!raced_) {
      raced_ = true;
      (void)kc::InMemoryKeychain::addItem(key, theirs_, accessibility);
    }
    // In the race this meets the item just stored and fails as a duplicate, which is the -25299
    // expected in the log.
    return kc::InMemoryKeychain::addItem(key, data, accessibility);
  }

 private:
  support::Bytes theirs_;
  bool raced_ = false;
};

TEST(KeychainMCPairingSigningKeyStore, AfterAFailedAddTheKeyStoredMeanwhileIsYielded) {
  const auto theirs = Ed25519PrivateKey::generate().rawRepresentation();
  RacingKeychain keychain(support::Bytes(theirs.begin(), theirs.end()));
  KeychainMCPairingSigningKeyStore store(pairingKeychainService, signingKeyKeychainAccount, keychain);
  platform::log::LogCapture log;
  const auto key = store.loadOrCreateSigningKey();
  ASSERT_TRUE(key);
  // The result comes from the read after the failed add; the key generated by the store was
  // dropped.
  EXPECT_EQ(key->rawRepresentation(), theirs);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"The pairing signing key could not be saved to Keychain (OSStatus -25299)."});
}

}  // namespace
}  // namespace kivo::transport
