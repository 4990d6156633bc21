/*
 * Reads an owned-host profile in two stages: strict JSON decoding into a plain wire struct, then
 * value rules and a key check, after which the fields move into the profile. No profile is
 * returned if any stage throws. Encoding goes back through the same wire struct, so reading and
 * writing share one set of keys.
 */
#include "KivoProtocol/ownedhost/owned_host_read_profile.h"

#include <boost/describe/class.hpp>

#include "KivoProtocol/contracts/execution_placement.h"
#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "KivoProtocol/ownedhost/owned_host_strict.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace kivo {

namespace {

// The wire form, read strictly before the profile rules run.
struct ProfileFields {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::string contractID;
  std::int64_t schemaVersion = 0;
  std::string host;
  // The 16-bit type sets the upper limit: 65536 or -1 fails in the decoder and never reaches the
  // lowestPort rule.
  std::uint16_t port = 0;
  std::string hostID;
  std::string identityPublicKey;
  std::string workspaceID;
};
// The member names are the JSON keys, so renaming one changes the wire form.
BOOST_DESCRIBE_STRUCT(ProfileFields, (),
                      (contractID, schemaVersion, host, port, hostID, identityPublicKey, workspaceID))

}  // namespace

bool matchesOwnedHostIdentifier(std::string_view text) noexcept { return matchesPlacementIdentifierPattern(text); }

support::Bytes decodeExactBase64(std::string_view text, std::size_t count) {
  // Base64 writes 4 characters for every 3 bytes or part of them: 32 bytes need 4 * 11 = 44
  // characters, 64 need 88.
  if (text.size() != 4 * ((count + 2) / 3)) throw KivoOwnedHostReadError(KivoOwnedHostReadError::invalidMessage);
  auto bytes = support::base64Decode(text);
  // Lengths 31 to 33 all take 44 characters, hence the count check. Encoding again catches a
  // second spelling of the same bytes, such as a nonzero unused bit in the last digit.
  if (!bytes || bytes->size() != count || support::base64Encode(*bytes) != text) {
    throw KivoOwnedHostReadError(KivoOwnedHostReadError::invalidMessage);
  }
  return std::move(*bytes);
}

KivoOwnedHostReadProfile KivoOwnedHostReadProfile::fromData(std::string_view bytes) {
  KivoOwnedHostReadProfile profile;
  support::json::withParsedDocument(bytes, {}, [&](const support::json::Node& root) { profile = decode(root); });
  return profile;
}

KivoOwnedHostReadProfile KivoOwnedHostReadProfile::decode(const support::json::Node& object) {
  ProfileFields fields;
  support::json::decodeValue(object, fields);
  const bool valid = fields.contractID == contractIdentifier && fields.schemaVersion == supportedSchemaVersion &&
                     fields.host == loopbackHost && fields.port >= lowestPort &&
                     matchesOwnedHostIdentifier(fields.hostID) && matchesOwnedHostIdentifier(fields.workspaceID);
  if (!valid) throw KivoOwnedHostReadError(KivoOwnedHostReadError::invalidProfile);
  (void)decodeExactBase64(fields.identityPublicKey, 32);

  KivoOwnedHostReadProfile profile;
  profile.contractID_ = std::move(fields.contractID);
  profile.schemaVersion_ = fields.schemaVersion;
  profile.host_ = std::move(fields.host);
  profile.port_ = fields.port;
  profile.hostID_ = std::move(fields.hostID);
  profile.identityPublicKey_ = std::move(fields.identityPublicKey);
  profile.workspaceID_ = std::move(fields.workspaceID);
  return profile;
}

std::string KivoOwnedHostReadProfile::encode() const {
  // Filled by position: swapping two strings here would still compile but write them under the
  // wrong keys.
  const ProfileFields fields{contractID_, schemaVersion_, host_, port_, hostID_, identityPublicKey_, workspaceID_};
  return support::json::encode(fields);
}

std::string KivoOwnedHostReadProfile::fingerprint() const {
  try {
    // The profile stores the key as text, so every call decodes it again.
    return support::hex::sha256Hex(decodeExactBase64(identityPublicKey_, 32));
  } catch (const KivoOwnedHostReadError&) {
    return "Unavailable";
  }
}

}  // namespace kivo
