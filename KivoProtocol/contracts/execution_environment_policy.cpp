/*
 * Holds the rules of each policy record and throws at the first one broken. Within a record, list
 * sizes are checked before entries, and entries before rules that combine fields, so the order of
 * statements decides which error is reported. The tests pin that order. Records that own others
 * call validate() on them, and decoding reports the same failures under the label of the record
 * that failed.
 */
#include "KivoProtocol/contracts/execution_environment_policy.h"

#include "KivoProtocol/contracts/strict_contract_error.h"
#include "KivoProtocol/contracts/strict_contract_fields.h"
#include "Support/json/codec.h"

namespace kivo {

namespace {

using Error = KivoExecutionCheckpointValidationError;
using Limits = KivoExecutionCheckpointLimits;

// Counts the whole name with its dots: 253 bytes pass and 254 do not.
constexpr std::int64_t kMaxHostnameBytes = 253;

// The size is cast so that both sides of the comparison are signed. A list of exactly the maximum
// length passes.
template <class T>
bool exceedsListLimit(const std::vector<T>& list) {
  return static_cast<std::int64_t>(list.size()) > Limits::maxListCount;
}

// Plain ranges do not depend on the locale, and bytes above 0x7F match none of them whether char
// is signed or not.
bool isLabelByte(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; }

// Lower-case labels of digits, letters and inner hyphens, joined by single
// dots. Upper case, wildcards, "@", ":", "/", backslash, space, underscore,
// non-ASCII bytes and empty labels (leading, trailing or doubled dots) all
// fall outside this form.
bool isPortableHostname(std::string_view name) {
  // Start of the label being checked. For "a..b" the first label is "a", then start becomes 2, the
  // next dot is also at 2, and the empty label is refused.
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Emptiness must be tested first, since front() and back() are undefined on an empty view. A
    // trailing dot ends here too: start then equals the size, where substr still gives an empty
    // view.
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      if (!isLabelByte(c)) return false;
    }
    // Tested after the label, so the last label is checked as well. Without this exit, npos + 1
    // would wrap to 0 and the scan would start again for ever.
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Both ends are inclusive. Zero does not mean unlimited; it is refused like a negative value.
void checkCap(std::int64_t value, std::int64_t max, const char* field) {
  if (value < 1 || value > max) throw Error::invalidField(field);
}

}  // namespace

void KivoExecutionExecutableIdentity::validate() const {
  validateIdentifier(executableID, "executableID");
  validateAbsolutePath(path, "path");
  validateSHA256Hex(identityHash, "identityHash");
}

void KivoExecutionRuntimeIdentity::validate() const {
  validateIdentifier(runtimeID, "runtimeID");
  // Version is free text rather than an identifier: three spaces pass, an empty string does not.
  validateBoundedText(version, "version", Limits::maxIDLength, false);
  validateSHA256Hex(identityHash, "identityHash");
}

void KivoExecutionExecutableAllowlist::validate() const {
  // Both sizes are checked before either list is walked, so too many runtimes are reported ahead
  // of a bad executable.
  if (exceedsListLimit(executables)) throw Error::invalidField("executables");
  if (exceedsListLimit(runtimes)) throw Error::invalidField("runtimes");
  for (const auto& executable : executables) executable.validate();
  for (const auto& runtime : runtimes) runtime.validate();
}

void KivoExecutionNetworkHost::validate() const {
  // Length and form both report "hostname", so the error does not tell which of them failed.
  validateBoundedText(hostname, "hostname", kMaxHostnameBytes, false);
  if (!isPortableHostname(hostname)) throw Error::invalidField("hostname");
  if (port && (*port < 1 || *port > 65'535)) throw Error::invalidField("port");
}

void KivoExecutionNetworkPolicy::validate() const {
  if (exceedsListLimit(allowedHosts)) throw Error::invalidField("allowedHosts");
  if (exceedsListLimit(allowedScopes)) throw Error::invalidField("allowedScopes");
  for (const auto& host : allowedHosts) host.validate();
  // Runs after the host entries, so a malformed host under deny_by_default is reported as a
  // hostname error and not as a bad combination.
  if (mode == Mode::denyByDefault && (!allowedHosts.empty() || !allowedScopes.empty())) {
    throw Error::invalidCombination("deny_by_default network policy cannot carry allowlist entries");
  }
  // One list without the other is refused too. Duplicate entries are accepted.
  if (mode == Mode::allowList && (allowedHosts.empty() || allowedScopes.empty())) {
    throw Error::invalidCombination("allow_list network policy requires typed hosts and scopes");
  }
}

void KivoExecutionSecretReference::validate() const {
  validateIdentifier(id, "id");
  validateSHA256Hex(fingerprint, "fingerprint");
}

void KivoExecutionSecretPolicy::validate() const {
  if (exceedsListLimit(allowedSecretIDs)) throw Error::invalidField("allowedSecretIDs");
  for (const auto& reference : allowedSecretIDs) reference.validate();
  // Comes last, so a malformed reference is reported before the ambient flag.
  if (allowAmbientSecrets) throw Error::invalidCombination("ambient secrets are not allowed");
}

void KivoExecutionResourcePolicy::validate() const {
  validateTimestamp(deadlineAt, "deadlineAt");
  checkCap(maxCPUSeconds, Limits::maxCPUSeconds, "maxCPUSeconds");
  checkCap(maxMemoryBytes, Limits::maxMemoryBytes, "maxMemoryBytes");
  checkCap(maxDiskBytes, Limits::maxDiskBytes, "maxDiskBytes");
  checkCap(maxProcessCount, Limits::maxProcessCount, "maxProcessCount");
  checkCap(maxOutputBytes, Limits::maxOutputBytes, "maxOutputBytes");
}

void KivoExecutionCancellationHandle::validate() const {
  // The record name is part of the field name because a secret reference already reports a plain
  // "id".
  validateBoundedText(id, "cancellationHandle.id", Limits::maxIDLength, false);
  if (kind) validateBoundedText(*kind, "cancellationHandle.kind", Limits::maxIDLength, false);
}

void KivoExecutionPathSafetyPolicy::validate() const {
  // The mode is compared exactly, case included, and a matching mode does not make up for a false
  // flag.
  if (mode != requiredMode || !revalidateBeforeUse) {
    throw Error::invalidCombination(
        "path safety policy must canonicalize without following links and revalidate before use");
  }
}

// Covers the form of the four fields. Whether the reference is known is checked by the
// environment, which holds the list.
void KivoExecutionTeardownEvidence::validate() const {
  validateIdentifier(referenceID, "referenceID");
  validateSHA256Hex(contentHash, "contentHash");
  validateIdentifier(verifierID, "verifierID");
  validateTimestamp(observedAt, "observedAt");
}

KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionExecutableIdentity);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionRuntimeIdentity);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionExecutableAllowlist);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionNetworkHost);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionNetworkPolicy);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionSecretReference);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionSecretPolicy);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionResourcePolicy);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionCancellationHandle);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionPathSafetyPolicy);
KIVO_STRICT_CHECKPOINT_CODEC(KivoExecutionTeardownEvidence);

}  // namespace kivo
