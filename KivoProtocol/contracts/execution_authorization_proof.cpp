/*
 * Supplies the JSON codec and the hash of the approval proof, so code that includes the header
 * needs only declarations.
 */
#include "KivoProtocol/contracts/execution_authorization_proof.h"

#include "Support/json/codec.h"
#include "Support/json/record_hash.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoExecutionAuthorizationProof);

}  // namespace kivo

std::size_t std::hash<kivo::KivoExecutionAuthorizationProof>::operator()(
    const kivo::KivoExecutionAuthorizationProof& value) const noexcept {
  return support::json::hashValue(value);
}
