// A peer as the peer-to-peer layers name it: a display name plus an identity of its own.
// Two peer IDs are equal only when they are copies of the same creation (or an unarchived copy
// of its archive); two peers made from the same display name are different peers. Copies are
// cheap and share the identity. The archive is versioned and deterministic: a stored peer ID
// archives to the same bytes after a restart, and the unarchiver takes nothing else.
//
//   MCPeerID a("Ada's Mac"), b("Ada's Mac");
//   a == a;  // true        a == b;  // false        a.displayName() == b.displayName();  // true
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Support/base64/base64.h"
#include "Support/error/domain_error.h"
#include "Support/result/basic_result.h"

namespace platform::multipeer {

class MCPeerID {
 public:
  // Display names longer than this many UTF-8 bytes cannot name a peer on the platform;
  // callers that take names from outside cut them first (see fittingDisplayName).
  static constexpr std::size_t maximumDisplayNameBytes = 63;

  static constexpr std::size_t tokenSize = 16;
  // The archive's own limit: magic, version, token, name length and name.
  static constexpr std::size_t maximumArchiveBytes = 4 + 1 + tokenSize + 1 + maximumDisplayNameBytes;
  // The error domain of archiving and unarchiving failures.
  static constexpr const char* errorDomain = "MCPeerIDArchive";

  explicit MCPeerID(std::string displayName);

  const std::string& displayName() const noexcept { return identity_->displayName; }
  // The identity shared by all copies: random, so unique across processes and restarts.
  std::uint64_t identity() const noexcept;
  const std::array<std::uint8_t, tokenSize>& token() const noexcept { return identity_->token; }

  // "KMPI", version 1, the 16-byte token, the name's length in one byte, the name (UTF-8).
  // Fails (code 1) for a display name of more than maximumDisplayNameBytes, or while the
  // test hook below is set (code 2).
  support::BasicResult<support::Bytes, support::DomainError> archive() const;
  // Exactly the bytes archive() makes: any other magic, version, length, an empty or
  // ill-formed name, or trailing bytes fail (code 3).
  static support::BasicResult<MCPeerID, support::DomainError> unarchive(std::span<const std::uint8_t> bytes);
  // Tests: while set, every archive() fails.
  static void failArchivingForTesting(bool fail) noexcept;

  friend bool operator==(const MCPeerID& a, const MCPeerID& b) noexcept {
    return a.identity_ == b.identity_ || a.identity_->token == b.identity_->token;
  }

 private:
  struct Identity {
    std::string displayName;
    std::array<std::uint8_t, tokenSize> token;
  };
  MCPeerID(std::string displayName, const std::array<std::uint8_t, tokenSize>& token);
  std::shared_ptr<const Identity> identity_;
};

// The longest prefix of `name` that fits maximumDisplayNameBytes without splitting a
// user-perceived character.
std::string fittingDisplayName(std::string_view name);

}  // namespace platform::multipeer

template <>
struct std::hash<platform::multipeer::MCPeerID> {
  std::size_t operator()(const platform::multipeer::MCPeerID& peer) const noexcept {
    return std::hash<std::uint64_t>{}(peer.identity());
  }
};
