#include "KivoProtocol/contracts/workspace_mutation_request.h"

#include <string_view>

#include "Support/json/codec.h"

namespace kivo {

namespace {
constexpr std::string_view kListsEmptyWhenAbsent[] = {"expectedParentIdentities",
                                                      "expectedSourceParentIdentities"};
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
