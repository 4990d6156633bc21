// Evidence and policy records that an execution checkpoint and its environment
// hold: references, retry policy, approval, verification proof, cancellation and
// environment roots. Each validates every field and decodes strictly.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/contracts/execution_checkpoint_state.h"
#include "KivoProtocol/contracts/strict_contract.h"
#include "Support/json/declare.h"

namespace kivo {

// Something a checkpoint can point at by id. A verification proof repeats the id and the content
// hash of one such entry, and bindsEvidenceReference looks them up in the checkpoint's list.
// Validation does not ask that ids in a list differ.
struct KivoExecutionReference {
  static constexpr std::string_view contractLabel = "reference";
  // No field is listed as defaulted, so the initializer of kind serves code that builds a
  // reference, not JSON that lacks the key.
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  std::string id;
  KivoExecutionReferenceKind kind = KivoExecutionReferenceKind::output;
  // May be absent in a valid reference, but then no proof can bind to it.
  std::optional<std::string> contentHash;
  std::optional<std::string> uri;  // "korvane://" followed by an identifier
  // Kept as text, so equality and hashing treat two spellings of one instant as different.
  std::optional<std::string> capturedAt;

  void validate() const;
  bool operator==(const KivoExecutionReference&) const = default;
};
// The codec and the hash work from this list, so a new member has to be added here as well;
// operator== picks it up by itself.
BOOST_DESCRIBE_STRUCT(KivoExecutionReference, (), (id, kind, contentHash, uri, capturedAt))
SUPPORT_JSON_DECLARE(KivoExecutionReference);

// Limits on trying a step again. With every key left out it reads as the most cautious policy: no
// attempts, no automatic retry, reconciliation required.
struct KivoExecutionRetryPolicy {
  // Names the record in decoding errors, as in "Invalid execution contract field retryPolicy:
  // ...".
  static constexpr std::string_view contractLabel = "retryPolicy";
  // Keys that JSON may leave out. The member then keeps its initializer below, so changing an
  // initializer also changes how such JSON is read.
  static constexpr std::string_view jsonDefaultedFields[] = {"maxAttempts", "allowAutomaticRetry",
                                                             "requiresReconciliation"};
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules(jsonDefaultedFields);

  // From 0 to 1'000'000, both included. It is not checked against allowAutomaticRetry, so 0 with
  // automatic retry allowed is valid.
  std::int64_t maxAttempts = 0;
  bool allowAutomaticRetry = false;
  bool requiresReconciliation = true;

  void validate() const;
  bool operator==(const KivoExecutionRetryPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionRetryPolicy, (), (maxAttempts, allowAutomaticRetry, requiresReconciliation))
SUPPORT_JSON_DECLARE(KivoExecutionRetryPolicy);

// What is known about the approval of an action. A missing state reads as unknown, so leaving the
// key out cannot pass for an approval.
struct KivoExecutionApproval {
  static constexpr std::string_view contractLabel = "approval";
  // Only state needs listing: the other members are optional and stay empty when their keys are
  // absent.
  static constexpr std::string_view jsonDefaultedFields[] = {"state"};
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules(jsonDefaultedFields);

  KivoExecutionApprovalState state = KivoExecutionApprovalState::unknown;
  std::optional<std::string> approvalID;
  std::optional<std::string> scopeHash;
  std::optional<std::string> actionRevisionHash;
  std::optional<std::string> expiresAt;

  void validate() const;
  bool operator==(const KivoExecutionApproval&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionApproval, (), (state, approvalID, scopeHash, actionRevisionHash, expiresAt))
SUPPORT_JSON_DECLARE(KivoExecutionApproval);

// Ties a verification to exact inputs. The four fingerprints that are optional in a checkpoint are
// required here, so changing one of them in the checkpoint leaves a proof that no longer matches.
struct KivoExecutionVerificationProof {
  static constexpr std::string_view contractLabel = "verificationProof";
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules();

  // Taken together with evidenceHash: one reference in the checkpoint has to match both.
  std::string evidenceReferenceID;
  std::string evidenceHash;
  std::string verifierID;
  std::optional<std::string> verifierVersion;
  std::string inputHash;
  std::string actionRevisionHash;
  std::string contractHash;
  std::string environmentHash;
  std::optional<std::string> reconciliationID;
  // Has to equal the checkpoint's verifiedAt character for character once the state is verified.
  std::string verifiedAt;

  void validate() const;
  bool operator==(const KivoExecutionVerificationProof&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionVerificationProof, (),
                      (evidenceReferenceID, evidenceHash, verifierID, verifierVersion, inputHash, actionRevisionHash,
                       contractHash, environmentHash, reconciliationID, verifiedAt))
SUPPORT_JSON_DECLARE(KivoExecutionVerificationProof);

// How far a cancellation has come. Only cleanup and unresolved are checked against each other; the
// other flags may take any combination.
struct KivoExecutionCancellation {
  static constexpr std::string_view contractLabel = "cancellation";
  // Each key defaults separately, so {"unresolved":true} alone leaves cleanup at notStarted and
  // fails. Both keys have to be given.
  static constexpr std::string_view jsonDefaultedFields[] = {"requested", "observed", "cleanup", "hardStop",
                                                             "unresolved"};
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules(jsonDefaultedFields);

  bool requested = false;
  bool observed = false;
  KivoExecutionCleanupState cleanup = KivoExecutionCleanupState::notStarted;
  bool hardStop = false;
  bool unresolved = false;  // true exactly when cleanup is unresolved

  void validate() const;
  bool operator==(const KivoExecutionCancellation&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionCancellation, (), (requested, observed, cleanup, hardStop, unresolved))
SUPPORT_JSON_DECLARE(KivoExecutionCancellation);

// Writable roots (task, workspace, staging, scratch) and read-only roots.
struct KivoExecutionEnvironmentRoots {
  static constexpr std::string_view contractLabel = "roots";
  // taskRoot is not listed, so JSON without it fails with keyNotFound, while a missing list of
  // read-only roots reads as empty.
  static constexpr std::string_view jsonDefaultedFields[] = {"readOnlyRoots"};
  static constexpr support::json::ReadingRules jsonRules = strictCheckpointRules(jsonDefaultedFields);

  // The middle of the nesting: it lies in the workspace root, and the staging and scratch roots
  // lie in it. Equal paths count as contained.
  std::string taskRoot;
  std::optional<std::string> workspaceRoot;
  std::optional<std::string> stagingRoot;
  std::optional<std::string> scratchRoot;
  // At most 128 entries, none of which may contain, equal or lie within a writable root.
  std::vector<std::string> readOnlyRoots;

  void validate() const;
  bool operator==(const KivoExecutionEnvironmentRoots&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoExecutionEnvironmentRoots, (),
                      (taskRoot, workspaceRoot, stagingRoot, scratchRoot, readOnlyRoots))
SUPPORT_JSON_DECLARE(KivoExecutionEnvironmentRoots);

// Whether the first reference in `references` whose id is `id` exists, is of
// kind evidence or receipt, and carries exactly `hash` as its content hash. A
// later reference with the same id is never consulted.
bool bindsEvidenceReference(const std::vector<KivoExecutionReference>& references, std::string_view id,
                            std::string_view hash);

}  // namespace kivo

// References are hashable over all their fields.
template <>
struct std::hash<kivo::KivoExecutionReference> {
  std::size_t operator()(const kivo::KivoExecutionReference& reference) const noexcept;
};
