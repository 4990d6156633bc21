// Decodes arbitrary bytes as an owned host's snapshot, as the owned-host read client does, and
// asks whether it is current at ordinary and degenerate times (NaN, infinite, far away), after
// nothing and after itself. A snapshot that decodes has passed every check, so its encoding must
// decode again to an equal snapshot; a snapshot is never current after itself.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "KivoProtocol/contracts/owned_host_snapshot.h"
#include "KivoProtocol/contracts/strict_contract_fields.h"
#include "Support/json/codec.h"

namespace {

using kivo::KivoOwnedHostSnapshot;

std::optional<KivoOwnedHostSnapshot> decoded(std::string_view text) {
  try {
    return support::json::decode<KivoOwnedHostSnapshot>(text);
  } catch (const support::json::DecodingError&) {
  } catch (const kivo::KivoExecutionCheckpointValidationError&) {}
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<KivoOwnedHostSnapshot> snapshot = decoded(text);
  if (!snapshot) return 0;
  const auto again = decoded(support::json::encode(*snapshot));
  if (!again || !(*again == *snapshot)) __builtin_trap();

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const support::Date generated = kivo::parseInternetDateTime(snapshot->generatedAt).value_or(support::Date());
  const support::Date nows[] = {generated,
                                generated.addingTimeInterval(45),
                                generated.addingTimeInterval(-5),
                                support::Date::fromTimeIntervalSinceReferenceDate(nan),
                                support::Date::fromTimeIntervalSinceReferenceDate(infinity),
                                support::Date::fromTimeIntervalSinceReferenceDate(-infinity),
                                support::Date::fromTimeIntervalSinceReferenceDate(1e300)};
  for (const support::Date now : nows) {
    const bool fresh = snapshot->isCurrent(snapshot->owner.hostID, now);
    const double age = now.timeIntervalSince(generated);
    if (fresh && !(age >= -5 && age <= 45)) __builtin_trap();
    if (snapshot->isCurrent(snapshot->owner.hostID, now, &*snapshot)) __builtin_trap();
    (void)snapshot->isCurrent("", now, &*snapshot);
  }
  return 0;
}
