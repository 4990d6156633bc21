/*
 * Works out an access verdict by passing a capability through a chain of rules, each of which
 * returns either a state and owner pair or nullopt to leave the decision to the next. The last
 * rule has an answer for every availability, so a verdict always exists when the projection is
 * filled in. The state alone then selects the advice sentence, while the owner tells apart equal
 * states that come from different rules. Nothing is kept between calls.
 */
#include "KivoProtocol/operator/capability_access_projection.h"

#include <algorithm>
#include <utility>

#include "Support/json/codec.h"
#include "Support/text/case_mapping.h"

namespace kivo {
namespace {

using State = KivoCapabilityAccessState;
using Owner = KivoCapabilityAccessOwner;
using Verdict = std::pair<State, Owner>;

// An entry may name either the capability's id or its category in JSON spelling, so
// "desktop_control" holds back every capability of the desktopControl category.
std::optional<Verdict> restrictedModeVerdict(const KivoCapabilityDescriptor& capability,
                                             const KivoGuardianPolicySummary& guardian) {
  // The mode is optional: comparing an empty optional with true gives unequal, so an unset mode
  // counts as off, and the list is then ignored even when it has entries.
  if (guardian.restrictedAppStoreMode != true || !guardian.restrictedCapabilities) return std::nullopt;
  const std::string_view category = support::json::rawValue(capability.category);
  // Whole, case-sensitive entries: "Browser" does not hold back the browser category.
  const bool listed =
      std::any_of(guardian.restrictedCapabilities->begin(), guardian.restrictedCapabilities->end(),
                  [&](const std::string& entry) { return entry == capability.id || entry == category; });
  if (!listed) return std::nullopt;
  return Verdict{State::policyBlocked, Owner::restrictedMode};
}

// Only ever blocks. A grant that is present returns nullopt, not ready, so the detail words and
// the claimed availability can still hold the capability back.
std::optional<Verdict> guardianGrantVerdict(const KivoCapabilityDescriptor& capability,
                                            const KivoGuardianPolicySummary& guardian) {
  switch (capability.category) {
    case KivoCapabilityCategory::browser:
      if (!guardian.browserAutomationAvailable) return Verdict{State::unavailable, Owner::browserBridge};
      return std::nullopt;
    case KivoCapabilityCategory::appleAutomation:
      if (!guardian.accessibilityGranted) return Verdict{State::denied, Owner::osPermission};
      return std::nullopt;
    case KivoCapabilityCategory::desktopControl:
      // Accessibility is tested first, so when both grants are missing the verdict is denied by
      // osPermission and the computer use setting goes unmentioned.
      if (!guardian.accessibilityGranted) return Verdict{State::denied, Owner::osPermission};
      if (!guardian.computerUseEnabled) return Verdict{State::unavailable, Owner::runtime};
      return std::nullopt;
    // Other categories depend on no grant; a category added to the enum lands here too until it
    // gets its own case.
    default: return std::nullopt;
  }
}

// Searched in this order, whatever order the words have in the text.
std::optional<Verdict> detailWordVerdict(const KivoCapabilityDescriptor& capability) {
  if (!capability.availabilityDetail) return std::nullopt;
  // The first entry found decides: "Permission expired yesterday" gives expired, although
  // "permission" stands earlier in the text. The words must be in lower case, because they are
  // searched for in lowercased text.
  static constexpr std::pair<std::string_view, State> kWords[] = {{"expired", State::expired},
                                                                  {"denied", State::denied},
                                                                  {"permission", State::denied},
                                                                  {"restricted", State::policyBlocked},
                                                                  {"policy", State::policyBlocked}};
  const std::string detail = support::text::lowercased(*capability.availabilityDetail);
  for (const auto& word : kWords) {
    // A match anywhere counts, even inside a longer word such as "permissions". The owner is
    // runtime even for policyBlocked, which separates this from a restricted mode verdict.
    if (detail.find(word.first) != std::string::npos) return Verdict{word.second, Owner::runtime};
  }
  return std::nullopt;
}

// The closing rule, and the only one that can yield ready or approvalRequired.
Verdict availabilityVerdict(KivoCapabilityAvailabilityState availability) {
  switch (availability) {
    case KivoCapabilityAvailabilityState::ready: return {State::ready, Owner::none};
    case KivoCapabilityAvailabilityState::approvalRequired: return {State::approvalRequired, Owner::approval};
    case KivoCapabilityAvailabilityState::blocked: return {State::denied, Owner::runtime};
    case KivoCapabilityAvailabilityState::unavailable: return {State::unavailable, Owner::runtime};
    case KivoCapabilityAvailabilityState::discovered:
    case KivoCapabilityAvailabilityState::limited: return {State::limited, Owner::runtime};
  }
  // Reached only by a value outside the listed enumerators, which is treated as limited and not as
  // ready.
  return {State::limited, Owner::runtime};
}

}  // namespace

// The views point at string literals, so they stay valid for the life of the program.
std::optional<std::string_view> KivoCapabilityAccessProjection::safeNextActionFor(KivoCapabilityAccessState state) {
  switch (state) {
    case State::ready: return std::nullopt;
    case State::limited: return "Refresh capability state before using this capability.";
    case State::approvalRequired: return "Approve it when Kivo asks, then retry.";
    case State::denied: return "Review the required access, then refresh capability state.";
    case State::expired: return "Refresh the expired approval or access grant before retrying.";
    case State::unavailable: return "Inspect the unavailable runtime or bridge, then retry.";
    case State::policyBlocked: return "Review the active policy before retrying.";
  }
  return std::nullopt;
}

KivoCapabilityAccessProjection KivoCapabilityAccessProjection::project(
    const KivoCapabilityDescriptor& capability, const std::optional<KivoGuardianPolicySummary>& guardian,
    bool includeDeveloperDetail) {
  std::optional<Verdict> verdict;
  // Without a guardian summary the first two rules are skipped, and a missing summary blocks
  // nothing by itself.
  if (guardian) verdict = restrictedModeVerdict(capability, *guardian);
  if (!verdict && guardian) verdict = guardianGrantVerdict(capability, *guardian);
  // This comes before the claimed availability, so a capability marked ready whose detail says
  // "DENIED by user" is reported as denied.
  if (!verdict) verdict = detailWordVerdict(capability);
  if (!verdict) verdict = availabilityVerdict(capability.availability);

  KivoCapabilityAccessProjection projection{.capabilityId = capability.id,
                                            .state = verdict->first,
                                            .blockingOwner = verdict->second,
                                            .safeNextAction = std::nullopt,
                                            .developerDetail = std::nullopt};
  if (const auto action = safeNextActionFor(verdict->first)) projection.safeNextAction.emplace(*action);
  if (includeDeveloperDetail) {
    // sourceAvailability is the descriptor's claim before the rules ran, so it can be ready while
    // the projection's state is denied.
    projection.developerDetail =
        KivoCapabilityAccessDeveloperDetail{.sourceAvailability = capability.availability,
                                            .blockingOwner = verdict->second,
                                            .requiredPermissions = capability.permissionsRequired,
                                            .guardianPolicy = capability.guardianPolicy};
  }
  return projection;
}

SUPPORT_JSON_DEFINE(KivoCapabilityAccessDeveloperDetail);
SUPPORT_JSON_DEFINE(KivoCapabilityAccessProjection);

}  // namespace kivo
