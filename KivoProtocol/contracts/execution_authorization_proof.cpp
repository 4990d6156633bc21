#include "KivoProtocol/contracts/execution_authorization_proof.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoExecutionAuthorizationProof);

}  // namespace kivo
