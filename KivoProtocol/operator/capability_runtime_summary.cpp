/*
 * Condenses a registry snapshot into a readiness digest and defines the JSON coding of both.
 * Capabilities are first projected under the guardian policy and sorted into counters, then
 * invocations and plugins are counted from their own states. The order matters at the end: plugin
 * advice is used only if no capability supplied a next action, and the headline is built from the
 * finished counters.
 */
#include "KivoProtocol/operator/capability_runtime_summary.h"

#include "KivoProtocol/operator/capability_access_projection.h"
#include "Support/json/codec.h"

namespace kivo {

KivoCapabilityReadinessSummary KivoCapabilityRuntimeSummary::makeReadinessSummary(
    const std::vector<KivoCapabilityDescriptor>& capabilities,
    const std::vector<KivoCapabilityInvocation>& activeInvocations, const std::vector<KivoPluginSummary>& plugins,
    const std::optional<KivoGuardianPolicySummary>& guardianPolicy) {
  KivoCapabilityReadinessSummary summary;
  summary.total = static_cast<std::int64_t>(capabilities.size());
  for (const KivoCapabilityDescriptor& capability : capabilities) {
    // Kept non-const so that its next action can be moved into the summary below.
    KivoCapabilityAccessProjection projection =
        KivoCapabilityAccessProjection::project(capability, guardianPolicy, false);
    // Each listed state raises one counter, so ready, approvalRequired, limited and blocked add up
    // to total.
    switch (projection.state) {
      case KivoCapabilityAccessState::ready: ++summary.ready; break;
      case KivoCapabilityAccessState::approvalRequired: ++summary.approvalRequired; break;
      case KivoCapabilityAccessState::limited: ++summary.limited; break;
      case KivoCapabilityAccessState::denied:
      case KivoCapabilityAccessState::expired:
      case KivoCapabilityAccessState::unavailable:
      case KivoCapabilityAccessState::policyBlocked: ++summary.blocked; break;
    }
    // The first capability in registry order that needs action names it, not the most severe one.
    if (!summary.nextAction && projection.safeNextAction) summary.nextAction = std::move(projection.safeNextAction);
  }
  for (const KivoCapabilityInvocation& invocation : activeInvocations) {
    // States not listed here add nothing, so active can be smaller than the number of invocations
    // passed in.
    switch (invocation.state) {
      case KivoToolInvocationLifecycleState::awaitingApproval:
      case KivoToolInvocationLifecycleState::queued:
      case KivoToolInvocationLifecycleState::running:
      case KivoToolInvocationLifecycleState::verifying: ++summary.active; break;
      default: break;
    }
  }
  summary.pluginTotal = static_cast<std::int64_t>(plugins.size());
  for (const KivoPluginSummary& plugin : plugins) {
    // A plugin without a trust state counts in pluginTotal alone, as does a disabled one. Four
    // plugins that are trusted, revoked, disabled and without a state give pluginTotal 4,
    // trustedPlugins 1 and reviewPlugins 1.
    if (!plugin.trustState) continue;
    switch (*plugin.trustState) {
      case KivoPluginTrustState::builtIn:
      case KivoPluginTrustState::trusted: ++summary.trustedPlugins; break;
      case KivoPluginTrustState::review:
      case KivoPluginTrustState::revoked: ++summary.reviewPlugins; break;
      case KivoPluginTrustState::disabled: break;
    }
  }
  if (!summary.nextAction && summary.reviewPlugins >= 1) {
    summary.nextAction = "Review plugin trust before enabling an external ability bundle.";
  }
  // The wording differs from the field names: limited reads as "optional setup" and blocked as
  // "unavailable". Counts of 3, 1, 0 and 2 give "3 ready • 1 Ask First • 0 optional setup • 2
  // unavailable"; zero counts are not left out.
  summary.headline = std::to_string(summary.ready) + " ready \u2022 " + std::to_string(summary.approvalRequired) +
                     " Ask First \u2022 " + std::to_string(summary.limited) + " optional setup \u2022 " +
                     std::to_string(summary.blocked) + " unavailable";
  return summary;
}

SUPPORT_JSON_DEFINE(KivoCapabilityReadinessSummary);
SUPPORT_JSON_DEFINE(KivoCapabilityRuntimeSummary);

}  // namespace kivo
