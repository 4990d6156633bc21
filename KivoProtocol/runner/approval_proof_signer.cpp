/*
 * Rebuilds the signed text of an approval proof from the proof's fields and the request's digest,
 * and compares the HMAC of that text with the signature the proof carries. Both public checks take
 * one mutex and go through verifyLocked(), which turns a proof down on plain field comparisons
 * before it hashes the request, and hashes before it looks for the key. The key is looked up on
 * first need and then kept under that same mutex.
 */
#include "KivoProtocol/runner/approval_proof_signer.h"

#include "KivoProtocol/runner/request_digest.h"
#include "Platform/crypto/constant_time.h"
#include "Platform/crypto/hmac_sha256.h"
#include "Platform/keychain/file_keychain.h"
#include "Support/base64/base64.h"
#include "Support/time/proof_time_text.h"

namespace kivo::runner {

using kivo::operator_storage::ApprovalKey;
using kivo::operator_storage::ApprovalKeychainStore;
using kivo::operator_storage::AutomationSafetyStateStore;
using kivo::operator_storage::resolveApprovalKey;

std::string workspaceMutationSigningMessage(const kivo::WorkspaceMutationAuthorizationProof& proof,
                                            std::string_view requestDigest) {
  std::string message;
  message.reserve(256);
  message += workspaceMutationSigningTag;
  message += '|';
  message += requestDigest;
  message += '|';
  message += proof.planID.string();
  message += '|';
  message += proof.requestID.string();
  message += '|';
  message += support::proofTimeText(proof.issuedAt);
  message += '|';
  message += support::proofTimeText(proof.expiresAt);
  message += '|';
  message += proof.nonce.string();
  message += '|';
  // Being inside the signed text, the epoch cannot be rewritten in a proof to match a raised one
  // without breaking the signature.
  message += std::to_string(proof.epoch);
  return message;
}

std::string workspaceMutationProofSignature(platform::crypto::ByteView key,
                                            const kivo::WorkspaceMutationAuthorizationProof& proof,
                                            std::string_view requestDigest) {
  const std::string message = workspaceMutationSigningMessage(proof, requestDigest);
  const auto code = platform::crypto::hmacSha256(key, platform::crypto::bytesOf(message));
  // 32 MAC bytes are ten groups of three and two bytes over, so 11 groups of four characters: 44,
  // the last one '='.
  return support::base64Encode(code);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  return platform::crypto::constantTimeEqual(platform::crypto::bytesOf(a), platform::crypto::bytesOf(b));
}

KivoExecutionAuthorizationProofSigner::KivoExecutionAuthorizationProofSigner(ApprovalKeychainStore keychain,
                                                                             AutomationSafetyStateStore& stateStore,
                                                                             KeyFileLocator keyFileLocator)
    : keychain_(std::move(keychain)), stateStore_(stateStore), keyFileLocator_(std::move(keyFileLocator)) {}

KivoExecutionAuthorizationProofSigner& KivoExecutionAuthorizationProofSigner::shared() {
  static KivoExecutionAuthorizationProofSigner signer(
      ApprovalKeychainStore::runnerApproval(platform::keychain::defaultKeychain()),
      AutomationSafetyStateStore::shared());
  return signer;
}

const ApprovalKey* KivoExecutionAuthorizationProofSigner::signingKey() {
  // A lookup that finds nothing leaves the cache empty, so the next call tries again; a key once
  // found is used for as long as the signer lives.
  if (!cachedKey_) {
    // An empty std::function throws when called, so it is tested first and counts as having no key
    // file.
    const std::optional<std::filesystem::path> keyFile = keyFileLocator_ ? keyFileLocator_() : std::nullopt;
    cachedKey_ = resolveApprovalKey(keychain_, keyFile);
  }
  return cachedKey_ ? &*cachedKey_ : nullptr;
}

bool KivoExecutionAuthorizationProofSigner::verify(const kivo::WorkspaceMutationAuthorizationProof& proof,
                                                   const kivo::WorkspaceMutationRequest& request, support::Date now) {
  // Also guards the cached key. std::mutex is not recursive, so nothing called from here may enter
  // a public check again.
  const std::lock_guard lock(mutex_);
  return verifyLocked(proof, request, now, true);
}

bool KivoExecutionAuthorizationProofSigner::verifyBeforeConsumption(
    const kivo::WorkspaceMutationAuthorizationProof& proof, const kivo::WorkspaceMutationRequest& request,
    support::Date now) {
  const std::lock_guard lock(mutex_);
  return verifyLocked(proof, request, now, false);
}

bool KivoExecutionAuthorizationProofSigner::verifyLocked(const kivo::WorkspaceMutationAuthorizationProof& proof,
                                                         const kivo::WorkspaceMutationRequest& request,
                                                         support::Date now, bool checkEpoch) {
  if (proof.schemaVersion != 1) return false;
  if (proof.planID != request.planID || proof.requestID != request.requestID) return false;
  if (checkEpoch) {
    // A state that cannot be locked (held elsewhere past the lock wait, or its directory or lock
    // file unusable) tells nothing about the epoch: taking it as 0 would let a proof of epoch 0
    // through after the epoch was raised, so no proof is accepted then.
    const auto epoch = stateStore_.currentApprovalSessionEpoch();
    // Equality, not a minimum: with 4 stored, proofs of 3 and 5 both fail.
    if (!epoch || proof.epoch != epoch->epoch) return false;
  }
  // A proof whose expiry equals `now` has already expired.
  if (!(proof.expiresAt > now)) return false;
  // Hashed from the request at hand, so a proof approved for other contents fails here, before the
  // key is looked up.
  const std::string digest = WorkspaceMutationCanonicalizer::requestDigest(request);
  if (digest != proof.requestDigest) return false;
  const ApprovalKey* key = signingKey();
  if (key == nullptr) return false;
  // The base64 texts are compared, not decoded bytes, so the proof must carry the same encoding
  // that workspaceMutationProofSignature() produces.
  return constantTimeEquals(proof.signature, workspaceMutationProofSignature(*key, proof, digest));
}

}  // namespace kivo::runner
