// Whether one registered capability can be used right now and, if not, who stands in the way and
// the one safe thing to do next: its descriptor judged against the guardian policy in force.
// A pure evaluation that never fails; the verdict carries a fixed sentence per access state.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/operator/capability_descriptor.h"
#include "KivoProtocol/operator/capability_vocabulary.h"
#include "KivoProtocol/operator/plugin_guardian_policy.h"
#include "Support/json/declare.h"

namespace kivo {

// The inputs behind a verdict, for diagnostic views.
struct KivoCapabilityAccessDeveloperDetail {
  KivoCapabilityAvailabilityState sourceAvailability = KivoCapabilityAvailabilityState::discovered;
  KivoCapabilityAccessOwner blockingOwner = KivoCapabilityAccessOwner::none;
  std::vector<std::string> requiredPermissions;
  std::optional<std::string> guardianPolicy;  // the descriptor's own text, not the guardian summary

  bool operator==(const KivoCapabilityAccessDeveloperDetail&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoCapabilityAccessDeveloperDetail, (),
                      (sourceAvailability, blockingOwner, requiredPermissions, guardianPolicy))
SUPPORT_JSON_DECLARE(KivoCapabilityAccessDeveloperDetail);

struct KivoCapabilityAccessProjection {
  std::string capabilityId;
  KivoCapabilityAccessState state = KivoCapabilityAccessState::ready;
  KivoCapabilityAccessOwner blockingOwner = KivoCapabilityAccessOwner::none;
  std::optional<std::string> safeNextAction;  // absent exactly when the state is ready
  std::optional<KivoCapabilityAccessDeveloperDetail> developerDetail;

  const std::string& id() const { return capabilityId; }

  // The first deciding rule wins: restricted mode, then the guardian's grants for the category,
  // then blocking words in the availability detail, then the claimed availability.
  static KivoCapabilityAccessProjection project(const KivoCapabilityDescriptor& capability,
                                                const std::optional<KivoGuardianPolicySummary>& guardian,
                                                bool includeDeveloperDetail);

  // The instruction shown for an access state; none for ready.
  static std::optional<std::string_view> safeNextActionFor(KivoCapabilityAccessState state);

  bool operator==(const KivoCapabilityAccessProjection&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoCapabilityAccessProjection, (),
                      (capabilityId, state, blockingOwner, safeNextAction, developerDetail))
SUPPORT_JSON_DECLARE(KivoCapabilityAccessProjection);

}  // namespace kivo
