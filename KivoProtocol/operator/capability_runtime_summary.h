// The capability registry snapshot the host application publishes to its surfaces (carried as
// the autonomy aggregate's `capabilityRuntime`), and its readiness digest: how many capabilities
// are usable, need approval, need setup or are unavailable, with one headline and one next action.
// Decoding is strict: one bad element of any list fails the whole snapshot.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/operator/capability_descriptor.h"
#include "KivoProtocol/operator/capability_invocation.h"
#include "KivoProtocol/operator/plugin_guardian_policy.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoCapabilityReadinessSummary {
  std::int64_t total = 0;
  std::int64_t ready = 0;
  std::int64_t approvalRequired = 0;
  std::int64_t limited = 0;
  std::int64_t blocked = 0;
  std::int64_t active = 0;
  std::int64_t pluginTotal = 0;
  std::int64_t trustedPlugins = 0;
  std::int64_t reviewPlugins = 0;
  std::string headline;
  std::optional<std::string> nextAction;

  bool operator==(const KivoCapabilityReadinessSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoCapabilityReadinessSummary, (),
                      (total, ready, approvalRequired, limited, blocked, active, pluginTotal, trustedPlugins,
                       reviewPlugins, headline, nextAction))
SUPPORT_JSON_DECLARE(KivoCapabilityReadinessSummary);

struct KivoCapabilityRuntimeSummary {
  std::vector<KivoCapabilityDescriptor> capabilities;
  std::vector<KivoCapabilityHighlight> highlightedCapabilities;
  std::vector<KivoCapabilityInvocation> activeInvocations;
  std::vector<KivoCapabilityArtifact> recentArtifacts;
  std::vector<KivoPluginSummary> plugins;
  std::optional<KivoCapabilityReadinessSummary> readiness;  // only when its producer computed one
  std::optional<KivoGuardianPolicySummary> guardianPolicy;
  support::Date updatedAt;

  // Projects every capability (without developer detail) and counts the verdicts, the
  // invocations in flight and the plugins by trust. Never fails.
  static KivoCapabilityReadinessSummary makeReadinessSummary(
      const std::vector<KivoCapabilityDescriptor>& capabilities,
      const std::vector<KivoCapabilityInvocation>& activeInvocations, const std::vector<KivoPluginSummary>& plugins,
      const std::optional<KivoGuardianPolicySummary>& guardianPolicy);

  bool operator==(const KivoCapabilityRuntimeSummary&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoCapabilityRuntimeSummary, (),
                      (capabilities, highlightedCapabilities, activeInvocations, recentArtifacts, plugins, readiness,
                       guardianPolicy, updatedAt))
SUPPORT_JSON_DECLARE(KivoCapabilityRuntimeSummary);

}  // namespace kivo
