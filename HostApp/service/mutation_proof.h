// The host application's half of a workspace mutation's authorization: a fresh, single-use
// proof for one request, signed with the approval key under the current approval epoch. Every
// proof gets a new random nonce, is issued now and expires soon, and signs the request's
// canonical digest exactly as the runner service recomputes it, so any later change to the
// request (or a second use of the proof) is refused there.
//
//   signMutationRequest(request, loadApprovalKey(), currentApprovalEpoch(), Date::now());
#pragma once

#include <cstdint>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Platform/crypto/bytes.h"
#include "Support/time/date.h"

namespace korvane {

// How long a proof stays valid by default: long enough to reach the service, short enough that
// a proof lying around is soon worthless.
inline constexpr double kDefaultProofLifetimeSeconds = 60;
inline constexpr double kMaximumProofLifetimeSeconds = 600;

// Replaces the request's proof with a fresh one issued at `now` (whole seconds) that expires
// `lifetimeSeconds` later.
void signMutationRequest(kivo::WorkspaceMutationRequest& request, platform::crypto::ByteView approvalKey,
                         std::int64_t epoch, support::Date now, double lifetimeSeconds = kDefaultProofLifetimeSeconds);

}  // namespace korvane
