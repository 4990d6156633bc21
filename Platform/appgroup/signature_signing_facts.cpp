/*
 * Verifies a program's signature once, when the facts object is built, and answers entitlement
 * queries from the stored result. The factories return an object even when verification fails; it
 * then holds no verified code, so callers need no null check but get no entitlements.
 */
#include "Platform/appgroup/signature_signing_facts.h"

namespace platform::appgroup {

using codesign::Entitlements;
using codesign::EntitlementValue;
using codesign::Result;
using codesign::StaticCode;
using codesign::TrustSettings;
using codesign::VerifiedCode;

std::shared_ptr<SignatureSigningFacts> SignatureSigningFacts::forCode(std::string_view path,
                                                                      const TrustSettings& trust) {
  // Stays empty when the code cannot be opened or does not verify; both cases look the same to
  // callers.
  std::optional<VerifiedCode> verified;
  if (Result<StaticCode> code = StaticCode::createWithPath(path)) {
    if (Result<VerifiedCode> checked = code->verify(trust)) verified = std::move(checked.value());
  }
  // The constructor is private, which rules out std::make_shared here.
  return std::shared_ptr<SignatureSigningFacts>(new SignatureSigningFacts(std::move(verified)));
}

std::shared_ptr<SignatureSigningFacts> SignatureSigningFacts::forRunningProgram(bool allowEnvironment) {
  Result<TrustSettings> trust = TrustSettings::loadInstalled(allowEnvironment);
  // Without trust settings there is nothing to verify against, so verification is not attempted.
  if (!trust) return std::shared_ptr<SignatureSigningFacts>(new SignatureSigningFacts(std::nullopt));
  return forCode("/proc/self/exe", *trust);
}

std::optional<EntitlementValue> SignatureSigningFacts::entitlementValue(std::string_view key) const {
  if (!verified_) return std::nullopt;
  const Entitlements& entitlements = verified_->information.entitlements;
  auto found = entitlements.find(key);
  if (found == entitlements.end()) return std::nullopt;
  return found->second;
}

bool SignatureSigningFacts::hasEmbeddedProvisioningProfile(std::string_view bundlePath) const {
  // Independent of verified_: the disk is consulted on each call, even when the signature failed.
  return UnsignedProgramFacts().hasEmbeddedProvisioningProfile(bundlePath);
}

std::optional<std::string> ownTeamIdentifier(bool allowEnvironment) {
  // Verifies the running program afresh and does not consult the facts set by installSigningFacts.
  std::shared_ptr<SignatureSigningFacts> facts = SignatureSigningFacts::forRunningProgram(allowEnvironment);
  if (!facts->verifiedCode()) return std::nullopt;
  return facts->verifiedCode()->information.teamIdentifier;
}

void installSigningFactsFromSignature(bool allowEnvironment) {
  installSigningFacts(SignatureSigningFacts::forRunningProgram(allowEnvironment));
}

}  // namespace platform::appgroup
