/*
 * Builds peer IDs from a display name and a random 16-byte token, held together in one immutable
 * shared block, and turns them into bytes and back. archive() writes a fixed layout, and
 * unarchive() checks the fields in that same order before it builds a peer around the stored
 * token, so the restored peer equals the archived one without sharing its block. The constructors
 * take a name of any length; an overlong one fails only at archiving, which is why
 * fittingDisplayName() exists for callers to use first. One process-wide flag lets tests make
 * archiving fail.
 */
#include "Platform/multipeer/peer_id.h"

#include <atomic>
#include <cstring>

#include "Platform/crypto/secure_random.h"
#include "Support/text/graphemes.h"

namespace platform::multipeer {

namespace {

std::atomic<bool> archivingFails{false};
constexpr std::uint8_t magic[4] = {'K', 'M', 'P', 'I'};
constexpr std::uint8_t archiveVersion = 1;

std::array<std::uint8_t, MCPeerID::tokenSize> freshToken() {
  std::array<std::uint8_t, MCPeerID::tokenSize> token{};
  crypto::fillRandom(token);
  return token;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool wellFormedUtf8(std::span<const std::uint8_t> text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = text[i];
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // C0 and C1 are left out because they could only start an overlong form. A stray continuation
    // byte, 80 to BF, matches no branch and fails too.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      lowest = 0x80;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      lowest = 0x800;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      lowest = 0x10000;
      value = lead & 0x07;
    } else
      return false;
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((text[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (text[i + k] & 0x3F);
    }
    // The lead byte alone lets these through: E0 80 80 decodes to 0, below the 0x800 a three-byte
    // form must reach, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

support::DomainError malformed(const char* why) {
  return support::DomainError(MCPeerID::errorDomain, 3, std::string("The peer ID archive is not valid: ") + why + ".");
}

}  // namespace

MCPeerID::MCPeerID(std::string displayName)
    : identity_(std::make_shared<const Identity>(Identity{std::move(displayName), freshToken()})) {}

MCPeerID::MCPeerID(std::string displayName, const std::array<std::uint8_t, tokenSize>& token)
    : identity_(std::make_shared<const Identity>(Identity{std::move(displayName), token})) {}

// Takes the first 8 of the token's 16 bytes, in the machine's own byte order. Equality compares
// all 16, so equal peers give equal numbers, as the hash needs, but equal numbers do not prove
// equal peers.
std::uint64_t MCPeerID::identity() const noexcept {
  std::uint64_t number = 0;
  std::memcpy(&number, identity_->token.data(), sizeof number);
  return number;
}

support::BasicResult<support::Bytes, support::DomainError> MCPeerID::archive() const {
  if (archivingFails.load(std::memory_order_relaxed)) {
    return support::DomainError(errorDomain, 2, "The peer ID could not be archived.");
  }
  const std::string& name = identity_->displayName;
  if (name.size() > maximumDisplayNameBytes) {
    return support::DomainError(errorDomain, 1, "The peer's display name is too long to archive.");
  }
  support::Bytes bytes;
  bytes.reserve(maximumArchiveBytes);
  bytes.insert(bytes.end(), std::begin(magic), std::end(magic));
  bytes.push_back(archiveVersion);
  bytes.insert(bytes.end(), identity_->token.begin(), identity_->token.end());
  bytes.push_back(static_cast<std::uint8_t>(name.size()));
  bytes.insert(bytes.end(), name.begin(), name.end());
  return bytes;
}

support::BasicResult<MCPeerID, support::DomainError> MCPeerID::unarchive(std::span<const std::uint8_t> bytes) {
  // 4 + 1 + 16 + 1 = 22 bytes: the name length sits at offset 21 and the name starts at 22. The
  // size check comes first because the reads below index into the header.
  constexpr std::size_t header = sizeof magic + 1 + tokenSize + 1;
  if (bytes.size() < header) return malformed("too short");
  if (std::memcmp(bytes.data(), magic, sizeof magic) != 0) return malformed("wrong magic");
  if (bytes[4] != archiveVersion) return malformed("unknown version");
  std::array<std::uint8_t, tokenSize> token{};
  std::memcpy(token.data(), bytes.data() + 5, tokenSize);
  const std::size_t nameLength = bytes[5 + tokenSize];
  if (nameLength == 0) return malformed("empty display name");
  if (nameLength > maximumDisplayNameBytes) return malformed("display name too long");
  if (bytes.size() != header + nameLength) return malformed("wrong length");
  const auto name = bytes.subspan(header);
  if (!wellFormedUtf8(name)) return malformed("display name is not UTF-8");
  return MCPeerID(std::string(name.begin(), name.end()), token);
}

void MCPeerID::failArchivingForTesting(bool fail) noexcept { archivingFails.store(fail, std::memory_order_relaxed); }

std::string fittingDisplayName(std::string_view name) {
  if (name.size() <= MCPeerID::maximumDisplayNameBytes) return std::string(name);
  // Characters are cut from the end until the bytes fit; prefixCharacters never splits one.
  std::size_t characters = support::text::characterCount(name);
  std::string_view fitting = name;
  // With 70 one-byte characters the count falls to 63, where the prefix fits. The test for zero
  // keeps the unsigned count from wrapping when even the first character is too long.
  while (fitting.size() > MCPeerID::maximumDisplayNameBytes && characters > 0) {
    --characters;
    fitting = support::text::prefixCharacters(name, characters);
  }
  return std::string(fitting);
}

}  // namespace platform::multipeer
