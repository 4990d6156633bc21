/*
 * Supplies the JSON coding definitions for the two preflight records declared in the header.
 */
#include "KivoProtocol/surfaces/ssh_preflight_progress.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoSSHPreflightRequest);
SUPPORT_JSON_DEFINE(KivoSSHPreflightUpdate);

}  // namespace kivo
