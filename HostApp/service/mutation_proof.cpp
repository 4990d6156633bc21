/*
 * Fills in a workspace mutation request's authorization proof and signs it, tying it to the
 * request's IDs and digest, an epoch and a validity window.
 */
#include "HostApp/service/mutation_proof.h"

#include <cmath>

#include "KivoProtocol/runner/approval_proof_signer.h"
#include "KivoProtocol/runner/request_digest.h"
#include "Support/uuid/uuid.h"

namespace korvane {

void signMutationRequest(kivo::WorkspaceMutationRequest& request, platform::crypto::ByteView approvalKey,
                         std::int64_t epoch, support::Date now, double lifetimeSeconds) {
  // Whole seconds travel unchanged through every date form the two programs use.
  const support::Date issuedAt = support::Date::fromTimeIntervalSince1970(std::floor(now.timeIntervalSince1970()));
  kivo::WorkspaceMutationAuthorizationProof& proof = request.authorizationProof;
  proof = kivo::WorkspaceMutationAuthorizationProof{};
  proof.schemaVersion = 1;
  proof.planID = request.planID;
  proof.requestID = request.requestID;
  proof.issuedAt = issuedAt;
  // Rounding up keeps the expiry whole too: a call at 1000.7 with a lifetime of 59.5 seconds gives
  // a proof from 1000 to 1060.
  proof.expiresAt = issuedAt.addingTimeInterval(std::ceil(lifetimeSeconds));
  proof.epoch = epoch;
  proof.nonce = support::Uuid::random();
  proof.requestDigest = kivo::runner::WorkspaceMutationCanonicalizer::requestDigest(request);
  // Signed last, because the signature call takes the proof with its other fields and digest
  // already filled in.
  proof.signature = kivo::runner::workspaceMutationProofSignature(approvalKey, proof, proof.requestDigest);
}

}  // namespace korvane
