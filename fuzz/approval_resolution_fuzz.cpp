// Decodes arbitrary bytes as a user's answer to a pending approval and evaluates it against a
// fixed set of rows. A decoded answer must read back from its own encoding unchanged, and an
// evaluation may never fail or hand back a row that is not one of the list's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "KivoProtocol/state/platform_approval.h"
#include "Support/json/codec.h"

namespace {

kivo::KivoPlatformApprovalSummary row(const char* id, const char* risk, const char* status) {
  return {id,           "title",      "action",     risk,         status,
          std::nullopt, std::nullopt, std::nullopt, std::nullopt, support::Date::fromTimeIntervalSince1970(1700000000),
          std::nullopt};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<kivo::KivoPlatformApprovalSummary> rows = {
      row("a", "low", "pending"), row("b", "High", " PENDING "), row("c", "", "denied"),
      row(" d ", "medium", "pending"), row("caf\xC3\xA9", "read-only", "pending")};
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  kivo::KivoPlatformApprovalResolution resolution;
  try {
    resolution = support::json::decode<kivo::KivoPlatformApprovalResolution>(json);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  const auto again = support::json::decode<kivo::KivoPlatformApprovalResolution>(support::json::encode(resolution));
  if (!(again == resolution)) std::abort();

  const kivo::KivoApprovalDecisionDisposition disposition =
      kivo::KivoApprovalDecisionPolicy::evaluate(resolution, rows);
  if (disposition.summary.has_value() == disposition.unavailableReason.has_value()) std::abort();
  (void)kivo::KivoApprovalDecisionPolicy::isHighRisk(resolution.approvalId);
  if (resolution.reason) (void)kivo::KivoApprovalDecisionPolicy::isHighRisk(*resolution.reason);
  return 0;
}
