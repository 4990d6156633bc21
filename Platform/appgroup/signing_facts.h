// What the running program's code signature says about it, as the app-group probes read it:
// the value of one entitlement, and whether a provisioning profile is embedded in a bundle.
// The code-signing layer supplies the real facts from the program's signature through
// installSigningFacts() at start-up; until then the program counts as unsigned (no
// entitlement at all). Tests install a FakeSigningFacts.
//
//   auto facts = signingFacts();
//   auto groups = facts->entitlementValue("com.apple.security.application-groups");
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/codesign/entitlements.h"

namespace platform::appgroup {

class SigningFacts {
 public:
  virtual ~SigningFacts() = default;

  // The value of entitlement `key` of the running program; nothing when the program is not
  // signed, its signature does not verify, or it lacks that entitlement.
  virtual std::optional<codesign::EntitlementValue> entitlementValue(std::string_view key) const = 0;

  // Whether the bundle at `bundlePath` embeds a provisioning profile: a file (of any kind)
  // at "Contents/embedded.provisionprofile" or "embedded.provisionprofile" below it.
  virtual bool hasEmbeddedProvisioningProfile(std::string_view bundlePath) const = 0;
};

// The facts of a program without a signature: no entitlements; profiles looked up on disk.
class UnsignedProgramFacts : public SigningFacts {
 public:
  std::optional<codesign::EntitlementValue> entitlementValue(std::string_view key) const override;
  bool hasEmbeddedProvisioningProfile(std::string_view bundlePath) const override;
};

// Facts set by a test.
class FakeSigningFacts : public SigningFacts {
 public:
  void setEntitlement(std::string key, codesign::EntitlementValue value);
  void removeEntitlement(std::string_view key);
  void setProvisioningProfileEmbedded(bool embedded);

  std::optional<codesign::EntitlementValue> entitlementValue(std::string_view key) const override;
  bool hasEmbeddedProvisioningProfile(std::string_view bundlePath) const override;

 private:
  mutable std::mutex mutex_;
  codesign::Entitlements entitlements_;
  bool profileEmbedded_ = false;
};

// The facts in force for this process (UnsignedProgramFacts until others are installed).
std::shared_ptr<const SigningFacts> signingFacts();

// Replaces the facts in force; nullptr restores UnsignedProgramFacts.
void installSigningFacts(std::shared_ptr<const SigningFacts> facts);

}  // namespace platform::appgroup
