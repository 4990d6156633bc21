/*
 * Supplies the JSON coding definition for the run space summary.
 */
#include "KivoProtocol/receipts/run_space_summary.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoRunSpaceSummary);

}  // namespace kivo
