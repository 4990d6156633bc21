// Whether an invocation is well formed and bound to the runner lease the host application
// recorded for this very launch. validateInvocation checks the invocation alone (identifiers,
// journal directory, digest formats, the descriptor's catalog policy and its digest), once per
// request; validateLease then compares a lease with the accepted invocation and with the running
// process, as often as the lease must be re-read. Both answer the first broken rule as a contract
// error, or nothing.
//
//   if (auto refused = validateInvocation(invocation, storage)) ...
//   if (auto refused = validateLease(invocation, lease, *RunnerHostProcessIdentity::of(getpid()))) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/runner/runner_lease.h"
#include "KivoProtocol/runner_host/runner_host_contract_error.h"
#include "KivoProtocol/runner_host/runner_host_invocation.h"
#include "KivoProtocol/runner_host/runner_host_process_identity.h"
#include "Support/uuid/uuid.h"

namespace kivo::runner_host {

inline constexpr std::size_t kMaximumJournalDirectoryBytes = 4'096;

// The bytes a descriptor digest covers: compact JSON, keys sorted at every level, "/" escaped,
// absent optionals left out, stdin as padded base64.
std::string descriptorDigestEncoding(const RunnerHostCommandDescriptor& descriptor);

// SHA-256 of the digest encoding as 64 lower-case hexadecimal digits.
std::string descriptorDigest(const RunnerHostCommandDescriptor& descriptor);

// SHA-256 of the nonce's 36-character upper-case text, as 64 lower-case hexadecimal digits.
std::string launchNonceDigest(const support::Uuid& launchNonce);

bool isAllZeroUUID(const support::Uuid& identifier) noexcept;

// `path`, standardized as a directory, is `journals` in the operator storage directory.
bool isJournalDirectory(std::string_view path, std::string_view operatorStorageDirectory);

// The invocation's own rules, in order: generation and identifiers, journal directory shape,
// digest formats, journal directory identity (invalidLeaseIdentity); the descriptor's catalog
// policy (its own error); the descriptor digest (invalidNonce).
std::optional<RunnerHostContractError> validateInvocation(const RunnerHostInvocation& invocation,
                                                          std::string_view operatorStorageDirectory);

// The lease, for an invocation validateInvocation has accepted (its rules are not run again): same
// plan, lease, generation and digests; dispatching or running; no cancellation requested; the
// current command and its digest; a helper record naming this helper instance, the runner host,
// the launch nonce's digest, `process` exactly and a direct child. Any mismatch is
// invalidLeaseIdentity.
std::optional<RunnerHostContractError> validateLease(const RunnerHostInvocation& invocation,
                                                     const kivo::runner::RunnerLeaseRecord& lease,
                                                     const RunnerHostProcessIdentity& process);

}  // namespace kivo::runner_host
