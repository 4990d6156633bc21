// The companion's own peer ID, the same across runs and launches: its archive is kept in the
// keychain and, as a copy, in the process's standard defaults. The keychain copy wins; a copy
// that only the defaults hold moves into the keychain; a stored peer ID keeps the display
// name it was made with. A keychain that cannot be read (as opposed to one without the item)
// is never written, so a stored peer ID is not replaced while it is out of reach.
//
//   auto store = MCPeerIDStore::makeDefault();
//   MCPeerID me = store->loadOrCreatePeerID("Ada's iPhone");
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/defaults/user_defaults.h"
#include "Platform/keychain/keychain.h"
#include "Platform/multipeer/peer_id.h"
#include "Support/base64/base64.h"

namespace kivo::transport {

// The keychain service of both pairing items, and each item's account.
inline constexpr const char* pairingKeychainService = "com.velmora.kivotransport.pairing";
inline constexpr const char* peerIDKeychainAccount = "kivohub-peer-id-v1";
inline constexpr const char* signingKeyKeychainAccount = "kivohub-signing-key-v1";
// The standard-defaults key of the peer ID archive's copy.
inline constexpr const char* peerIDDefaultsKey = "com.velmora.kivotransport.client-peer-id.v1";

// What a load found: the stored bytes, or none; `readFailed` when the store holds something
// it could not read now (a locked keychain, an unreadable item store), not when it is empty.
struct MCPeerIDArchiveLoad {
  std::optional<support::Bytes> data;
  bool readFailed = false;
};

class MCPeerIDArchiveStoring {
 public:
  virtual ~MCPeerIDArchiveStoring() = default;
  virtual MCPeerIDArchiveLoad load() = 0;
  // Failures are dropped: the defaults copy still holds the archive.
  virtual void save(const support::Bytes& archive) = 0;
  virtual void remove() = 0;
};

// One generic-password item (device-only, readable after the first unlock); each operation
// runs whole under the store's lock.
class KeychainMCPeerIDArchiveStore : public MCPeerIDArchiveStoring {
 public:
  KeychainMCPeerIDArchiveStore(std::string service, std::string account, platform::keychain::Keychain& keychain);
  // On the process's keychain.
  KeychainMCPeerIDArchiveStore(std::string service, std::string account);

  const std::string& service() const noexcept { return key_.service; }
  const std::string& account() const noexcept { return key_.account; }

  // Data on success; nothing for a missing or damaged item; nothing with `readFailed` for any
  // other status.
  MCPeerIDArchiveLoad load() override;
  // Adds the item, or updates it when one exists.
  void save(const support::Bytes& archive) override;
  void remove() override;

 private:
  platform::keychain::Keychain& keychain_;
  const platform::keychain::ItemKey key_;
  std::mutex lock_;
};

class MCPeerIDStore {
 public:
  MCPeerIDStore(platform::defaults::UserDefaults& defaults, std::string storageKey,
                std::shared_ptr<MCPeerIDArchiveStoring> persistentStore);
  // The standard defaults under peerIDDefaultsKey and the keychain item of the pairing service.
  static std::shared_ptr<MCPeerIDStore> makeDefault();

  // The stored peer ID, or a new one named `displayName`, stored in both places. Never fails:
  // a new peer ID that cannot be archived is yielded unsaved. Not thread-safe: its owner calls
  // it from one thread at a time.
  platform::multipeer::MCPeerID loadOrCreatePeerID(std::string_view displayName);

 private:
  platform::defaults::UserDefaults& defaults_;
  const std::string storageKey_;
  const std::shared_ptr<MCPeerIDArchiveStoring> persistentStore_;
};

}  // namespace kivo::transport
