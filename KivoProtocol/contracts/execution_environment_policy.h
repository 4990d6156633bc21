// The policy records of an execution environment: executable allowlist, network,
// secrets, resources, cancellation handle, path safety and teardown evidence.
// Each validates its own rules; the resource policy is also carried by placements.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/contracts/execution_checkpoint_state.h"
#include "KivoProtocol/contracts/strict_contract.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"

namespace kivo {

// Names an executable by ID, absolute path and hash. All three start empty, so a default-built
// value fails validation.
struct KivoExecutionExecutableIdentity {
  static constexpr std::string_view contractLabel = "executable";
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  std::string executableID;
  std::string path;
  // Checked for the form of a SHA-256 hex digest; validation does not open the file at path or
  // compute its hash.
  std::string identityHash;

  void validate() const;
  bool operator==(const KivoExecutionExecutableIdentity&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionExecutableIdentity, (), (executableID, path, identityHash))
SUPPORT_JSON_DECLARE(KivoExecutionExecutableIdentity);

// Differs from an executable in having a version and no path.
struct KivoExecutionRuntimeIdentity {
  static constexpr std::string_view contractLabel = "runtime";
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  // Follows the identifier rules, which refuse a leading hyphen such as "-python".
  std::string runtimeID;
  // Up to 256 bytes are accepted; 257 are refused.
  std::string version;
  std::string identityHash;

  void validate() const;
  bool operator==(const KivoExecutionRuntimeIdentity&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionRuntimeIdentity, (), (runtimeID, version, identityHash))
SUPPORT_JSON_DECLARE(KivoExecutionRuntimeIdentity);

// Two separate lists, each with its own size limit, so 128 executables and 128 runtimes are valid
// together. Both may be empty.
struct KivoExecutionExecutableAllowlist {
  static constexpr std::string_view contractLabel = "executableAllowlist";
  // No defaulted fields are passed here, unlike in the network policy, so the lists are not marked
  // as ones the JSON may omit.
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  std::vector<KivoExecutionExecutableIdentity> executables;
  std::vector<KivoExecutionRuntimeIdentity> runtimes;

  void validate() const;
  // Lists compare element by element, so the same entries in another order are not equal.
  bool operator==(const KivoExecutionExecutableAllowlist&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionExecutableAllowlist, (), (executables, runtimes))
SUPPORT_JSON_DECLARE(KivoExecutionExecutableAllowlist);

// One host a policy may list. The port is kept apart from the name, and "example.com:80" as a
// hostname is refused.
struct KivoExecutionNetworkHost {
  static constexpr std::string_view contractLabel = "networkHost";
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  std::string hostname;  // lower-case dotted labels; no wildcard, port or IPv6 literal
  // Wide enough to hold an out-of-range number as it was given: 65536 reaches validate() and is
  // refused, where a 16-bit field would wrap it to 0. When absent, the key is left out of the
  // JSON; an explicit null is refused.
  std::optional<std::int64_t> port;

  void validate() const;
  bool operator==(const KivoExecutionNetworkHost&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionNetworkHost, (), (hostname, port))
SUPPORT_JSON_DECLARE(KivoExecutionNetworkHost);

enum class KivoExecutionNetworkScope { connect, resolve, http };

// The argument serves just to select the overload by its type; its value is not used.
constexpr auto jsonEnumValues(KivoExecutionNetworkScope) {
  using N = KivoExecutionNetworkScope;
  // These strings are the JSON spelling. Changing one changes the format, even if the enumerator
  // keeps its name.
  return support::json::enumTable<N>("KivoExecutionNetworkScope",
                                     {{N::connect, "connect"}, {N::resolve, "resolve"}, {N::http, "http"}});
}

// The mode and the lists must agree: deny_by_default requires both lists to be empty, and
// allow_list requires at least one entry in each.
struct KivoExecutionNetworkPolicy {
  static constexpr std::string_view contractLabel = "networkPolicy";
  // With all three fields defaulted, "{}" decodes to the denying policy. Leaving out the mode
  // while giving scopes fails, because the mode then falls back to deny_by_default.
  static constexpr std::string_view jsonDefaultedFields[] = {"mode", "allowedHosts", "allowedScopes"};
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules(jsonDefaultedFields);

  enum class Mode { denyByDefault, allowList };

  // Starting from denial makes a default-built policy valid, unlike most records here.
  Mode mode = Mode::denyByDefault;
  std::vector<KivoExecutionNetworkHost> allowedHosts;
  std::vector<KivoExecutionNetworkScope> allowedScopes;

  void validate() const;
  bool operator==(const KivoExecutionNetworkPolicy&) const = default;
};
// The encoded JSON has its keys in this order, so reordering the names changes the output text.
BOOST_DESCRIBE_STRUCT(KivoExecutionNetworkPolicy, (), (mode, allowedHosts, allowedScopes))
SUPPORT_JSON_DECLARE(KivoExecutionNetworkPolicy);

constexpr auto jsonEnumValues(KivoExecutionNetworkPolicy::Mode) {
  using M = KivoExecutionNetworkPolicy::Mode;
  // The JSON spelling differs from the enumerators: "allowList" is refused during decoding, before
  // validate() could see it.
  return support::json::enumTable<M>("KivoExecutionNetworkPolicy.Mode",
                                     {{M::denyByDefault, "deny_by_default"}, {M::allowList, "allow_list"}});
}

// Identifies a secret by ID and fingerprint; the record has no field for the secret's value.
struct KivoExecutionSecretReference {
  static constexpr std::string_view contractLabel = "secretReference";
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  std::string id;
  // Must have the form of a SHA-256 hex digest.
  std::string fingerprint;

  void validate() const;
  bool operator==(const KivoExecutionSecretReference&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionSecretReference, (), (id, fingerprint))
SUPPORT_JSON_DECLARE(KivoExecutionSecretReference);

struct KivoExecutionSecretPolicy {
  static constexpr std::string_view contractLabel = "secretPolicy";
  // The list of secrets is not defaulted, so just the flag may be omitted, and it then reads as
  // false.
  static constexpr std::string_view jsonDefaultedFields[] = {"allowAmbientSecrets"};
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules(jsonDefaultedFields);

  // May be empty, and holds up to 128 references. Despite the name, each entry carries a
  // fingerprint besides its ID.
  std::vector<KivoExecutionSecretReference> allowedSecretIDs;
  bool allowAmbientSecrets = false;  // never allowed; present so a request for it is refused

  void validate() const;
  bool operator==(const KivoExecutionSecretPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionSecretPolicy, (), (allowedSecretIDs, allowAmbientSecrets))
SUPPORT_JSON_DECLARE(KivoExecutionSecretPolicy);

// A deadline and five caps, each cap with its own upper bound.
struct KivoExecutionResourcePolicy {
  static constexpr std::string_view contractLabel = "resourcePolicy";
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  std::string deadlineAt;  // internet date-time; never compared with a clock here
  // Zero is below the lowest accepted cap of 1, so each of the five must be set before the policy
  // can pass.
  std::int64_t maxCPUSeconds = 0;
  std::int64_t maxMemoryBytes = 0;
  std::int64_t maxDiskBytes = 0;
  std::int64_t maxProcessCount = 0;
  std::int64_t maxOutputBytes = 0;

  void validate() const;
  bool operator==(const KivoExecutionResourcePolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionResourcePolicy, (),
                      (deadlineAt, maxCPUSeconds, maxMemoryBytes, maxDiskBytes, maxProcessCount, maxOutputBytes))
SUPPORT_JSON_DECLARE(KivoExecutionResourcePolicy);

struct KivoExecutionCancellationHandle {
  static constexpr std::string_view contractLabel = "cancellationHandle";
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  std::string id;
  // Absent is valid, but present and empty is not.
  std::optional<std::string> kind;

  void validate() const;
  bool operator==(const KivoExecutionCancellationHandle&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionCancellationHandle, (), (id, kind))
SUPPORT_JSON_DECLARE(KivoExecutionCancellationHandle);

// Has one valid value: the required mode together with a true flag. Other combinations are refused
// with the same error.
struct KivoExecutionPathSafetyPolicy {
  static constexpr std::string_view contractLabel = "pathSafetyPolicy";
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();
  static constexpr std::string_view requiredMode = "canonical_no_follow";

  // Kept as text, not as an enum, so an unsupported mode decodes as a string and is then refused
  // by validate().
  std::string mode;
  // Starts false, which is refused, so revalidation has to be stated and cannot be assumed by
  // default.
  bool revalidateBeforeUse = false;

  void validate() const;
  bool operator==(const KivoExecutionPathSafetyPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionPathSafetyPolicy, (), (mode, revalidateBeforeUse))
SUPPORT_JSON_DECLARE(KivoExecutionPathSafetyPolicy);

// Says which verifier observed the teardown, and when. The environment requires this record once
// its teardown state is completed.
struct KivoExecutionTeardownEvidence {
  static constexpr std::string_view contractLabel = "teardownEvidence";
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  // Together with contentHash, this must be bound by an entry in the environment's evidence
  // references.
  std::string referenceID;
  std::string contentHash;
  std::string verifierID;
  std::string observedAt;

  void validate() const;
  bool operator==(const KivoExecutionTeardownEvidence&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionTeardownEvidence, (), (referenceID, contentHash, verifierID, observedAt))
SUPPORT_JSON_DECLARE(KivoExecutionTeardownEvidence);

}  // namespace kivo
