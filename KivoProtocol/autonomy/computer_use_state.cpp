#include "KivoProtocol/autonomy/computer_use_state.h"

#include "Support/json/codec.h"

namespace kivo {

void toJSON(support::json::Writer& writer, const KivoAutonomyComputerUseState& value) {
  support::json::encodeDerived(writer, value);
}

void fromJSON(const support::json::Node& node, KivoAutonomyComputerUseState& value) {
  support::json::decodeDerived(node, value);
  // The last field, so the clock is read only once everything else has decoded.
  const std::optional<support::json::Node> slot = support::json::findMember(node, "lastUpdatedAt");
  if (!slot || slot->isNull()) value.lastUpdatedAt = support::json::decodingTime(node);
}

SUPPORT_RECORD_MEMBERS_DEFINE(KivoAutonomyComputerUseState);
bool operator==(const KivoAutonomyComputerUseState& a, const KivoAutonomyComputerUseState& b) {
  return support::json::canonicalEqual(a, b);
}

}  // namespace kivo
