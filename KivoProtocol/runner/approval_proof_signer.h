// Verification of the host application's signed, single-use approval of one workspace mutation.
// A proof is accepted only when its schema is 1, it names the request's plan and request, carries
// the current approval session epoch (there is none while the safety state cannot be locked, and
// then no proof is accepted), has not expired, signs the request's canonical digest, and its
// signature is the HMAC-SHA256, under the approval key, of the signing message:
//   "<tag>|<digest>|<PLANID>|<REQUESTID>|<issuedAt>|<expiresAt>|<NONCE>|<epoch>"
// (times as seconds since 1970 in shortest form with a fraction, UUIDs upper case). The service
// never signs; the signing functions below are the host side's, kept here so both use one layout.
// One verification runs at a time; the answer is a bare yes or no.
//
//   if (!KivoExecutionAuthorizationProofSigner::shared().verify(request.authorizationProof, request, now)) reject();
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "KivoProtocol/operator_storage/approval_key.h"
#include "KivoProtocol/operator_storage/safety_state_store.h"
#include "Support/time/date.h"

namespace kivo::runner {

using kivo::operator_storage::ApprovalKey;
using kivo::operator_storage::ApprovalKeychainStore;
using kivo::operator_storage::approvalSecretURL;
using kivo::operator_storage::AutomationSafetyStateStore;

// Names the signed message's schema and version; 30 ASCII bytes, the same in the host application.
inline constexpr std::string_view workspaceMutationSigningTag = "kivo.workspace-mutation.sig.v1";
static_assert(workspaceMutationSigningTag.size() == 30);

// The UTF-8 message the proof's signature covers, for the digest given.
std::string workspaceMutationSigningMessage(const kivo::WorkspaceMutationAuthorizationProof& proof,
                                            std::string_view requestDigest);

// Standard base64 of HMAC-SHA256(key, message): 44 characters.
std::string workspaceMutationProofSignature(platform::crypto::ByteView key,
                                            const kivo::WorkspaceMutationAuthorizationProof& proof,
                                            std::string_view requestDigest);

// Byte equality whose time depends only on the length; different lengths are unequal at once.
bool constantTimeEquals(std::string_view a, std::string_view b);

class KivoExecutionAuthorizationProofSigner {
 public:
  using KeyFileLocator = std::function<std::optional<std::filesystem::path>()>;

  KivoExecutionAuthorizationProofSigner(
      ApprovalKeychainStore keychain, AutomationSafetyStateStore& stateStore,
      KeyFileLocator keyFileLocator = [] { return approvalSecretURL(); });
  KivoExecutionAuthorizationProofSigner(const KivoExecutionAuthorizationProofSigner&) = delete;
  KivoExecutionAuthorizationProofSigner& operator=(const KivoExecutionAuthorizationProofSigner&) = delete;

  // The process's signer: the approval keychain item of the default keychain and the shared
  // safety state store.
  static KivoExecutionAuthorizationProofSigner& shared();

  // True only when every check passes; `now` is the time the broker started on the request.
  bool verify(const kivo::WorkspaceMutationAuthorizationProof& proof, const kivo::WorkspaceMutationRequest& request,
              support::Date now);
  // Every check of verify() but the epoch's, for a caller that consumes the proof's nonce next:
  // the consumption compares the proof's epoch with the stored one under the state's lock (and
  // spends nothing when they differ), so reading the epoch here as well would only take that
  // lock twice per request.
  bool verifyBeforeConsumption(const kivo::WorkspaceMutationAuthorizationProof& proof,
                               const kivo::WorkspaceMutationRequest& request, support::Date now);

  AutomationSafetyStateStore& stateStore() noexcept { return stateStore_; }

 private:
  const ApprovalKey* signingKey();  // caller holds mutex_
  bool verifyLocked(const kivo::WorkspaceMutationAuthorizationProof& proof,
                    const kivo::WorkspaceMutationRequest& request, support::Date now, bool checkEpoch);

  ApprovalKeychainStore keychain_;
  AutomationSafetyStateStore& stateStore_;
  KeyFileLocator keyFileLocator_;
  std::mutex mutex_;
  std::optional<ApprovalKey> cachedKey_;  // never cleared for the life of the signer
};

}  // namespace kivo::runner
