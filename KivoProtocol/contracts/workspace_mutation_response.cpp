/*
 * Gives the mutation response and the cancellation pair their JSON coding and std::hash; each hash
 * hands the whole value to the same Support/json layer that codes it, so equal values hash
 * equally.
 */
#include "KivoProtocol/contracts/workspace_mutation_response.h"

#include "Support/json/codec.h"
#include "Support/json/record_hash.h"

namespace kivo {

SUPPORT_JSON_DEFINE(WorkspaceMutationResponse);
SUPPORT_JSON_DEFINE(WorkspaceMutationCancellationRequest);
SUPPORT_JSON_DEFINE(WorkspaceMutationCancellationResponse);

}  // namespace kivo

// This is noexcept, so an exception escaping hashValue would end the program through
// std::terminate.
std::size_t std::hash<kivo::WorkspaceMutationResponse>::operator()(
    const kivo::WorkspaceMutationResponse& value) const noexcept {
  return support::json::hashValue(value);
}
std::size_t std::hash<kivo::WorkspaceMutationCancellationRequest>::operator()(
    const kivo::WorkspaceMutationCancellationRequest& value) const noexcept {
  return support::json::hashValue(value);
}
std::size_t std::hash<kivo::WorkspaceMutationCancellationResponse>::operator()(
    const kivo::WorkspaceMutationCancellationResponse& value) const noexcept {
  return support::json::hashValue(value);
}
