/*
 * Checks how identities are created, stored and derived, against a keychain file in a temporary
 * directory and against an in-memory keychain whose answers can be forced. The file-backed tests
 * look at what one call leaves for the next, while the in-memory ones play out refusals and a lost
 * race. Persistent identities are compared by clientID, which follows from the public key, since
 * the class does not expose the private one. Each test makes its own store, so none depends on the
 * order of the others.
 */
#include "KivoTransport/ownedhost/owned_host_client_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KivoProtocol/ownedhost/owned_host_labels.h"
#include "KivoProtocol/ownedhost/owned_read_messages.h"
#include "KivoProtocol/ownedhost/testing/owned_host_test_support.h"
#include "Platform/crypto/sha256.h"
#include "Platform/keychain/file_keychain.h"
#include "Platform/keychain/in_memory_keychain.h"
#include "Support/hex/hex.h"
#include "Support/json/codec.h"

namespace kivo::transport {
namespace {

namespace keychain = platform::keychain;
using kivo::testing::outcomeOf;
using kivo::testing::readError;
using Identity = KivoOwnedHostClientIdentity;

const std::string kUnavailable = readError(KivoOwnedHostReadError::identityUnavailable);

bool isLowerHex64(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Builds the same item key as loadPersistent, so a test can inspect or plant the item behind its
// back.
keychain::ItemKey itemFor(const std::string& account) { return {std::string(Identity::keychainService), account}; }

class FileKeychainIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and is copied only after the call succeeds.
    char pattern[] = "/tmp/owned-host-identity-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string directory_;
};

TEST_F(FileKeychainIdentityTest, FirstUseStoresAKeyThatLaterCallsReturn) {
  keychain::FileKeychain store(directory_ + "/keychain");
  const Identity first = Identity::loadPersistent(store, std::string("com.velmora.korvane"));
  // Reads the item straight from the store: a key that was returned but never saved would fail
  // here.
  const auto stored = store.copyItem(itemFor("com.velmora.korvane"));
  ASSERT_EQ(stored.status, keychain::errSecSuccess);
  EXPECT_EQ(stored.data.size(), 32u);
  const Identity second = Identity::loadPersistent(store, std::string("com.velmora.korvane"));
  EXPECT_EQ(second.clientID(), first.clientID());
  EXPECT_EQ(second.storageDescription(), "Device-only Keychain identity");
  // Another program holds another identity.
  EXPECT_NE(Identity::loadPersistent(store, std::string("com.velmora.other")).clientID(), first.clientID());
}

TEST_F(FileKeychainIdentityTest, StoredValuesOfTheWrongLengthFailAndStayAsTheyWere) {
  keychain::FileKeychain store(directory_ + "/keychain");
  // One byte less and one byte more than the 32 of a key, so both sides of the length test are
  // covered.
  for (const std::size_t length : {31u, 33u}) {
    const std::string account = "bad-" + std::to_string(length);
    const support::Bytes value(length, 5);
    ASSERT_EQ(store.addItem(itemFor(account), value, keychain::Accessibility::afterFirstUnlockThisDeviceOnly),
              keychain::errSecSuccess);
    // The second call shows that the first one did not clear the bad item. Had it been removed,
    // this call would create a new key and succeed.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(outcomeOf([&] { (void)Identity::loadPersistent(store, account); }), kUnavailable);
    }
    const auto after = store.copyItem(itemFor(account));
    EXPECT_EQ(support::Bytes(after.data.begin(), after.data.end()), value);
  }
}

TEST_F(FileKeychainIdentityTest, ProgramWithoutBundleIdentifierUsesTheDefaultAccount) {
  keychain::FileKeychain store(directory_ + "/keychain");
  const Identity identity = Identity::loadPersistent(store, std::nullopt);
  // The account is spelled out instead of taken from the constant, so a changed default shows up
  // here. Such a change would leave keys already stored under the old account unused.
  EXPECT_EQ(store.copyItem(itemFor("owned-host-client")).status, keychain::errSecSuccess);
  EXPECT_EQ(Identity::loadPersistent(store, std::nullopt).clientID(), identity.clientID());
}

TEST_F(FileKeychainIdentityTest, EnrollmentDocumentsAreSignedSortedAndFreshEachTime) {
  keychain::FileKeychain store(directory_ + "/keychain");
  const Identity identity = Identity::loadPersistent(store, std::string("com.velmora.korvane"));
  std::string documents[2] = {identity.publicEnrollmentData(), identity.publicEnrollmentData()};
  OwnedReadEnrollment decoded[2];
  for (int i = 0; i < 2; ++i) {
    const std::string& document = documents[i];
    EXPECT_EQ(document.find("\\/"), std::string::npos);
    // The positions must rise in alphabetical order of the keys. A missing key gives npos, the
    // largest position, and so breaks the order when a later key is present.
    const std::size_t at[] = {document.find("\"clientID\""), document.find("\"identityPublicKey\""),
                              document.find("\"nonce\""), document.find("\"signature\""), document.find("\"version\"")};
    EXPECT_TRUE(std::is_sorted(std::begin(at), std::end(at))) << document;
    decoded[i] = support::json::decode<OwnedReadEnrollment>(document);
    const auto& e = decoded[i];
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.clientID, identity.clientID());
    EXPECT_EQ(e.identityPublicKey, support::base64Encode(identity.publicKey()));
    // Rebuilds the transcript with the nonce read from the document, so the signature is checked
    // from what a receiver of the document would have. The two lengths, 32 for the nonce and 64
    // for the signature, are checked by the decoding.
    const auto transcript = enrollmentTranscript(e.clientID, identity.publicKey(), decodeExactBase64(e.nonce, 32));
    EXPECT_TRUE(platform::crypto::Ed25519PublicKey::fromRawRepresentation(identity.publicKey())
                    .isValidSignature(decodeExactBase64(e.signature, 64), transcript));
  }
  EXPECT_NE(decoded[0].nonce, decoded[1].nonce);
  // Equal signatures would mean that the nonce is not part of what is signed.
  EXPECT_NE(decoded[0].signature, decoded[1].signature);
}

TEST(KivoOwnedHostClientIdentityTest, IdentifierAndFingerprintFollowFromThePublicKey) {
  const Identity identity = Identity::ephemeralForTesting();
  EXPECT_EQ(identity.storageDescription(), "Ephemeral test identity");
  EXPECT_TRUE(isLowerHex64(identity.clientID()));
  EXPECT_TRUE(isLowerHex64(identity.fingerprint()));
  EXPECT_NE(identity.clientID(), identity.fingerprint());
  EXPECT_EQ(identity.clientID(), identity.clientID());
  // Puts the hash input together by hand instead of calling clientID, so the layout itself is
  // tested. The expected 67 bytes are 34 of label, one zero and 32 of key; a label of another
  // length stops the test before the hashes are compared.
  support::Bytes input(ownedClientIdentityLabel.begin(), ownedClientIdentityLabel.end());
  input.push_back(0);
  const support::Bytes key = identity.publicKey();
  input.insert(input.end(), key.begin(), key.end());
  ASSERT_EQ(input.size(), 67u);
  EXPECT_EQ(identity.clientID(), support::hex::encodeHex(platform::crypto::sha256(input)));
  EXPECT_EQ(identity.fingerprint(), support::hex::encodeHex(platform::crypto::sha256(key)));
  EXPECT_NE(Identity::ephemeralForTesting().clientID(), identity.clientID());
}

TEST(KivoOwnedHostClientIdentityTest, KeychainRefusalsChangeNothing) {
  // Both copy cases end at the first lookup. The add case gets past it, because the store is
  // empty, generates a key and then meets a status that is neither success nor duplicate.
  const struct {
    const char* name;
    keychain::KeychainOperation operation;
    keychain::OSStatus status;
  } cases[] = {
      {"locked read", keychain::KeychainOperation::copy, keychain::errSecInteractionNotAllowed},
      {"refused add", keychain::KeychainOperation::add, keychain::errSecAuthFailed},
      {"damaged store", keychain::KeychainOperation::copy, keychain::errSecDecode},
  };
  for (const auto& c : cases) {
    keychain::InMemoryKeychain store;
    store.forceStatus(c.operation, c.status);
    EXPECT_EQ(outcomeOf([&] { (void)Identity::loadPersistent(store, std::string("app")); }), kUnavailable) << c.name;
    EXPECT_FALSE(store.storedData(itemFor("app")).has_value()) << c.name;
    // loadPersistent works with copy and add alone; an update or a removal could destroy an
    // identity that is only unreadable for the moment.
    EXPECT_EQ(store.calls(keychain::KeychainOperation::update), 0);
    EXPECT_EQ(store.calls(keychain::KeychainOperation::remove), 0);
  }
}

TEST(KivoOwnedHostClientIdentityTest, ADuplicateAddReadsAgainAndReturnsTheStoredKey) {
  keychain::InMemoryKeychain store;
  const Identity theirs = Identity::loadPersistent(store, std::string("app"));
  // Our lookup misses the item another process has just added; the add then finds it there.
  store.failNext(keychain::KeychainOperation::copy, keychain::errSecItemNotFound);
  // The forced miss makes this call generate a key of its own, the add reports the duplicate, and
  // the second lookup, no longer forced, finds the first key.
  const Identity ours = Identity::loadPersistent(store, std::string("app"));
  EXPECT_EQ(ours.clientID(), theirs.clientID());
  // One add stored the first key, the other was refused as a duplicate.
  EXPECT_EQ(store.calls(keychain::KeychainOperation::add), 2);
  // A duplicate whose second lookup finds nothing fails.
  keychain::InMemoryKeychain empty;
  // Nothing is stored here: the first lookup misses by itself, the add is made to claim a
  // duplicate, and the second lookup misses again.
  empty.failNext(keychain::KeychainOperation::add, keychain::errSecDuplicateItem);
  EXPECT_EQ(outcomeOf([&] { (void)Identity::loadPersistent(empty, std::string("app")); }), kUnavailable);
}

}  // namespace
}  // namespace kivo::transport
