// The encryption of a multipeer link. Each side sends a hello (an ephemeral X25519 key, a
// 32-byte nonce and its peer ID archive); both then derive, with HKDF-SHA256 over the shared
// secret, both nonces and both archives, one ChaCha20-Poly1305 key per direction. Every frame
// after the hello is sealed with its sequence number as associated data, so a changed byte, a
// replayed frame or a frame sent back to its sender fails to open; the caller closes the link
// on any failure. Neither end is authenticated: the pairing proof above this layer is.
//
//   LinkHandshake mine(archive);  send(mine.hello());
//   auto cipher = mine.complete(theirHello, LinkRole::dialer);   // nullopt: close the link
//   send(cipher->seal(plaintext));  auto opened = cipher->open(frame);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Platform/crypto/bytes.h"
#include "Platform/crypto/x25519.h"
#include "Platform/multipeer/peer_id.h"
#include "Support/base64/base64.h"

namespace platform::multipeer {

enum class LinkRole { dialer, listener };

inline constexpr std::size_t linkNonceSize = 32;

struct LinkHello {
  std::array<std::uint8_t, crypto::x25519KeySize> publicKey{};
  std::array<std::uint8_t, linkNonceSize> nonce{};
  support::Bytes peerArchive;

  support::Bytes encode() const;
  // Strict: exactly a key, a nonce and a peer ID archive the unarchiver accepts.
  static std::optional<LinkHello> decode(std::span<const std::uint8_t> bytes);
};

class LinkCipher {
 public:
  LinkCipher(crypto::SecretBytes sendKey, crypto::SecretBytes receiveKey);

  // The next outgoing frame body for `plaintext`.
  support::Bytes seal(std::span<const std::uint8_t> plaintext);
  // The plaintext of the next incoming frame body; nullopt when it fails to open, after
  // which every later frame fails too (the link is done).
  std::optional<support::Bytes> open(std::span<const std::uint8_t> body);

 private:
  crypto::SecretBytes sendKey_;
  crypto::SecretBytes receiveKey_;
  std::uint64_t sendSequence_ = 0;
  std::uint64_t receiveSequence_ = 0;
  bool broken_ = false;
};

class LinkHandshake {
 public:
  explicit LinkHandshake(support::Bytes ownArchive);

  const LinkHello& hello() const noexcept { return hello_; }
  // The cipher for this side of the link, or nullopt for a hello that does not decode or a
  // key with no usable shared secret.
  std::optional<LinkCipher> complete(std::span<const std::uint8_t> theirHello, LinkRole role,
                                     LinkHello* theirs = nullptr) const;

 private:
  crypto::X25519PrivateKey key_;
  LinkHello hello_;
};

}  // namespace platform::multipeer
