// The trust anchors a verifier accepts: self-signed authority certificates, each standing for
// the platform vendor's own signing (`platform`) or for the developer programme (`developer`).
// Anchors are configuration, never part of the code: a JSON file at an installed location.
// With no anchors nothing verifies.
//
// File form: {"schemaVersion":1,"anchors":[{"role":"developer","certificate":{...}}, ...]}
//
//   Result<TrustSettings> trust = TrustSettings::loadInstalled();
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/codesign/certificate.h"
#include "Platform/codesign/codesign_error.h"
#include "Platform/codesign/requirement.h"

namespace platform::codesign {

// Names a trust-anchor file for development and test runs; see loadInstalled.
inline constexpr std::string_view kTrustAnchorsVariable = "KORVANE_TRUST_ANCHORS";
// The file an installation keeps beside its outermost bundle, and the system-wide one.
inline constexpr std::string_view kTrustAnchorsFileName = "trust-anchors.json";
inline constexpr std::string_view kSystemTrustAnchorsPath = "/etc/korvane/trust-anchors.json";

// "platform", "developer".
std::string_view roleName(AnchorRole role);
std::optional<AnchorRole> roleNamed(std::string_view name);

struct TrustAnchor {
  AnchorRole role = AnchorRole::developer;
  Certificate certificate;
  std::string keyID;  // keyID(certificate.publicKey)
};

class TrustSettings {
 public:
  TrustSettings() = default;  // trusts nothing

  // Adds an anchor; signatureInvalid unless the certificate is a self-signed authority,
  // signatureMalformed when an anchor with the same key is already present.
  Status add(AnchorRole role, const Certificate& certificate);

  const std::vector<TrustAnchor>& anchors() const { return anchors_; }
  bool empty() const { return anchors_.empty(); }
  const TrustAnchor* anchorWithKeyID(std::string_view keyID) const;

  std::string encode() const;
  // anchorsUnavailable for a malformed file or an anchor that add() refuses.
  static Result<TrustSettings> decode(std::string_view json);

  // Reads a file that only its owner (root or this user) may change: a file that is a
  // link, not regular, larger than 1 MiB, group- or world-writable, or owned by another
  // user is refused with anchorsUnavailable.
  static Result<TrustSettings> loadFile(std::string_view path);

  // The anchors of this installation, from the first of:
  //   1. the file named by $KORVANE_TRUST_ANCHORS, when `allowEnvironment` and it is set;
  //   2. trust-anchors.json beside the outermost "*.app" bundle enclosing the running
  //      executable (the installation directory);
  //   3. /etc/korvane/trust-anchors.json.
  // A program that verifies the process that started it passes allowEnvironment = false:
  // that process chose its environment.
  static Result<TrustSettings> loadInstalled(bool allowEnvironment = true);

  // The installation file of rule 2 for an executable at `executablePath`, if it lies in a
  // bundle.
  static std::optional<std::string> installationAnchorsPath(std::string_view executablePath);

 private:
  std::vector<TrustAnchor> anchors_;
};

}  // namespace platform::codesign
