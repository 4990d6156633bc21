// Signing code: seals a bundle or a single executable with an identity (an Ed25519 key and
// its certificate chain) and writes the two signature documents. Nested bundles must be
// signed before the bundle that contains them, since the outer seal pins their signatures.
//
//   SigningIdentity identity{key, {leafCertificate}};
//   Status signedOk = signCode("build/Korvane.app", identity,
//                              SigningRequest{.identifier = "com.velmora.korvane", .entitlements = groups});
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/codesign/certificate.h"
#include "Platform/codesign/codesign_error.h"
#include "Platform/codesign/entitlements.h"
#include "Platform/crypto/ed25519.h"

namespace platform::codesign {

struct SigningIdentity {
  crypto::Ed25519PrivateKey key;
  std::vector<Certificate> chain;  // leaf (for `key`) first, then at most one intermediate
};

struct SigningRequest {
  // The code's identifier; empty takes a bundle's CFBundleIdentifier (required for a file).
  std::string identifier;
  Entitlements entitlements;
  // Empty gives `identifier "<id>" and anchor apple generic` followed, when the leaf names a
  // team, by ` and certificate leaf[subject.OU] = "<team>"`.
  std::string designatedRequirement;
};

// The designated requirement signCode writes when the request names none.
std::string defaultDesignatedRequirement(std::string_view identifier, const std::optional<std::string>& team);

// Signs the code at `path`, replacing an earlier signature. signingFailed when the key does
// not belong to the leaf, the chain is malformed, the requirement does not parse, or the
// documents cannot be written; the failures of sealing (links, special files) as they are.
Status signCode(std::string_view path, const SigningIdentity& identity, const SigningRequest& request);

}  // namespace platform::codesign
