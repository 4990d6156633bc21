#include "KivoProtocol/state/platform_state.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoPlatformPerformanceState);
SUPPORT_JSON_DEFINE(KivoPlatformState);

}  // namespace kivo
