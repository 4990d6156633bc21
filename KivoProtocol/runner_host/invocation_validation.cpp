/*
 * Decides whether an invocation is acceptable, in two separate functions. validateInvocation looks
 * at the identifiers, journal directory, digest shapes, the descriptor's own rules and finally the
 * descriptor's digest. validateLease compares the invocation with a lease record and a process
 * identity, and does not repeat the first set of checks. Both rest on descriptorDigest, which
 * hashes one fixed JSON encoding, so two sides agree only if they encode alike.
 */
#include "KivoProtocol/runner_host/invocation_validation.h"

#include "KivoProtocol/runner_host/descriptor_validation.h"
#include "KivoProtocol/runner_host/path_rules.h"
#include "KivoProtocol/runner_host/text_rules.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace kivo::runner_host {
namespace {

using Error = RunnerHostContractError;
using kivo::runner::RunnerLeaseState;

// These settings are part of the digest. Changing key order, date form or slash escaping can
// change the bytes hashed, and digests recorded before would no longer match.
constexpr support::json::EncoderSettings kDigestEncoding{support::json::KeyForm::asDeclared,
                                                         support::json::DateForm::secondsSince2001,
                                                         /*sortedKeys=*/true, /*escapeSlash=*/true};

// A generation of 0 or an all-zero UUID counts as not set.
bool identifiersAreSet(const RunnerHostInvocation& invocation) {
  return invocation.generation != 0 && !isAllZeroUUID(invocation.planID) && !isAllZeroUUID(invocation.leaseID) &&
         !isAllZeroUUID(invocation.helperInstanceID) && !isAllZeroUUID(invocation.launchNonce);
}

bool journalDirectoryIsShaped(std::string_view path) {
  return !path.empty() && path.size() <= kMaximumJournalDirectoryBytes && path.starts_with('/');
}

bool digestsAreShaped(const RunnerHostInvocation& invocation) {
  return isHexDigest(invocation.planDigest) && isHexDigest(invocation.authorizationDigest) &&
         isHexDigest(invocation.descriptorDigest);
}

bool helperIsThisProcess(const RunnerHostInvocation& invocation, const kivo::runner::RunnerHelperIdentity& helper,
                         const RunnerHostProcessIdentity& process) {
  // A process ID can be reused by the system, so the start time has to match as well, down to the
  // microsecond. The lease holds a digest of the launch nonce, so the invocation's nonce is hashed
  // before the comparison.
  return helper.helperInstanceID == invocation.helperInstanceID && textEqual(helper.bundleID, kRunnerHostIdentifier) &&
         textEqual(helper.launchNonceDigest, launchNonceDigest(invocation.launchNonce)) && helper.pid == process.pid &&
         helper.startTimeSeconds == process.startTimeSeconds &&
         helper.startTimeMicroseconds == process.startTimeMicroseconds && helper.directChild;
}

bool leaseMatches(const RunnerHostInvocation& invocation, const kivo::runner::RunnerLeaseRecord& lease,
                  const RunnerHostProcessIdentity& process) {
  if (lease.planID != invocation.planID || lease.leaseID != invocation.leaseID ||
      lease.generation != invocation.generation) {
    return false;
  }
  if (!textEqual(lease.planDigest, invocation.planDigest) ||
      !textEqual(lease.authorizationDigest, invocation.authorizationDigest)) {
    return false;
  }
  if (lease.state != RunnerLeaseState::dispatching && lease.state != RunnerLeaseState::running) return false;
  if (lease.cancellation.requested) return false;
  if (!lease.currentCommandID || !textEqual(*lease.currentCommandID, invocation.descriptor.commandID)) return false;
  // Hashed again from the descriptor itself instead of using invocation.descriptorDigest, so this
  // comparison does not depend on validateInvocation having run.
  if (!lease.currentCommandDigest || !textEqual(*lease.currentCommandDigest, descriptorDigest(invocation.descriptor))) {
    return false;
  }
  return lease.helper && helperIsThisProcess(invocation, *lease.helper, process);
}

}  // namespace

std::string descriptorDigestEncoding(const RunnerHostCommandDescriptor& descriptor) {
  try {
    return support::json::encode(descriptor, kDigestEncoding);
  } catch (const std::exception&) {
    return {};  // an unencodable descriptor hashes as no bytes and so matches no recorded digest
  }
}

std::string descriptorDigest(const RunnerHostCommandDescriptor& descriptor) {
  return support::hex::sha256Hex(descriptorDigestEncoding(descriptor));
}

// The text form of the UUID is hashed, not its 16 bytes, so whoever records the digest must use
// the same spelling.
std::string launchNonceDigest(const support::Uuid& launchNonce) {
  return support::hex::sha256Hex(launchNonce.string());
}

bool isAllZeroUUID(const support::Uuid& identifier) noexcept { return identifier == support::Uuid(); }

bool isJournalDirectory(std::string_view path, std::string_view operatorStorageDirectory) {
  // With an empty storage directory the expected path would become "/journals", so that is refused
  // first. For "/data/op" the accepted directory is "/data/op/journals", after both sides are
  // standardized.
  if (path.empty() || operatorStorageDirectory.empty()) return false;
  return standardizedPath(path) == standardizedPath(std::string(operatorStorageDirectory) + "/journals");
}

std::optional<RunnerHostContractError> validateInvocation(const RunnerHostInvocation& invocation,
                                                          std::string_view operatorStorageDirectory) {
  if (!identifiersAreSet(invocation) || !journalDirectoryIsShaped(invocation.journalDirectory) ||
      !digestsAreShaped(invocation) || !isJournalDirectory(invocation.journalDirectory, operatorStorageDirectory)) {
    return Error::invalidLeaseIdentity;
  }
  // The descriptor's rules come before its digest, so a descriptor that fails both reports the
  // broken rule.
  if (auto refused = validateDescriptor(invocation.descriptor)) return refused;
  // The comparison is byte for byte, so a digest in the other letter case passes the shape check
  // and still ends as invalidNonce.
  if (descriptorDigest(invocation.descriptor) != invocation.descriptorDigest) return Error::invalidNonce;
  return std::nullopt;
}

std::optional<RunnerHostContractError> validateLease(const RunnerHostInvocation& invocation,
                                                     const kivo::runner::RunnerLeaseRecord& lease,
                                                     const RunnerHostProcessIdentity& process) {
  // The reason for a mismatch is not passed on: a wrong generation, a cancelled lease and a
  // different process look the same to the caller.
  if (!leaseMatches(invocation, lease, process)) return Error::invalidLeaseIdentity;
  return std::nullopt;
}

}  // namespace kivo::runner_host
