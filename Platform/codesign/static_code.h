// Static code: signed code at a path, a bundle or a single executable, and the checks the
// platform makes of it. signingInformation() reports what the signature states without
// judging it; verify() decides trust: the signature documents parse, the certificate chain
// leads to a configured anchor, the leaf key signed the seal, the team in the seal is the
// leaf's organisational unit, every sealed file hashes as sealed and no file was added, and
// an optional requirement holds.
//
//   auto code = StaticCode::createWithPath("/opt/korvane/Korvane.app");
//   auto requirement = Requirement::parse(R"(anchor apple generic and identifier "com.velmora.korvane")");
//   Status ok = code->checkValidity(trust, &*requirement);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/codesign/certificate.h"
#include "Platform/codesign/code_location.h"
#include "Platform/codesign/code_seal.h"
#include "Platform/codesign/codesign_error.h"
#include "Platform/codesign/requirement.h"
#include "Platform/codesign/trust_settings.h"
#include "Platform/fs/file_identity.h"

namespace platform::codesign {

struct ValidityOptions {
  // Also verify every nested signed bundle in full (by default nested code counts as sealed
  // when its signature documents are unchanged, as the platform does).
  bool deep = false;
};

// What a signature states.
struct SigningInformation {
  std::string identifier;
  std::optional<std::string> teamIdentifier;
  Entitlements entitlements;
  std::string designatedRequirement;
  std::vector<Certificate> certificates;  // as carried: leaf first
  std::string mainExecutablePath;         // absolute
};

// A chain that leads to a configured anchor.
struct TrustedChain {
  AnchorRole anchor = AnchorRole::developer;
  std::vector<Certificate> certificates;  // leaf, intermediate if any, then the anchor
};

// Checks a leaf-first chain of one or two certificates: the leaf is no authority, an
// intermediate is an authority and no anchor itself, each certificate is signed by the next,
// and the last is signed by a configured anchor. anchorUntrusted when no anchor signed it,
// signatureInvalid for a bad signature or misplaced authority.
Result<TrustedChain> evaluateChain(const std::vector<Certificate>& chain, const TrustSettings& trust);

// The result of a successful validity check.
struct VerifiedCode {
  SigningInformation information;
  TrustedChain chain;
  RequirementFacts facts;           // what requirements were evaluated against
  fs::FileIdentity mainExecutable;  // the file hashed as the main executable
};

class StaticCode {
 public:
  // Locates the code (see locateCode); reads no signature yet.
  static Result<StaticCode> createWithPath(std::string_view path);

  const CodeLocation& location() const { return location_; }
  std::string mainExecutablePath() const;

  // The signature's statements, unverified: codeUnsigned when there is no signature,
  // signatureMalformed when it cannot be read.
  Result<SigningInformation> signingInformation() const;

  // The full check described above; `requirement` may be nullptr.
  Result<VerifiedCode> verify(const TrustSettings& trust, const Requirement* requirement = nullptr,
                              ValidityOptions options = {}) const;
  Status checkValidity(const TrustSettings& trust, const Requirement* requirement = nullptr,
                       ValidityOptions options = {}) const;

  // The designated requirement the signature states (unverified).
  Result<Requirement> designatedRequirement() const;

 private:
  explicit StaticCode(CodeLocation location) : location_(std::move(location)) {}
  Result<VerifiedCode> verifyAtDepth(const TrustSettings& trust, const Requirement* requirement,
                                     ValidityOptions options, int depth) const;
  CodeLocation location_;
};

}  // namespace platform::codesign
