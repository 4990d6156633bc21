// The bounded summary of a repository analysis that companions see: the semantic change classes
// touched, a few counts, a proposed verification tier and how far the analysis got. It promises
// that its strict reader and writer accept only valid summaries of at most 8,192 bytes of JSON,
// and that an outcome is complete exactly when it carries no reasons.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(RepoConfidence, (unknown, "unknown"), (low, "low"), (medium, "medium"), (high, "high"));

SUPPORT_JSON_STRING_ENUM(RepoVerificationTier, (targeted, "targeted"), (standard, "standard"), (deep, "deep"));

SUPPORT_JSON_STRING_ENUM(RepoIncompleteReason,
                         (gitUnavailable, "git_unavailable"),
                         (invalidRevision, "invalid_revision"),
                         (unsupportedLanguage, "unsupported_language"),
                         (parserError, "parser_error"),
                         (inputLimit, "input_limit"),
                         (graphLimit, "graph_limit"),
                         (timeout, "timeout"),
                         (cancelled, "cancelled"),
                         (scopeRevoked, "scope_revoked"),
                         (snapshotChanged, "snapshot_changed"),
                         (cacheCorrupt, "cache_corrupt"),
                         (unresolvedDependency, "unresolved_dependency"),
                         (binaryOrSubmodule, "binary_or_submodule"));

SUPPORT_JSON_STRING_ENUM(RepoSemanticChangeClass,
                         (apiContract, "api_contract"),
                         (authBoundary, "auth_boundary"),
                         (dataModel, "data_model"),
                         (controlFlow, "control_flow"),
                         (errorHandling, "error_handling"),
                         (performanceRisk, "performance_risk"),
                         (configChange, "config_change"),
                         (testChange, "test_change"),
                         (approvalBoundary, "approval_boundary"),
                         (receiptTruth, "receipt_truth"),
                         (protocolContract, "protocol_contract"),
                         (stateAuthority, "state_authority"),
                         (permissionBoundary, "permission_boundary"),
                         (externalCommitment, "external_commitment"),
                         (destructiveEffect, "destructive_effect"),
                         (privacyBoundary, "privacy_boundary"),
                         (verificationContract, "verification_contract"),
                         (crossSurfaceState, "cross_surface_state"),
                         (concurrencyRuntime, "concurrency_runtime"));

// Declared in this order; merging ranks them differently (see precedence()).
SUPPORT_JSON_STRING_ENUM(RepoAnalysisOutcomeKind,
                         (complete, "complete"),
                         (partial, "partial"),
                         (unavailable, "unavailable"),
                         (failed, "failed"),
                         (cancelled, "cancelled"));

// Merge rank, weakest first: complete, partial, cancelled, unavailable, failed.
constexpr int precedence(RepoAnalysisOutcomeKind kind) {
  switch (kind) {
    case RepoAnalysisOutcomeKind::complete: return 0;
    case RepoAnalysisOutcomeKind::partial: return 1;
    case RepoAnalysisOutcomeKind::cancelled: return 2;
    case RepoAnalysisOutcomeKind::unavailable: return 3;
    case RepoAnalysisOutcomeKind::failed: return 4;
  }
  return 4;
}

SUPPORT_JSON_STRING_ENUM(KivoRepoIntelligenceFreshness, (fresh, "fresh"), (stale, "stale"), (unknown, "unknown"));

// How far an analysis got and why not further. The factories and merging() always give a
// complete outcome without reasons or another outcome with at least one distinct reason; the
// reader refuses JSON that breaks this instead of repairing it.
struct RepoAnalysisOutcome {
  using Kind = RepoAnalysisOutcomeKind;

  Kind kind = Kind::complete;
  std::vector<RepoIncompleteReason> reasons;

  static RepoAnalysisOutcome complete() { return {}; }
  static RepoAnalysisOutcome cancelled() { return {Kind::cancelled, {RepoIncompleteReason::cancelled}}; }
  static RepoAnalysisOutcome partial(const std::vector<RepoIncompleteReason>& reasons);
  static RepoAnalysisOutcome unavailable(RepoIncompleteReason reason);
  static RepoAnalysisOutcome failed(RepoIncompleteReason reason);
  // The stronger kind by precedence (this one on a tie), this outcome's reasons then the other's.
  RepoAnalysisOutcome merging(const RepoAnalysisOutcome& other) const;

  bool isComplete() const { return kind == Kind::complete; }
  // Complete exactly when there are no reasons (duplicates are not looked at).
  bool keepsInvariant() const { return isComplete() == reasons.empty(); }

  friend bool operator==(const RepoAnalysisOutcome&, const RepoAnalysisOutcome&) = default;
};
BOOST_DESCRIBE_STRUCT(RepoAnalysisOutcome, (), (kind, reasons))
SUPPORT_JSON_DECLARE(RepoAnalysisOutcome);

struct KivoRepoIntelligenceSummary {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoRepoIntelligenceSummary);

  using Freshness = KivoRepoIntelligenceFreshness;

  static constexpr std::int64_t currentSchemaVersion = 1;
  static constexpr std::size_t maxWireBytes = 8192;
  static constexpr std::size_t maxCategories = 8;
  static constexpr std::size_t maxArtifactReferences = 16;
  static constexpr std::size_t maxIdentifierBytes = 128;

  std::int64_t schemaVersion = currentSchemaVersion;
  std::string analysisID;
  std::string workspaceID;
  std::string sourceSnapshotID;
  std::int64_t generation = 0;
  RepoAnalysisOutcome outcome;
  Freshness freshness = Freshness::unknown;
  std::string analyzedAt;  // RFC 3339 text, checked by isValid()
  std::int64_t changedFileCount = 0;
  std::vector<RepoSemanticChangeClass> semanticClasses;
  std::int64_t omittedClassCount = 0;
  std::int64_t affectedSurfaceCount = 0;
  std::int64_t invariantsAtRisk = 0;
  std::int64_t confirmedViolationCount = 0;
  std::int64_t knownFailureMatchCount = 0;
  std::optional<RepoVerificationTier> proposedTier = std::nullopt;
  RepoConfidence testSelectionConfidence = RepoConfidence::unknown;
  std::vector<std::string> artifactIDs;  // duplicates allowed
  std::optional<std::string> canonicalReceiptID = std::nullopt;

  // Version 1, identifiers safe, counts not negative, `analyzedAt` a bounded RFC 3339 time,
  // at most 8 distinct classes and 16 artifact identifiers, and an outcome that keeps its invariant.
  bool isValid() const;
  // 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
  static bool isSafeIdentifier(std::string_view text);
  // The strict reader: at most maxWireBytes, only the record's own keys (and exactly "kind" and
  // "reasons" in the outcome), then the plain reader and isValid(). Any refusal gives nothing.
  static std::optional<KivoRepoIntelligenceSummary> decodeStrict(std::string_view data);
  // Compact JSON with sorted keys, or nothing for an invalid summary or one past maxWireBytes.
  std::optional<std::string> encodeStrict() const;
  KivoRepoIntelligenceSummary withFreshness(Freshness value) const {
    KivoRepoIntelligenceSummary copy = *this;
    copy.freshness = value;
    return copy;
  }

  friend bool operator==(const KivoRepoIntelligenceSummary& a, const KivoRepoIntelligenceSummary& b);
};
BOOST_DESCRIBE_STRUCT(KivoRepoIntelligenceSummary, (),
                      (schemaVersion, analysisID, workspaceID, sourceSnapshotID, generation, outcome, freshness,
                       analyzedAt, changedFileCount, semanticClasses, omittedClassCount, affectedSurfaceCount,
                       invariantsAtRisk, confirmedViolationCount, knownFailureMatchCount, proposedTier,
                       testSelectionConfidence, artifactIDs, canonicalReceiptID))
SUPPORT_JSON_DECLARE(KivoRepoIntelligenceSummary);

// The time rule of `analyzedAt`: 11 to 40 characters, "-" fifth and "T" eleventh, and an RFC 3339
// date-time with or without fractional seconds.
bool isRepoAnalysisTimestamp(std::string_view text);

}  // namespace kivo
