// The identity of a paired device: a stable identifier derived from its pairing signing key
// and its peer ID, and the archived identifier of that peer ID, by which the transport also
// keys its peers. Plain value: equality and hashing over both fields. A decoded identity is
// not checked; hasValidFormat says whether both fields are 64 lower-case hexadecimal digits.
//
//   auto identity = KivoPeerIdentity::make(provenPublicKey, invitingPeer);   // or nothing
//   identity->shortFingerprint();   // "0A1B-2C3D-4E5F"
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/crypto/bytes.h"
#include "Platform/crypto/sha256.h"
#include "Platform/multipeer/peer_id.h"

namespace kivo::transport {

struct KivoPeerIdentity {
  std::string stableIdentifier;  // SHA-256 over the identity label, the raw key and peerIdentifier
  std::string peerIdentifier;    // archivedPeerIdentifier of the device's peer ID

  // The identity of a device whose key has just proved possession; nothing when the key is not
  // 32 bytes or the peer ID cannot be archived. Verifies nothing itself.
  static std::optional<KivoPeerIdentity> make(platform::crypto::ByteView verifiedSigningPublicKey,
                                              const platform::multipeer::MCPeerID& peerID);

  // Lower-case hexadecimal SHA-256 of the peer ID's archive; nothing when it cannot be archived.
  static std::optional<std::string> archivedPeerIdentifier(const platform::multipeer::MCPeerID& peerID);

  // One "%02x" text per digest byte, in order.
  static std::vector<std::string> hexByteStrings(const platform::crypto::Sha256Digest& digest);

  // The first 12 characters of stableIdentifier, upper-cased, in groups of four joined by "-".
  std::string shortFingerprint() const;
  bool hasValidFormat() const;

  friend bool operator==(const KivoPeerIdentity&, const KivoPeerIdentity&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoPeerIdentity, (), (stableIdentifier, peerIdentifier))

// {"stableIdentifier": ..., "peerIdentifier": ...}. Decoding requires both as texts, ignores
// other members and throws support::json::DecodingError.
std::string encodeKivoPeerIdentity(const KivoPeerIdentity& identity);
KivoPeerIdentity decodeKivoPeerIdentity(std::string_view json);

}  // namespace kivo::transport

template <>
struct std::hash<kivo::transport::KivoPeerIdentity> {
  std::size_t operator()(const kivo::transport::KivoPeerIdentity& identity) const noexcept {
    const std::size_t first = std::hash<std::string>{}(identity.stableIdentifier);
    return first ^
           (std::hash<std::string>{}(identity.peerIdentifier) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
  }
};
