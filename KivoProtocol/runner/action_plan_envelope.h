// The record the host application sends with an approved plan: the plan, the proof that the user
// approved it, the request time, the workspace mutations the plan will ask for, their
// cancellations and the identifier under which the run can be cancelled. Decoding tolerates older
// senders: the proof under the legacy key "approvalToken", missing request lists (empty), a
// missing cancellation list (derived from the requests) and a missing cancellation identifier
// (a fresh random one). Encoding writes the proof under "approvalToken" and every list.
#pragma once

#include <vector>

#include "KivoProtocol/contracts/execution_authorization_proof.h"
#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "KivoProtocol/contracts/workspace_mutation_response.h"
#include "KivoProtocol/runner/action_plan.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"
#include "Support/uuid/uuid.h"

namespace kivo::runner {

struct ExecutionAuthorizedActionPlanEnvelope {
  ActionPlan plan;
  kivo::KivoExecutionAuthorizationProof executionAuthorizationProof;
  support::Date requestedAt;
  std::vector<kivo::WorkspaceMutationRequest> workspaceMutationRequests;
  std::vector<kivo::WorkspaceMutationCancellationRequest> workspaceMutationCancellationRequests;
  support::Uuid runnerCancellationID;
};
SUPPORT_JSON_DECLARE(ExecutionAuthorizedActionPlanEnvelope);

// One cancellation request per mutation request, in order: schema version 1 and the request's
// `requestID` and `cancellationID`.
std::vector<kivo::WorkspaceMutationCancellationRequest> derivedCancellationRequests(
    const std::vector<kivo::WorkspaceMutationRequest>& requests);

}  // namespace kivo::runner
