/*
 * Holds the definition of the context stack item's JSON coding.
 */
#include "KivoProtocol/receipts/context_stack.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoContextStackItem);

}  // namespace kivo
