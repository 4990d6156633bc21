// One entry of the capability registry (what a capability is, how risky it is, whether and where
// it can be used) and the short display line a surface features about one capability.
// The descriptor reads its core strictly and its tail with defaults; it never holds an empty
// surface list after construction or decoding: the category's default list stands in for it.
#pragma once

#include <boost/describe/class.hpp>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/operator/capability_vocabulary.h"
#include "KivoProtocol/receipts/tool_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/json/rules.h"

namespace kivo {

// The surfaces that offer a capability of this category when its descriptor names none.
std::vector<KivoCapabilitySurfaceAvailability> defaultSurfaceAvailability(KivoCapabilityCategory category);

struct KivoCapabilityDescriptor {
  std::string id;
  std::string displayName;
  KivoCapabilityCategory category = KivoCapabilityCategory::files;
  std::string description;
  std::vector<std::string> permissionsRequired;
  KivoCapabilityRiskLevel riskLevel = KivoCapabilityRiskLevel::safe;
  KivoCapabilityAvailabilityState availability = KivoCapabilityAvailabilityState::discovered;
  std::optional<std::string> availabilityDetail;
  std::vector<std::string> inputSchema;
  std::vector<std::string> outputSchema;
  std::vector<KivoToolExecutionMode> executionModes;
  KivoCapabilityVerificationStrategy verificationStrategy = KivoCapabilityVerificationStrategy::none;
  std::vector<std::string> artifactKinds;
  std::vector<KivoCapabilitySurfaceAvailability> surfaceAvailability;
  std::optional<std::string> guardianPolicy;
  std::string owner;
  std::optional<std::string> pluginId;
  std::vector<std::string> intentHints;
  KivoCapabilityApprovalPolicy approvalPolicy = KivoCapabilityApprovalPolicy::ask;
  bool dryRunSupported = false;
  std::vector<std::string> evidenceKinds;
  std::vector<std::string> hookParticipation;
  std::vector<std::string> workerRoles;
  std::vector<std::string> examples;
  std::vector<std::string> repairHints;
  std::vector<std::string> taskProfiles;
  KivoCapabilityRestrictedModeBehavior restrictedModeBehavior = KivoCapabilityRestrictedModeBehavior::allow;

  // The constructor's rule: the given fields, with an empty surface list replaced by the
  // category's default. (Assigning the field later stores what is assigned.)
  static KivoCapabilityDescriptor make(KivoCapabilityDescriptor fields);

  bool operator==(const KivoCapabilityDescriptor&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoCapabilityDescriptor, (),
                      (id, displayName, category, description, permissionsRequired, riskLevel, availability,
                       availabilityDetail, inputSchema, outputSchema, executionModes, verificationStrategy,
                       artifactKinds, surfaceAvailability, guardianPolicy, owner, pluginId, intentHints, approvalPolicy,
                       dryRunSupported, evidenceKinds, hookParticipation, workerRoles, examples, repairHints,
                       taskProfiles, restrictedModeBehavior))

// The tail fields take their default when missing or null; a present but malformed value fails.
inline constexpr std::string_view kCapabilityDescriptorDefaulted[] = {
    "surfaceAvailability", "intentHints",       "approvalPolicy",        "dryRunSupported",
    "evidenceKinds",       "hookParticipation", "workerRoles",           "examples",
    "repairHints",         "taskProfiles",      "restrictedModeBehavior"};
constexpr support::json::ReadingRules jsonReadingRules(const KivoCapabilityDescriptor*) {
  return {.explicitNull = support::json::ExplicitNull::absent, .defaulted = kCapabilityDescriptorDefaulted};
}
SUPPORT_JSON_DECLARE(KivoCapabilityDescriptor);

struct KivoCapabilityHighlight {
  std::string id;
  std::string title;
  std::optional<std::string> detail;
  KivoCapabilityAvailabilityState availability = KivoCapabilityAvailabilityState::discovered;
  KivoCapabilityTone tone = KivoCapabilityTone::neutral;

  bool operator==(const KivoCapabilityHighlight&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoCapabilityHighlight, (), (id, title, detail, availability, tone))
SUPPORT_JSON_DECLARE(KivoCapabilityHighlight);

}  // namespace kivo
