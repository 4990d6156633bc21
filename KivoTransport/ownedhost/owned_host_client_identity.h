// The device's long-term Ed25519 identity toward owned hosts: kept as one device-only keychain
// item per program (its bundle identifier), created on first use and never changed afterwards,
// or made in memory for tests. It signs the read's authentication and the enrollment document
// that the caller hands to the host by its own means. The private key never leaves this value.
//
//   auto identity = KivoOwnedHostClientIdentity::loadPersistent();  // identityUnavailable
//   deliverToHost(identity.publicEnrollmentData());
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/crypto/bytes.h"
#include "Platform/crypto/ed25519.h"
#include "Platform/keychain/keychain.h"
#include "Support/base64/base64.h"

namespace kivo::transport {

class KivoOwnedHostClientIdentity {
 public:
  static constexpr std::string_view keychainService = "com.velmora.kivotransport.owned-host-client";
  // The account of a program that has no bundle identifier.
  static constexpr std::string_view defaultAccount = "owned-host-client";
  static constexpr std::string_view keychainDescription = "Device-only Keychain identity";
  static constexpr std::string_view ephemeralDescription = "Ephemeral test identity";

  // The identity of this program on the process's keychain, under the main bundle's identifier.
  static KivoOwnedHostClientIdentity loadPersistent();
  // The same on `keychain`, under `bundleIdentifier` (nothing: the default account). A stored
  // value that is not a 32-byte key, a read or an add the keychain refuses: identityUnavailable,
  // and the item is left as it was. A racing first add is settled by reading the stored key.
  static KivoOwnedHostClientIdentity loadPersistent(platform::keychain::Keychain& keychain,
                                                    const std::optional<std::string>& bundleIdentifier);
  // A fresh random identity that is never stored.
  static KivoOwnedHostClientIdentity ephemeralForTesting();

  // The 32 raw bytes of the public key.
  support::Bytes publicKey() const;
  // SHA-256 of the identity label, one zero byte and the public key: 64 lower-case hex digits.
  std::string clientID() const;
  // SHA-256 of the public key alone, for people to compare: 64 lower-case hex digits.
  std::string fingerprint() const;
  const std::string& storageDescription() const noexcept { return storageDescription_; }

  // The signed enrollment document (sorted keys, "/" unescaped), with a fresh nonce every call.
  std::string publicEnrollmentData() const;

  // The 64-byte Ed25519 signature of exactly `message`. For the read client.
  support::Bytes sign(platform::crypto::ByteView message) const;

 private:
  KivoOwnedHostClientIdentity(platform::crypto::Ed25519PrivateKey privateKey, std::string storageDescription)
      : privateKey_(std::move(privateKey)), storageDescription_(std::move(storageDescription)) {}

  platform::crypto::Ed25519PrivateKey privateKey_;
  std::string storageDescription_;
};

}  // namespace kivo::transport
