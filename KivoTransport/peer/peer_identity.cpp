/*
 * Derives a device's two identifiers by hashing: the first from the peer ID's archive, the second
 * from a label, the public key and the first one's hexadecimal text. Both are written by the same
 * helper as 64 lower-case digits, the form that hasValidFormat tests on identities from elsewhere.
 * The short fingerprint is cut from the second.
 */
#include "KivoTransport/peer/peer_identity.h"

#include <algorithm>

#include "KivoTransport/peer/pairing_authenticator.h"
#include "Support/hex/hex.h"
#include "Support/json/codec.h"
#include "Support/text/case_mapping.h"
#include "Support/text/graphemes.h"

namespace kivo::transport {

namespace {

// The explicit character ranges keep the answer independent of the locale and turn down upper-case
// digits.
bool isLowerHex64(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string joinedHex(const platform::crypto::Sha256Digest& digest) {
  std::string out;
  for (const std::string& piece : KivoPeerIdentity::hexByteStrings(digest)) out += piece;
  return out;
}

}  // namespace

std::optional<std::string> KivoPeerIdentity::archivedPeerIdentifier(const platform::multipeer::MCPeerID& peerID) {
  auto archive = peerID.archive();
  if (!archive) return std::nullopt;
  return joinedHex(platform::crypto::sha256(archive.value()));
}

std::vector<std::string> KivoPeerIdentity::hexByteStrings(const platform::crypto::Sha256Digest& digest) {
  std::vector<std::string> pieces;
  pieces.reserve(digest.size());
  // Each one-byte span gives two digits, so 0x0a becomes "0a" and a 32-byte digest always joins to
  // 64 characters.
  for (const std::uint8_t byte : digest)
    pieces.push_back(support::hex::encodeHex(std::span<const std::uint8_t>(&byte, 1)));
  return pieces;
}

std::optional<KivoPeerIdentity> KivoPeerIdentity::make(platform::crypto::ByteView verifiedSigningPublicKey,
                                                       const platform::multipeer::MCPeerID& peerID) {
  // The fixed key length also keeps the boundaries clear in the hash input, where the parts follow
  // each other without separators.
  if (verifiedSigningPublicKey.size() != platform::crypto::ed25519KeySize) return std::nullopt;
  auto peerIdentifier = archivedPeerIdentifier(peerID);
  if (!peerIdentifier) return std::nullopt;
  platform::crypto::Sha256 hasher;
  hasher.update(platform::crypto::bytesOf(MCPairingAuthenticator::pairingIdentityLabel));
  hasher.update(verifiedSigningPublicKey);
  // This feeds in the 64 hexadecimal characters, not the 32 digest bytes; switching would change
  // every stableIdentifier.
  hasher.update(platform::crypto::bytesOf(*peerIdentifier));
  return KivoPeerIdentity{joinedHex(hasher.finish()), std::move(*peerIdentifier)};
}

std::string KivoPeerIdentity::shortFingerprint() const {
  // Characters as people count them, so a malformed decoded identity never splits one.
  const std::string head = support::text::uppercased(support::text::prefixCharacters(stableIdentifier, 12));
  std::string out;
  std::size_t inGroup = 0;
  for (const std::string_view character : support::text::characters(head)) {
    // The dash waits until a character follows a full group, so "abcde" gives "ABCD-E" while
    // "abcd" gives "ABCD" with no trailing dash.
    if (inGroup == 4) {
      out.push_back('-');
      inGroup = 0;
    }
    out.append(character);
    ++inGroup;
  }
  return out;
}

bool KivoPeerIdentity::hasValidFormat() const { return isLowerHex64(stableIdentifier) && isLowerHex64(peerIdentifier); }

std::string encodeKivoPeerIdentity(const KivoPeerIdentity& identity) { return support::json::encode(identity); }

KivoPeerIdentity decodeKivoPeerIdentity(std::string_view json) {
  return support::json::decode<KivoPeerIdentity>(json);
}

}  // namespace kivo::transport
