/*
 * Supplies the JSON coding and the std::hash bodies for the four structs of a mutation request.
 * Each SUPPORT_JSON_DEFINE here pairs with a SUPPORT_JSON_DECLARE in the header. Only the request
 * has reading rules of its own, selected by the pointer type that jsonReadingRules takes. The hash
 * operators all forward to one shared helper.
 */
#include "KivoProtocol/contracts/workspace_mutation_request.h"

#include <string_view>

#include "Support/json/codec.h"
#include "Support/json/record_hash.h"

namespace kivo {

namespace {
// These must be spelled exactly like the struct's fields, so renaming a field means changing it
// here too.
constexpr std::string_view kListsEmptyWhenAbsent[] = {"expectedParentIdentities", "expectedSourceParentIdentities"};
}  // namespace

// The two parent-identity lists read as empty when missing or null; everything else is plain.
constexpr support::json::ReadingRules jsonReadingRules(const WorkspaceMutationRequest*) {
  return {.defaulted = kListsEmptyWhenAbsent};
}

SUPPORT_JSON_DEFINE(WorkspaceMutationIdentity);
SUPPORT_JSON_DEFINE(WorkspaceMutationProvenance);
SUPPORT_JSON_DEFINE(WorkspaceMutationAuthorizationProof);
SUPPORT_JSON_DEFINE(WorkspaceMutationRequest);

}  // namespace kivo

// Being noexcept, this ends the program if the hashing helper ever throws.
std::size_t std::hash<kivo::WorkspaceMutationIdentity>::operator()(
    const kivo::WorkspaceMutationIdentity& value) const noexcept {
  return support::json::hashValue(value);
}
std::size_t std::hash<kivo::WorkspaceMutationProvenance>::operator()(
    const kivo::WorkspaceMutationProvenance& value) const noexcept {
  return support::json::hashValue(value);
}
std::size_t std::hash<kivo::WorkspaceMutationAuthorizationProof>::operator()(
    const kivo::WorkspaceMutationAuthorizationProof& value) const noexcept {
  return support::json::hashValue(value);
}
std::size_t std::hash<kivo::WorkspaceMutationRequest>::operator()(
    const kivo::WorkspaceMutationRequest& value) const noexcept {
  return support::json::hashValue(value);
}
