/*
 * Looks for an archived peer ID in the persistent store, then in the defaults, and creates a new
 * one only when neither yields a peer. A usable copy found in one place is written to the other,
 * unless the persistent store has just failed to read. The keychain class supplies that
 * distinction by sorting keychain statuses into found, replaceable and out of reach.
 */
#include "KivoTransport/peer/peer_id_store.h"

#include "Platform/defaults/defaults_locations.h"
#include "Platform/keychain/file_keychain.h"

namespace kivo::transport {

namespace kc = platform::keychain;
using platform::multipeer::MCPeerID;

namespace {

// Missing bytes and bytes that do not unarchive give the same empty result, so the caller simply
// moves on to its next source.
std::optional<MCPeerID> unarchived(const std::optional<support::Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  auto peer = MCPeerID::unarchive(*bytes);
  if (!peer) return std::nullopt;
  return std::move(peer).value();
}

}  // namespace

KeychainMCPeerIDArchiveStore::KeychainMCPeerIDArchiveStore(std::string service, std::string account,
                                                           kc::Keychain& keychain)
    : keychain_(keychain), key_{std::move(service), std::move(account)} {}

KeychainMCPeerIDArchiveStore::KeychainMCPeerIDArchiveStore(std::string service, std::string account)
    : KeychainMCPeerIDArchiveStore(std::move(service), std::move(account), kc::defaultKeychain()) {}

MCPeerIDArchiveLoad KeychainMCPeerIDArchiveStore::load() {
  std::lock_guard guard(lock_);
  kc::CopyResult found = keychain_.copyItem(key_);
  if (found.status == kc::errSecSuccess) return {support::Bytes(found.data.begin(), found.data.end()), false};
  // A missing or damaged item may be replaced; anything else is an item out of reach now.
  const bool absent = found.status == kc::errSecItemNotFound || found.status == kc::errSecDecode;
  return {std::nullopt, !absent};
}

void KeychainMCPeerIDArchiveStore::save(const support::Bytes& archive) {
  std::lock_guard guard(lock_);
  const kc::OSStatus added = keychain_.addItem(key_, archive, kc::Accessibility::afterFirstUnlockThisDeviceOnly);
  // Only a duplicate leads to an update; any other failed add ends the save without a second
  // attempt.
  if (added == kc::errSecDuplicateItem) (void)keychain_.updateItem(key_, archive, std::nullopt);
}

void KeychainMCPeerIDArchiveStore::remove() {
  std::lock_guard guard(lock_);
  (void)keychain_.deleteItem(key_);
}

MCPeerIDStore::MCPeerIDStore(platform::defaults::UserDefaults& defaults, std::string storageKey,
                             std::shared_ptr<MCPeerIDArchiveStoring> persistentStore)
    : defaults_(defaults), storageKey_(std::move(storageKey)), persistentStore_(std::move(persistentStore)) {}

std::shared_ptr<MCPeerIDStore> MCPeerIDStore::makeDefault() {
  return std::make_shared<MCPeerIDStore>(
      platform::defaults::standardUserDefaults(), peerIDDefaultsKey,
      std::make_shared<KeychainMCPeerIDArchiveStore>(pairingKeychainService, peerIDKeychainAccount));
}

MCPeerID MCPeerIDStore::loadOrCreatePeerID(std::string_view displayName) {
  // Stays false without a persistent store, which also keeps the save calls below from
  // dereferencing null.
  bool keychainWritable = persistentStore_ != nullptr;
  if (persistentStore_) {
    MCPeerIDArchiveLoad stored = persistentStore_->load();
    if (auto peer = unarchived(stored.data)) {
      (void)defaults_.set(storageKey_, platform::defaults::DefaultsValue(std::move(*stored.data)));
      return std::move(*peer);
    }
    // An item that could not be read may still hold the real peer ID: leave it alone.
    keychainWritable = !stored.readFailed;
  }

  const std::optional<support::Bytes> copy = defaults_.data(storageKey_);
  if (auto peer = unarchived(copy)) {
    // Saves the bytes as they were read instead of archiving the peer again, so both places hold
    // identical archives.
    if (keychainWritable) persistentStore_->save(*copy);
    return std::move(*peer);
  }

  MCPeerID created{std::string(displayName)};
  auto archive = created.archive();
  // Nothing has been stored at this point, so this peer ID lasts only as long as the caller keeps
  // it.
  if (!archive) return created;
  (void)defaults_.set(storageKey_, platform::defaults::DefaultsValue(archive.value()));
  // After a failed read the new peer ID goes to the defaults alone, and the keychain's own one
  // wins again once it is readable.
  if (keychainWritable) persistentStore_->save(archive.value());
  return created;
}

}  // namespace kivo::transport
