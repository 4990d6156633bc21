// Whether this program may really use the app group it shares with the host application: it must
// hold the application-groups entitlement naming the group, and carry an embedded provisioning
// profile or run under the test harness. The probes answer false rather than fail, and keep no
// state: each call reads the signing facts, bundle and environment it is given.
//
//   if (canUseAppGroup(kivo::kAppGroupIdentifier)) useContainer();
#pragma once

#include <optional>
#include <string_view>

#include "Platform/appgroup/bundle.h"
#include "Platform/appgroup/process_environment.h"
#include "Platform/appgroup/signing_facts.h"
#include "Platform/codesign/entitlements.h"

namespace kivo::operator_storage {

inline constexpr std::string_view kApplicationGroupsEntitlement = "com.apple.security.application-groups";

// True when the entitlement's value is an array holding the text `group` (elements that are not
// texts are skipped); a single text, a dictionary or any other value is false.
bool entitlementValueContainsGroup(const platform::codesign::EntitlementValue& value, std::string_view group);

// True under a test environment, or when the bundle embeds a provisioning profile. A program
// outside a bundle has no profile.
bool isProvisionedOrUnderTest(const std::optional<platform::appgroup::Bundle>& bundle,
                              const platform::appgroup::Environment& environment,
                              const platform::appgroup::SigningFacts& facts);

// The entitlement names `group`, and the program is provisioned or under test.
bool canUseAppGroup(std::string_view group, const std::optional<platform::appgroup::Bundle>& bundle,
                    const platform::appgroup::Environment& environment, const platform::appgroup::SigningFacts& facts);

// The same for the running program: its main bundle, process environment and signing facts.
bool canUseAppGroup(std::string_view group);

// The runner host's reduced form: only the entitlement naming the shared app group.
bool hasAppGroupEntitlement(const platform::appgroup::SigningFacts& facts);
bool hasAppGroupEntitlement();

}  // namespace kivo::operator_storage
