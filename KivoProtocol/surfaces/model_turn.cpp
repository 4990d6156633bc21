/*
 * Defines the JSON coding of the turn request and result, and the request builder that clamps its
 * tool-call count.
 */
#include "KivoProtocol/surfaces/model_turn.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoUltraTurnRequest);
SUPPORT_JSON_DEFINE(KivoUltraTurnResult);

KivoUltraTurnRequest KivoUltraTurnRequest::make(KivoUltraTurnRequest fields) {
  if (fields.maxToolCalls < 0) fields.maxToolCalls = 0;
  return fields;
}

}  // namespace kivo
