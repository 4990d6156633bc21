// An installed ability bundle (plugin) with how far it is trusted, and a snapshot of the guardian,
// the approval and access policy in force. The readiness digest counts plugins by trust; the
// access projection reads the guardian's grants and restrictions. Plain values, coded strictly.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/operator/capability_vocabulary.h"
#include "Support/json/declare.h"

namespace kivo {

struct KivoPluginSummary {
  std::string id;
  std::string name;
  std::string version;
  std::string sourceOwner;
  bool enabled = false;
  KivoPluginStatus status = KivoPluginStatus::installed;
  std::optional<std::string> summary;
  std::optional<std::string> errorSummary;
  std::int64_t capabilityCount = 0;
  std::int64_t hookCount = 0;
  std::int64_t skillCount = 0;
  std::int64_t ruleCount = 0;
  std::vector<std::string> permissions;
  std::vector<std::string> dependencies;
  std::optional<KivoPluginTrustState> trustState;
  std::optional<std::string> trustSummary;

  bool operator==(const KivoPluginSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoPluginSummary, (),
                      (id, name, version, sourceOwner, enabled, status, summary, errorSummary, capabilityCount,
                       hookCount, skillCount, ruleCount, permissions, dependencies, trustState, trustSummary))
SUPPORT_JSON_DECLARE(KivoPluginSummary);

struct KivoGuardianPolicySummary {
  std::string defaultApprovalPolicy;  // free text, not an approval policy value
  bool allowOnceSupported = false;
  bool allowSessionSupported = false;
  bool mediumRiskAutoApproveEnabled = false;
  bool dryRunEnabled = false;
  bool appAllowlistEnabled = false;
  std::int64_t appAllowlistCount = 0;
  bool domainAllowlistEnabled = false;
  std::int64_t domainAllowlistCount = 0;
  bool accessibilityGranted = false;
  bool screenRecordingGranted = false;
  bool browserAutomationAvailable = false;
  bool computerUseEnabled = false;
  std::optional<bool> restrictedAppStoreMode;
  std::optional<std::string> restrictedReason;
  // Capability identifiers or category raw values held back; an empty list is not an absent one.
  std::optional<std::vector<std::string>> restrictedCapabilities;
  std::optional<std::string> summary;

  bool operator==(const KivoGuardianPolicySummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoGuardianPolicySummary, (),
                      (defaultApprovalPolicy, allowOnceSupported, allowSessionSupported, mediumRiskAutoApproveEnabled,
                       dryRunEnabled, appAllowlistEnabled, appAllowlistCount, domainAllowlistEnabled,
                       domainAllowlistCount, accessibilityGranted, screenRecordingGranted, browserAutomationAvailable,
                       computerUseEnabled, restrictedAppStoreMode, restrictedReason, restrictedCapabilities, summary))
SUPPORT_JSON_DECLARE(KivoGuardianPolicySummary);

}  // namespace kivo
