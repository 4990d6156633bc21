/*
 * Defines the JSON coding of the inbox item.
 */
#include "KivoProtocol/autonomy/inbox.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyInboxItem);

}  // namespace kivo
