/*
 * Finds or creates the Ed25519 key that stands for this program and derives from it what a host
 * gets to see. loadPersistent looks the item up, generates and adds a key when there is none, and
 * looks again after a duplicate, so it returns a key only once the keychain holds it. The
 * identifier, the fingerprint, the enrollment document and the signatures then come from the key
 * in memory, without another keychain access.
 */
#include "KivoTransport/ownedhost/owned_host_client_identity.h"

#include "KivoProtocol/ownedhost/owned_host_labels.h"
#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "KivoProtocol/ownedhost/owned_read_messages.h"
#include "KivoProtocol/remote/remote_crypto.h"
#include "Platform/appgroup/bundle.h"
#include "Platform/crypto/sha256.h"
#include "Platform/keychain/file_keychain.h"
#include "Support/hex/hex.h"
#include "Support/hex/sha256_hex.h"

namespace kivo::transport {

namespace {

namespace keychain = platform::keychain;
using platform::crypto::Ed25519PrivateKey;

[[noreturn]] void unavailable() { throw KivoOwnedHostReadError(KivoOwnedHostReadError::identityUnavailable); }

// The stored key, nothing when there is no item; any other answer is a failure.
std::optional<Ed25519PrivateKey> lookUp(keychain::Keychain& store, const keychain::ItemKey& key) {
  const keychain::CopyResult found = store.copyItem(key);
  if (found.status == keychain::errSecItemNotFound) return std::nullopt;
  // Not found is the one status that leads to a new key. A locked or damaged keychain must not
  // pass for an empty one, or the caller would go on to create a second identity.
  if (found.status != keychain::errSecSuccess || found.data.size() != platform::crypto::ed25519KeySize) unavailable();
  try {
    return Ed25519PrivateKey::fromRawRepresentation(found.data);
  } catch (const std::exception&) {
    // Turns a key parser's exception into the same error as a refused read, so callers have one
    // case to handle.
    unavailable();
  }
}

}  // namespace

KivoOwnedHostClientIdentity KivoOwnedHostClientIdentity::loadPersistent() {
  const auto& bundle = platform::appgroup::mainBundle();
  return loadPersistent(keychain::defaultKeychain(), bundle ? bundle->bundleIdentifier() : std::nullopt);
}

KivoOwnedHostClientIdentity KivoOwnedHostClientIdentity::loadPersistent(
    keychain::Keychain& store, const std::optional<std::string>& bundleIdentifier) {
  const keychain::ItemKey key{std::string(keychainService), bundleIdentifier.value_or(std::string(defaultAccount))};
  if (auto stored = lookUp(store, key)) return {std::move(*stored), std::string(keychainDescription)};

  Ed25519PrivateKey fresh = Ed25519PrivateKey::generate();
  const keychain::OSStatus added =
      store.addItem(key, fresh.rawRepresentation(), keychain::Accessibility::afterFirstUnlockThisDeviceOnly);
  if (added == keychain::errSecSuccess) return {std::move(fresh), std::string(keychainDescription)};
  if (added != keychain::errSecDuplicateItem) unavailable();
  // Someone added the item since the lookup: theirs wins, ours is dropped.
  if (auto stored = lookUp(store, key)) return {std::move(*stored), std::string(keychainDescription)};
  // The item was reported as a duplicate and then was not there. One retry is the limit; a loop
  // could go on for as long as others add and remove it.
  unavailable();
}

KivoOwnedHostClientIdentity KivoOwnedHostClientIdentity::ephemeralForTesting() {
  return {Ed25519PrivateKey::generate(), std::string(ephemeralDescription)};
}

support::Bytes KivoOwnedHostClientIdentity::publicKey() const { return privateKey_.publicKey().rawRepresentation(); }

std::string KivoOwnedHostClientIdentity::clientID() const {
  support::Bytes input(ownedClientIdentityLabel.begin(), ownedClientIdentityLabel.end());
  // The zero byte ends the label inside the hash input. Leaving it out would change the identifier
  // of every existing key.
  input.push_back(0);
  const support::Bytes key = publicKey();
  input.insert(input.end(), key.begin(), key.end());
  return support::hex::sha256Hex(input);
}

std::string KivoOwnedHostClientIdentity::fingerprint() const { return support::hex::sha256Hex(publicKey()); }

std::string KivoOwnedHostClientIdentity::publicEnrollmentData() const {
  const support::Bytes nonce = RemoteCrypto::randomNonce();
  // The same identifier, key and nonce go into the document and the signed transcript. A second
  // nonce for either would make the signature fail to verify.
  const std::string id = clientID();
  const support::Bytes key = publicKey();
  OwnedReadEnrollment enrollment;
  enrollment.clientID = id;
  enrollment.identityPublicKey = support::base64Encode(key);
  enrollment.nonce = support::base64Encode(nonce);
  enrollment.signature = support::base64Encode(sign(enrollmentTranscript(id, key, nonce)));
  return encodeOwnedReadEnrollment(enrollment);
}

support::Bytes KivoOwnedHostClientIdentity::sign(platform::crypto::ByteView message) const {
  return privateKey_.sign(message);
}

}  // namespace kivo::transport
