/*
 * Defines the JSON coding of invocations and artifacts, without custom rules.
 */
#include "KivoProtocol/operator/capability_invocation.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoCapabilityInvocation);
SUPPORT_JSON_DEFINE(KivoCapabilityArtifact);

}  // namespace kivo
