/*
 * Holds the definition of the look preset's JSON coding.
 */
#include "KivoProtocol/receipts/look_preset.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoLookPreset);

}  // namespace kivo
