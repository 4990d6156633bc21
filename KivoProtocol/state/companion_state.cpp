/*
 * Supplies JSON definitions for the outfit and state, and compares states through canonicalEqual.
 */
#include "KivoProtocol/state/companion_state.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoStateOutfit);
SUPPORT_JSON_DEFINE(KivoState);

bool operator==(const KivoState& a, const KivoState& b) { return support::json::canonicalEqual(a, b); }

}  // namespace kivo
