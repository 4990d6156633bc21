// Decodes arbitrary bytes as a list of pending approval rows, merges them with fixed autonomy
// approvals and evaluates a fixed answer against the merged list. The merged list never grows
// beyond its inputs or repeats an id, and no evaluation may fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include <vector>

#include "KivoProtocol/state/pending_approval_projection.h"
#include "Support/json/codec.h"
#include "Support/text/normalization.h"

namespace {

kivo::KivoAutonomyApprovalSummary autonomy(const char* id, double created) {
  kivo::KivoAutonomyApprovalSummary a;
  a.id = id;
  a.title = "Deploy";
  a.reason = "sign-off";
  a.expectedEffect = "goes live";
  a.createdAt = support::Date::fromTimeIntervalSince1970(created);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<kivo::KivoAutonomyApprovalSummary> autonomyApprovals = {
      autonomy("a", 1700000000), autonomy("x", 1700000000), autonomy("y", 1700000001)};
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  std::vector<kivo::KivoPlatformApprovalSummary> platform;
  try {
    platform = support::json::decode<std::vector<kivo::KivoPlatformApprovalSummary>>(json);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const auto merged = kivo::KivoPendingApprovalProjection::merged(platform, autonomyApprovals);
  if (merged.size() > platform.size() + autonomyApprovals.size()) std::abort();
  std::set<std::string> ids;
  for (const auto& row : merged) {
    if (!ids.insert(support::text::nfc(row.id)).second) std::abort();
  }
  for (const auto decision : {kivo::KivoApprovalDecision::approve, kivo::KivoApprovalDecision::deny}) {
    const auto resolution = kivo::KivoPlatformApprovalResolution::make(
        "a", decision, kivo::KivoApprovalDecisionSource::kivoHubInbox, kivo::KivoApprovalConfirmation::absent);
    (void)kivo::KivoApprovalDecisionPolicy::evaluate(resolution, merged);
  }
  for (const auto& row : platform) {
    (void)kivo::KivoPendingApprovalProjection::owner(row.id, platform, autonomyApprovals);
    (void)kivo::KivoApprovalDecisionPolicy::isHighRisk(row.risk);
  }
  return 0;
}
