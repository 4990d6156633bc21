// The pinned description of one owned host that a reader may contact: the loopback route (the
// exact address "127.0.0.1" and a port of 1024 or more), the host's identifier, the workspace it
// serves and its Ed25519 identity key. A profile exists only in validated form.
//
//   auto profile = KivoOwnedHostReadProfile::fromData(inviteBytes);  // throws on any fault
//   show(profile.fingerprint());
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/crypto/bytes.h"
#include "Support/base64/base64.h"

namespace support::json {
class Node;
}

namespace kivo {

class KivoOwnedHostReadProfile {
 public:
  static constexpr std::string_view contractIdentifier = "korvane.owned-host.read-invite";
  static constexpr std::int64_t supportedSchemaVersion = 1;
  static constexpr std::string_view loopbackHost = "127.0.0.1";
  static constexpr std::uint16_t lowestPort = 1024;

  // Decodes one JSON document with default settings. Unknown keys and a malformed identity key:
  // KivoOwnedHostReadError::invalidMessage; a broken profile rule: invalidProfile (the rules are
  // checked before the key); missing keys, nulls and wrong types: the JSON decoder's error.
  static KivoOwnedHostReadProfile fromData(std::string_view bytes);
  // The same, for a profile embedded in a larger document.
  static KivoOwnedHostReadProfile decode(const support::json::Node& object);

  // The seven keys in field order, values as they are.
  std::string encode() const;

  const std::string& contractID() const noexcept { return contractID_; }
  std::int64_t schemaVersion() const noexcept { return schemaVersion_; }
  const std::string& host() const noexcept { return host_; }
  std::uint16_t port() const noexcept { return port_; }
  const std::string& hostID() const noexcept { return hostID_; }
  const std::string& identityPublicKey() const noexcept { return identityPublicKey_; }
  const std::string& workspaceID() const noexcept { return workspaceID_; }

  // 64 lower-case hexadecimal digits of SHA-256 over the 32 key bytes; "Unavailable" when the
  // key text is not canonical (never for a decoded profile).
  std::string fingerprint() const;

  friend bool operator==(const KivoOwnedHostReadProfile&, const KivoOwnedHostReadProfile&) = default;

 private:
  KivoOwnedHostReadProfile() = default;

  std::string contractID_;
  std::int64_t schemaVersion_ = 0;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string hostID_;
  std::string identityPublicKey_;
  std::string workspaceID_;
};

// The identifier rule of profiles, messages and reports: 1 to 256 ASCII characters, the first a
// letter or digit, the rest letters, digits, ".", "_", ":" or "-".
bool matchesOwnedHostIdentifier(std::string_view text) noexcept;

// Exactly `count` bytes written canonically in standard padded base64; the length is checked
// before anything is decoded. Anything else: KivoOwnedHostReadError::invalidMessage.
support::Bytes decodeExactBase64(std::string_view text, std::size_t count);

}  // namespace kivo
