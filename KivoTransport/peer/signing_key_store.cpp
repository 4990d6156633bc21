#include "KivoTransport/peer/signing_key_store.h"

#include <exception>

#include "KivoTransport/peer/pairing_log.h"
#include "Platform/keychain/file_keychain.h"

namespace kivo::transport {

namespace kc = platform::keychain;
using platform::crypto::Ed25519PrivateKey;

namespace {

std::optional<Ed25519PrivateKey> keyFrom(const kc::CopyResult& found) {
  if (found.status != kc::errSecSuccess || found.data.size() != platform::crypto::ed25519KeySize) return std::nullopt;
  try {
    return Ed25519PrivateKey::fromRawRepresentation(found.data);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

KeychainMCPairingSigningKeyStore::KeychainMCPairingSigningKeyStore(std::string service, std::string account,
                                                                   kc::Keychain& keychain)
    : keychain_(keychain), key_{std::move(service), std::move(account)} {}

KeychainMCPairingSigningKeyStore::KeychainMCPairingSigningKeyStore(std::string service, std::string account)
    : KeychainMCPairingSigningKeyStore(std::move(service), std::move(account), kc::defaultKeychain()) {}

std::optional<Ed25519PrivateKey> KeychainMCPairingSigningKeyStore::loadOrCreateSigningKey() {
  std::lock_guard guard(lock_);
  const kc::CopyResult found = keychain_.copyItem(key_);
  if (auto key = keyFrom(found)) return key;
  // Only an item that is absent or holds no key is replaced: one that cannot be read now
  // (a locked device among others) is still this companion's identity.
  const bool replaceable =
      found.status == kc::errSecSuccess || found.status == kc::errSecItemNotFound || found.status == kc::errSecDecode;
  if (!replaceable) {
    pairingLog().log(platform::log::LogLevel::error,
                     "The pairing signing key could not be read from Keychain (OSStatus %{public}d).", {found.status});
    return std::nullopt;
  }

  (void)keychain_.deleteItem(key_);
  std::optional<Ed25519PrivateKey> created;
  try {
    created = Ed25519PrivateKey::generate();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const kc::OSStatus added =
      keychain_.addItem(key_, created->rawRepresentation(), kc::Accessibility::whenUnlockedThisDeviceOnly);
  if (added == kc::errSecSuccess) return created;

  pairingLog().log(platform::log::LogLevel::error,
                   "The pairing signing key could not be saved to Keychain (OSStatus %{public}d).", {added});
  // Another process may have stored its key meanwhile; a key that failed to be stored is never used.
  return keyFrom(keychain_.copyItem(key_));
}

}  // namespace kivo::transport
