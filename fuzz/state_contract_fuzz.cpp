// Decodes arbitrary bytes as autonomy snapshot contract metadata and grades it against each known
// contract at ordinary and degenerate times (NaN, infinite, far away), with itself as the snapshot
// accepted last. The evaluator must never fail and its grade must keep its promises: always
// readable, actionable exactly when current or aging, the metadata handed back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/autonomy/state_contract.h"
#include "Support/json/codec.h"

namespace {

using kivo::AutonomyStateContract;
using kivo::AutonomyStateContractStatus;

// Grades one combination of contract, time and last accepted snapshot (`previous`, nullopt for
// none) and traps on the first broken promise. It catches nothing, so an exception from the
// evaluator also ends the run as a crash.
void grade(const AutonomyStateContract& metadata, std::string_view contractID, support::Date now,
           const std::optional<AutonomyStateContract>& previous) {
  // Scoped metadata is graded for the workspace it names itself, so the two agree; unscoped
  // metadata is graded for w1.
  const std::optional<std::string> workspace =
      metadata.scope ? metadata.scope->workspaceID : std::optional<std::string>("w1");
  const auto result = kivo::AutonomyStateContractEvaluator::evaluate(metadata, contractID, workspace, now, previous,
                                                                     metadata.generatedAt, true);
  const bool actionable =
      result.status == AutonomyStateContractStatus::current || result.status == AutonomyStateContractStatus::aging;
  // The comparison runs both ways: a current or aging result that is not actionable fails just as
  // an actionable result of another status does.
  if (!result.readable || result.actionable != actionable || !(result.metadata == metadata)) __builtin_trap();
  // An age may be absent or infinite but not NaN, which a plain subtraction from the NaN time
  // would give.
  if (result.ageSeconds && std::isnan(*result.ageSeconds)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  AutonomyStateContract metadata;
  try {
    metadata = support::json::decode<AutonomyStateContract>(text);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  // This decode sits outside the try, so metadata whose own encoding is rejected crashes the run
  // instead of counting as bad input.
  if (!(support::json::decode<AutonomyStateContract>(support::json::encode(metadata)) == metadata)) __builtin_trap();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // A missing or unparsable timestamp falls back to a default date, so the first two times below
  // exist for every input.
  const support::Date generated =
      support::parseISO8601(metadata.generatedAt.value_or(""), support::FractionalSeconds::optional)
          .value_or(support::Date());
  // 1e300 and -9.3e18 seconds are finite but lie outside a signed 64-bit integer, whose minimum is
  // about -9.22e18.
  const support::Date nows[] = {generated,
                                generated.addingTimeInterval(50),
                                support::Date::fromTimeIntervalSinceReferenceDate(nan),
                                support::Date::fromTimeIntervalSinceReferenceDate(infinity),
                                support::Date::fromTimeIntervalSinceReferenceDate(-infinity),
                                support::Date::fromTimeIntervalSinceReferenceDate(1e300),
                                support::Date::fromTimeIntervalSinceReferenceDate(-9.3e18)};
  // Kept in a named string because the array below holds only views, which must not outlive their
  // text.
  const std::string ownContractID = metadata.contractID.value_or("");
  const std::string_view contracts[] = {AutonomyStateContract::snapshotContractID,
                                        AutonomyStateContract::remoteContractID,
                                        AutonomyStateContract::workspaceSyncContractID, ownContractID};
  for (const std::string_view contractID : contracts) {
    for (const support::Date now : nows) {
      grade(metadata, contractID, now, std::nullopt);
      grade(metadata, contractID, now, metadata);
    }
  }
  (void)kivo::AutonomyStateContractEvaluator::evaluate(std::nullopt, "", std::nullopt, support::Date(), metadata,
                                                       std::nullopt, false);
  return 0;
}
