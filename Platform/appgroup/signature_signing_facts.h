// The real signing facts of a program for the app-group probes: its entitlements as sealed in
// its own verified signature. A program that is unsigned, or whose signature does not verify
// against the installed trust anchors, has no entitlements. Provisioning profiles are looked
// up on disk as for an unsigned program (a profile inside a signed bundle is sealed with it).
//
//   installSigningFactsFromSignature();   // once at start-up, before the first probe
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Platform/appgroup/signing_facts.h"
#include "Platform/codesign/static_code.h"
#include "Platform/codesign/trust_settings.h"

namespace platform::appgroup {

class SignatureSigningFacts : public SigningFacts {
 public:
  // The facts of the code at `path` (a bundle or an executable), verified against `trust`.
  static std::shared_ptr<SignatureSigningFacts> forCode(std::string_view path, const codesign::TrustSettings& trust);

  // The facts of the running program: the code of /proc/self/exe (its bundle when it is a
  // bundle's main executable), verified against TrustSettings::loadInstalled(allowEnvironment).
  static std::shared_ptr<SignatureSigningFacts> forRunningProgram(bool allowEnvironment = true);

  std::optional<codesign::EntitlementValue> entitlementValue(std::string_view key) const override;
  bool hasEmbeddedProvisioningProfile(std::string_view bundlePath) const override;

  // The verified code, or nothing when verification failed.
  const std::optional<codesign::VerifiedCode>& verifiedCode() const { return verified_; }

 private:
  explicit SignatureSigningFacts(std::optional<codesign::VerifiedCode> verified) : verified_(std::move(verified)) {}
  std::optional<codesign::VerifiedCode> verified_;
};

// installSigningFacts(SignatureSigningFacts::forRunningProgram(allowEnvironment)).
void installSigningFactsFromSignature(bool allowEnvironment = true);

// The team identifier in the running program's own signature, only when that signature
// verifies against the installed anchors; nothing otherwise.
std::optional<std::string> ownTeamIdentifier(bool allowEnvironment = true);

}  // namespace platform::appgroup
