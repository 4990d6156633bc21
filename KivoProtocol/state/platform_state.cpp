#include "KivoProtocol/state/platform_state.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoPlatformPerformanceState);
SUPPORT_JSON_DEFINE(KivoPlatformState);

SUPPORT_RECORD_MEMBERS_DEFINE(KivoPlatformState);
bool operator==(const KivoPlatformState& a, const KivoPlatformState& b) { return support::json::canonicalEqual(a, b); }

}  // namespace kivo
