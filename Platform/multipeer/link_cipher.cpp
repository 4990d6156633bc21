/*
 * Sets up and runs an encrypted link between two peers. Each side builds a hello from a fresh
 * X25519 public key, a random nonce and its peer archive, and the handshake turns the other side's
 * hello into a shared secret and then, through HKDF, into one key per direction. The resulting
 * cipher seals and opens messages with ChaCha-Poly, counting each direction separately, so
 * messages must be opened in the order they were sealed.
 */
#include "Platform/multipeer/link_cipher.h"

#include <algorithm>
#include <cstring>

#include "Platform/crypto/chacha_poly.h"
#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/hkdf_sha256.h"
#include "Platform/crypto/secure_random.h"

namespace platform::multipeer {

namespace {

// Part of the key derivation input, so both ends need identical text to arrive at the same keys.
constexpr std::string_view derivationLabel = "korvane multipeer link 1";

// Big-endian: the lowest byte is written last, so 258 becomes 0,0,0,0,0,0,1,2.
std::array<std::uint8_t, 8> sequenceBytes(std::uint64_t sequence) {
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 7; i >= 0; --i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sequence & 0xFF);
    sequence >>= 8;
  }
  return bytes;
}

// The two-byte big-endian length keeps adjacent variable-size fields from running together; 300
// bytes are prefixed with 1, 44. Sizes must stay below 65536 to fit.
void appendWithLength(crypto::SecretBytes& out, std::span<const std::uint8_t> bytes) {
  out.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(bytes.size() & 0xFF));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

support::Bytes LinkHello::encode() const {
  support::Bytes bytes;
  bytes.reserve(publicKey.size() + nonce.size() + peerArchive.size());
  bytes.insert(bytes.end(), publicKey.begin(), publicKey.end());
  bytes.insert(bytes.end(), nonce.begin(), nonce.end());
  bytes.insert(bytes.end(), peerArchive.begin(), peerArchive.end());
  return bytes;
}

std::optional<LinkHello> LinkHello::decode(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t fixed = crypto::x25519KeySize + linkNonceSize;
  // The archive has no length field and takes whatever follows the fixed part, so a hello with an
  // empty archive is rejected here too.
  if (bytes.size() <= fixed || bytes.size() > fixed + MCPeerID::maximumArchiveBytes) return std::nullopt;
  LinkHello hello;
  std::memcpy(hello.publicKey.data(), bytes.data(), hello.publicKey.size());
  std::memcpy(hello.nonce.data(), bytes.data() + hello.publicKey.size(), hello.nonce.size());
  hello.peerArchive.assign(bytes.begin() + fixed, bytes.end());
  if (!MCPeerID::unarchive(hello.peerArchive).ok()) return std::nullopt;
  return hello;
}

LinkCipher::LinkCipher(crypto::SecretBytes sendKey, crypto::SecretBytes receiveKey)
    : sendKey_(std::move(sendKey)), receiveKey_(std::move(receiveKey)) {}

support::Bytes LinkCipher::seal(std::span<const std::uint8_t> plaintext) {
  const auto sequence = sequenceBytes(sendSequence_++);
  return crypto::chachaPolySeal(sendKey_, plaintext, sequence);
}

std::optional<support::Bytes> LinkCipher::open(std::span<const std::uint8_t> body) {
  // One failed open ends receiving for good, while seal does not check this flag.
  if (broken_) return std::nullopt;
  const auto sequence = sequenceBytes(receiveSequence_);
  try {
    support::Bytes plaintext = crypto::chachaPolyOpen(receiveKey_, body, sequence);
    // Advances only after a successful open, keeping the count level with the peer's
    // sendSequence_.
    ++receiveSequence_;
    return plaintext;
  } catch (const crypto::CryptoError&) {
    broken_ = true;
    return std::nullopt;
  }
}

LinkHandshake::LinkHandshake(support::Bytes ownArchive) : key_(crypto::X25519PrivateKey::generate()) {
  const support::Bytes publicKey = key_.publicKey().rawRepresentation();
  std::copy(publicKey.begin(), publicKey.end(), hello_.publicKey.begin());
  crypto::fillRandom(hello_.nonce);
  hello_.peerArchive = std::move(ownArchive);
}

std::optional<LinkCipher> LinkHandshake::complete(std::span<const std::uint8_t> theirHello, LinkRole role,
                                                  LinkHello* theirs) const {
  std::optional<LinkHello> other = LinkHello::decode(theirHello);
  if (!other) return std::nullopt;
  crypto::SecretBytes shared;
  try {
    shared = key_.sharedSecret(crypto::X25519PublicKey::fromRawRepresentation(other->publicKey));
  } catch (const crypto::CryptoError&) {
    return std::nullopt;
  }
  // Ordering by role rather than by own and other gives both ends the same salt and info, hence
  // the same keys.
  const LinkHello& dialer = role == LinkRole::dialer ? hello_ : *other;
  const LinkHello& listener = role == LinkRole::dialer ? *other : hello_;
  crypto::SecretBytes salt;
  salt.insert(salt.end(), dialer.nonce.begin(), dialer.nonce.end());
  salt.insert(salt.end(), listener.nonce.begin(), listener.nonce.end());
  crypto::SecretBytes info(derivationLabel.begin(), derivationLabel.end());
  appendWithLength(info, dialer.peerArchive);
  appendWithLength(info, listener.peerArchive);
  appendWithLength(info, dialer.publicKey);
  appendWithLength(info, listener.publicKey);
  const crypto::SecretBytes keys = crypto::hkdfSha256(shared, salt, info, 2 * crypto::chachaPolyKeySize);
  crypto::SecretBytes dialerToListener(keys.begin(), keys.begin() + crypto::chachaPolyKeySize);
  crypto::SecretBytes listenerToDialer(keys.begin() + crypto::chachaPolyKeySize, keys.end());
  // Written only once derivation has succeeded, so a rejected hello leaves the caller's object
  // untouched.
  if (theirs != nullptr) *theirs = *other;
  // The first argument is the send key, so the listener gets the same pair swapped.
  if (role == LinkRole::dialer) return LinkCipher(std::move(dialerToListener), std::move(listenerToDialer));
  return LinkCipher(std::move(listenerToDialer), std::move(dialerToListener));
}

}  // namespace platform::multipeer
