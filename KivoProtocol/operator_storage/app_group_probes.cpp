/*
 * Decides whether a program may use an app group by joining two checks. The first looks up the
 * application-groups entitlement and searches its array for the group; the second accepts a test
 * environment or an embedded profile. canUseAppGroup needs both, while hasAppGroupEntitlement
 * stops after the first. The forms that take no facts pass in those of the running program, so
 * each rule is written once.
 */
#include "KivoProtocol/operator_storage/app_group_probes.h"

#include "KivoProtocol/appgroup/app_group_identifier.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/appgroup/test_harness.h"

namespace kivo::operator_storage {

namespace appgroup = platform::appgroup;

bool entitlementValueContainsGroup(const platform::codesign::EntitlementValue& value, std::string_view group) {
  const auto* elements = value.array();
  if (elements == nullptr) return false;
  for (const auto& element : *elements) {
    const std::string* text = element.string();
    // The whole text must match, so "group.a.testflight" does not count as "group.a".
    if (text != nullptr && *text == group) return true;
  }
  return false;
}

bool isProvisionedOrUnderTest(const std::optional<appgroup::Bundle>& bundle, const appgroup::Environment& environment,
                              const appgroup::SigningFacts& facts) {
  if (appgroup::isTestEnvironment(environment)) return true;
  // has_value comes first because reading the path of an empty optional is undefined.
  return bundle.has_value() && facts.hasEmbeddedProvisioningProfile(bundle->path);
}

namespace {

bool entitled(std::string_view group, const appgroup::SigningFacts& facts) {
  const auto value = facts.entitlementValue(kApplicationGroupsEntitlement);
  return value.has_value() && entitlementValueContainsGroup(*value, group);
}

}  // namespace

bool canUseAppGroup(std::string_view group, const std::optional<appgroup::Bundle>& bundle,
                    const appgroup::Environment& environment, const appgroup::SigningFacts& facts) {
  return entitled(group, facts) && isProvisionedOrUnderTest(bundle, environment, facts);
}

bool canUseAppGroup(std::string_view group) {
  return canUseAppGroup(group, appgroup::mainBundle(), appgroup::processEnvironment(), *appgroup::signingFacts());
}

bool hasAppGroupEntitlement(const appgroup::SigningFacts& facts) { return entitled(kivo::kAppGroupIdentifier, facts); }

bool hasAppGroupEntitlement() { return hasAppGroupEntitlement(*appgroup::signingFacts()); }

}  // namespace kivo::operator_storage
