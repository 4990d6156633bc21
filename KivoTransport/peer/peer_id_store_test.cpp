/*
 * Runs the peer ID store over scratch defaults and an in-memory keychain to pin down which copy
 * wins, which one gets rewritten and when the keychain item must stay as it is. The checks compare
 * whole archives in both places and look at the keychain's contents directly, not through the
 * store under test. Forced statuses and call counts cover the failures and show which writes were
 * attempted.
 */
#include "KivoTransport/peer/peer_id_store.h"

#include <gtest/gtest.h>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/keychain/in_memory_keychain.h"

namespace kivo::transport {
namespace {

namespace kc = platform::keychain;
using platform::multipeer::MCPeerID;

const kc::ItemKey peerItem{pairingKeychainService, peerIDKeychainAccount};

// Takes the archive without checking for failure, so it suits only peers that can be archived.
support::Bytes archiveOf(const MCPeerID& peer) { return peer.archive().value(); }

// Reads the fake's contents without going through copyItem, so it still works while a test forces
// copy to fail.
std::optional<support::Bytes> stored(const kc::InMemoryKeychain& keychain) {
  auto data = keychain.storedData(peerItem);
  if (!data) return std::nullopt;
  return support::Bytes(data->begin(), data->end());
}

// A store over scratch defaults and an in-memory keychain.
class PeerIDStoreTest : public ::testing::Test {
 protected:
  platform::fs::testing::ScratchDir scratch;
  platform::defaults::UserDefaults defaults{scratch / "defaults.json"};
  kc::InMemoryKeychain keychain;
  std::shared_ptr<KeychainMCPeerIDArchiveStore> item =
      std::make_shared<KeychainMCPeerIDArchiveStore>(pairingKeychainService, peerIDKeychainAccount, keychain);
  // Declared last because it is built from the defaults and the item above; members are destroyed
  // in reverse order, so it also goes before them.
  MCPeerIDStore store{defaults, peerIDDefaultsKey, item};

  std::optional<support::Bytes> defaultsCopy() const { return defaults.data(peerIDDefaultsKey); }
};

TEST_F(PeerIDStoreTest, FirstLaunchLeavesTheSameArchiveInBothPlaces) {
  const MCPeerID peer = store.loadOrCreatePeerID("Ada's iPhone");
  EXPECT_EQ(peer.displayName(), "Ada's iPhone");
  EXPECT_EQ(defaultsCopy(), archiveOf(peer));
  EXPECT_EQ(stored(keychain), archiveOf(peer));
}

TEST_F(PeerIDStoreTest, LaterCallsYieldTheFirstPeerWithItsOwnName) {
  const MCPeerID first = store.loadOrCreatePeerID("First");
  const MCPeerID second = store.loadOrCreatePeerID("Second");
  EXPECT_EQ(second, first);
  // The archive carries the display name, so the name passed to the second call has no effect.
  EXPECT_EQ(second.displayName(), "First");
}

TEST_F(PeerIDStoreTest, EachCopyRestoresTheOtherAndTheKeychainWins) {
  const MCPeerID keychainPeer("Keychain");
  const MCPeerID defaultsPeer("Defaults");
  struct Row {
    const char* what;
    std::optional<MCPeerID> inKeychain;
    std::optional<MCPeerID> inDefaults;
    MCPeerID expected;
  };
  const std::vector<Row> rows = {
      {"only the defaults copy", std::nullopt, defaultsPeer, defaultsPeer},
      {"only the keychain item", keychainPeer, std::nullopt, keychainPeer},
      {"both, differing", keychainPeer, defaultsPeer, keychainPeer},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both places are emptied first, so no row can pass on copies left behind by the row before.
    item->remove();
    (void)defaults.remove(peerIDDefaultsKey);
    if (row.inKeychain) {
      ASSERT_EQ(
          keychain.addItem(peerItem, archiveOf(*row.inKeychain), kc::Accessibility::afterFirstUnlockThisDeviceOnly), 0);
    }
    if (row.inDefaults) {
      ASSERT_TRUE(defaults.set(peerIDDefaultsKey, platform::defaults::DefaultsValue(archiveOf(*row.inDefaults))));
    }
    // The name New would appear only if neither copy had been used, which no row expects.
    const MCPeerID peer = store.loadOrCreatePeerID("New");
    EXPECT_EQ(peer, row.expected);
    // In the last row this means the differing defaults copy was overwritten with the keychain's
    // archive.
    EXPECT_EQ(defaultsCopy(), archiveOf(row.expected));
    EXPECT_EQ(stored(keychain), archiveOf(row.expected));
  }
}

TEST_F(PeerIDStoreTest, CopiesThatDoNotUnarchiveArePassedOver) {
  // The junk is read with a success status and fails only when unarchived, so readFailed stays
  // false and the item may be replaced.
  ASSERT_EQ(
      keychain.addItem(peerItem, support::Bytes::fromString("junk"), kc::Accessibility::afterFirstUnlockThisDeviceOnly),
      0);
  const MCPeerID defaultsPeer("Defaults");
  ASSERT_TRUE(defaults.set(peerIDDefaultsKey, platform::defaults::DefaultsValue(archiveOf(defaultsPeer))));
  EXPECT_EQ(store.loadOrCreatePeerID("New"), defaultsPeer);
  EXPECT_EQ(stored(keychain), archiveOf(defaultsPeer));  // the damaged item was updated in place

  // A text value is stored where an archive is expected; with the keychain item removed too,
  // neither source yields a peer and a new one is made.
  ASSERT_TRUE(defaults.set(peerIDDefaultsKey, platform::defaults::DefaultsValue(std::string("text"))));
  item->remove();
  const MCPeerID created = store.loadOrCreatePeerID("New");
  EXPECT_NE(created, defaultsPeer);
  EXPECT_EQ(created.displayName(), "New");
}

TEST_F(PeerIDStoreTest, AnUnreadableKeychainYieldsAPeerButKeepsItsItem) {
  const MCPeerID original("Original");
  ASSERT_EQ(keychain.addItem(peerItem, archiveOf(original), kc::Accessibility::afterFirstUnlockThisDeviceOnly), 0);
  // This status is neither a missing nor a damaged item, so load reports readFailed. It stays in
  // force for both calls below until it is cleared.
  keychain.forceStatus(kc::KeychainOperation::copy, kc::errSecInteractionNotAllowed);

  const MCPeerID meanwhile = store.loadOrCreatePeerID("Meanwhile");
  EXPECT_NE(meanwhile, original);
  EXPECT_EQ(stored(keychain), archiveOf(original));
  EXPECT_EQ(keychain.calls(kc::KeychainOperation::add), 1);  // only the set-up's
  // The add count alone would not show an overwrite, since an existing item is changed through
  // update.
  EXPECT_EQ(keychain.calls(kc::KeychainOperation::update), 0);
  EXPECT_EQ(store.loadOrCreatePeerID("Again"), meanwhile);  // from the defaults copy, still unsaved

  keychain.clearForcedStatus(kc::KeychainOperation::copy);
  // Once readable, the keychain's peer replaces the temporary one, which until now was held in the
  // defaults.
  EXPECT_EQ(store.loadOrCreatePeerID("Later"), original);
  EXPECT_EQ(defaultsCopy(), archiveOf(original));
}

TEST_F(PeerIDStoreTest, UnarchivablePeerIsYieldedUnsaved) {
  // The switch belongs to the class and not to one peer, so it is turned off again right after the
  // call it is meant for.
  MCPeerID::failArchivingForTesting(true);
  const MCPeerID a = store.loadOrCreatePeerID("Phone");
  MCPeerID::failArchivingForTesting(false);
  EXPECT_EQ(a.displayName(), "Phone");
  EXPECT_FALSE(defaultsCopy());
  EXPECT_FALSE(stored(keychain));
}

TEST_F(PeerIDStoreTest, WithoutAPersistentStoreTheDefaultsAloneKeepThePeer) {
  // A null store skips both the keychain read and the saves, so the second call can find the peer
  // only in the defaults.
  MCPeerIDStore defaultsOnly(defaults, peerIDDefaultsKey, nullptr);
  const MCPeerID peer = defaultsOnly.loadOrCreatePeerID("Phone");
  EXPECT_EQ(defaultsOnly.loadOrCreatePeerID("Other"), peer);
  EXPECT_FALSE(stored(keychain));
}

TEST(KeychainMCPeerIDArchiveStore, SavesAddingOrUpdatingAndDropsOtherFailures) {
  kc::InMemoryKeychain keychain;
  KeychainMCPeerIDArchiveStore store("service", "account", keychain);
  EXPECT_EQ(store.load().data, std::nullopt);
  EXPECT_FALSE(store.load().readFailed);
  store.save(support::Bytes::fromString("one"));
  // The second save meets the item added by the first, so its add reports a duplicate and one
  // update follows.
  store.save(support::Bytes::fromString("two"));
  EXPECT_EQ(store.load().data, support::Bytes::fromString("two"));
  EXPECT_EQ(keychain.calls(kc::KeychainOperation::update), 1);

  // An I/O error is not a duplicate, so save gives up without updating. The item is removed first,
  // so an empty load shows that "three" was not stored.
  keychain.failNext(kc::KeychainOperation::add, kc::errSecIO);
  store.remove();
  store.save(support::Bytes::fromString("three"));
  EXPECT_EQ(store.load().data, std::nullopt);

  keychain.failNext(kc::KeychainOperation::copy, kc::errSecInteractionNotAllowed);
  EXPECT_TRUE(store.load().readFailed);
  // A decode error counts as a damaged item that may be replaced, unlike the locked status just
  // above.
  keychain.failNext(kc::KeychainOperation::copy, kc::errSecDecode);
  EXPECT_FALSE(store.load().readFailed);
}

}  // namespace
}  // namespace kivo::transport
