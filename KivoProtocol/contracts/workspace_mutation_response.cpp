#include "KivoProtocol/contracts/workspace_mutation_response.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(WorkspaceMutationResponse);
SUPPORT_JSON_DEFINE(WorkspaceMutationCancellationRequest);
SUPPORT_JSON_DEFINE(WorkspaceMutationCancellationResponse);

}  // namespace kivo
