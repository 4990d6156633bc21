// The companion's Ed25519 pairing signing key, kept as its 32-byte raw form in one keychain
// item readable only while the device is unlocked. A missing or damaged item is replaced by a
// new key; an item that cannot be read now is left alone and yields nothing, so the
// companion's identity never changes because the keychain was briefly out of reach. A key
// that could not be stored is never handed out.
//
//   KeychainMCPairingSigningKeyStore store(pairingKeychainService, signingKeyKeychainAccount);
//   if (auto key = store.loadOrCreateSigningKey()) sign(*key);
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Platform/crypto/ed25519.h"
#include "Platform/keychain/keychain.h"

namespace kivo::transport {

class MCPairingSigningKeyStoring {
 public:
  virtual ~MCPairingSigningKeyStoring() = default;
  virtual std::optional<platform::crypto::Ed25519PrivateKey> loadOrCreateSigningKey() = 0;
};

class KeychainMCPairingSigningKeyStore : public MCPairingSigningKeyStoring {
 public:
  KeychainMCPairingSigningKeyStore(std::string service, std::string account, platform::keychain::Keychain& keychain);
  // On the process's keychain.
  KeychainMCPairingSigningKeyStore(std::string service, std::string account);

  const std::string& service() const noexcept { return key_.service; }
  const std::string& account() const noexcept { return key_.account; }

  // The stored key; a new stored one when the item is missing or does not hold 32 bytes;
  // nothing when the item cannot be read or a new key cannot be stored (both logged).
  std::optional<platform::crypto::Ed25519PrivateKey> loadOrCreateSigningKey() override;

 private:
  platform::keychain::Keychain& keychain_;
  const platform::keychain::ItemKey key_;
  std::mutex lock_;
};

}  // namespace kivo::transport
