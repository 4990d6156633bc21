/*
 * Keeps the signing facts in force for the process and supplies two simple kinds: one for unsigned
 * programs, which looks up profiles on disk, and a fake whose answers tests set. signingFacts()
 * hands out the installed object, or a shared unsigned one when none is installed. One mutex
 * guards the installed pointer; each fake has its own for its values.
 */
#include "Platform/appgroup/signing_facts.h"

#include <sys/stat.h>

#include <array>

namespace platform::appgroup {
namespace {

constexpr std::array<std::string_view, 2> kProfileLocations = {
    "Contents/embedded.provisionprofile",
    "embedded.provisionprofile",
};

std::mutex installedMutex;
// Null means nothing is installed, and signingFacts() then falls back to the unsigned facts.
std::shared_ptr<const SigningFacts> installedFacts;  // guarded by installedMutex

std::shared_ptr<const SigningFacts> unsignedFacts() {
  static const auto facts = std::make_shared<const UnsignedProgramFacts>();
  return facts;
}

}  // namespace

std::optional<codesign::EntitlementValue> UnsignedProgramFacts::entitlementValue(std::string_view) const {
  return std::nullopt;
}

bool UnsignedProgramFacts::hasEmbeddedProvisioningProfile(std::string_view bundlePath) const {
  // stat() reads up to the first NUL, so a path with one inside would test a different file. The
  // empty check also protects path.back() below, which needs at least one character.
  if (bundlePath.empty() || bundlePath.find('\0') != std::string_view::npos) return false;
  for (const std::string_view location : kProfileLocations) {
    std::string path(bundlePath);
    // "/b" and "/b/" both lead to "/b/Contents/embedded.provisionprofile".
    if (path.back() != '/') path += '/';
    path += location;
    // Exists in any form, as a file manager's existence test answers, links followed.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
  }
  return false;
}

void FakeSigningFacts::setEntitlement(std::string key, codesign::EntitlementValue value) {
  const std::lock_guard lock(mutex_);
  // Setting a key a second time replaces its value.
  entitlements_.insert_or_assign(std::move(key), std::move(value));
}

void FakeSigningFacts::removeEntitlement(std::string_view key) {
  const std::lock_guard lock(mutex_);
  // Removing an absent key does nothing.
  if (auto found = entitlements_.find(key); found != entitlements_.end()) entitlements_.erase(found);
}

void FakeSigningFacts::setProvisioningProfileEmbedded(bool embedded) {
  const std::lock_guard lock(mutex_);
  profileEmbedded_ = embedded;
}

std::optional<codesign::EntitlementValue> FakeSigningFacts::entitlementValue(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  const auto found = entitlements_.find(key);
  if (found == entitlements_.end()) return std::nullopt;
  return found->second;
}

bool FakeSigningFacts::hasEmbeddedProvisioningProfile(std::string_view) const {
  const std::lock_guard lock(mutex_);
  return profileEmbedded_;
}

std::shared_ptr<const SigningFacts> signingFacts() {
  const std::lock_guard lock(installedMutex);
  // The caller shares ownership, so facts already fetched stay valid after others are installed.
  return installedFacts ? installedFacts : unsignedFacts();
}

void installSigningFacts(std::shared_ptr<const SigningFacts> facts) {
  const std::lock_guard lock(installedMutex);
  installedFacts = std::move(facts);
}

}  // namespace platform::appgroup
