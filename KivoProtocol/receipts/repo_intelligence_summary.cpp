/*
 * Builds, checks and transports the result of a repository analysis. Outcomes made through the
 * factories or by merging pass through one normalising step, whereas outcomes read from JSON are
 * checked and refused if inconsistent. The strict reader and writer add limits around the plain
 * coding: size, known keys and field validity. Both answer with an empty optional instead of
 * throwing when a standard exception occurs.
 */
#include "KivoProtocol/receipts/repo_intelligence_summary.h"

#include <algorithm>
#include <array>
#include <exception>

#include "Support/json/codec.h"
#include "Support/json/value.h"
#include "Support/text/graphemes.h"
#include "Support/time/date.h"

namespace kivo {

namespace {

// Keeps the first occurrence of each reason and so preserves order: A, B, A becomes A, B. The scan
// is quadratic in the number of distinct reasons.
std::vector<RepoIncompleteReason> deduplicated(std::vector<RepoIncompleteReason> reasons) {
  std::vector<RepoIncompleteReason> result;
  result.reserve(reasons.size());
  for (const RepoIncompleteReason reason : reasons) {
    if (std::find(result.begin(), result.end(), reason) == result.end()) result.push_back(reason);
  }
  return result;
}

// Makes kind and reasons agree: complete means no reasons, and every other kind has at least one.
// It expects a list already free of duplicates, since it does not remove them.
RepoAnalysisOutcome normalized(RepoAnalysisOutcomeKind kind, std::vector<RepoIncompleteReason> reasons) {
  // Reasons win over a claim of completeness, so complete with one reason turns into partial with
  // that reason.
  if (kind == RepoAnalysisOutcomeKind::complete) {
    if (reasons.empty()) return RepoAnalysisOutcome::complete();
    return {RepoAnalysisOutcomeKind::partial, std::move(reasons)};
  }
  // Without a reason the requested kind is dropped as well: partial with an empty list becomes
  // failed with `parserError`.
  if (reasons.empty()) return {RepoAnalysisOutcomeKind::failed, {RepoIncompleteReason::parserError}};
  return {kind, std::move(reasons)};
}

bool hasDuplicates(const std::vector<RepoIncompleteReason>& reasons) {
  return deduplicated(reasons).size() != reasons.size();
}

// The strict reader refuses keys outside this list. A field added to the summary must be added
// here too, or encodeStrict would write text that decodeStrict rejects.
constexpr std::array<std::string_view, 19> kSummaryKeys = {"schemaVersion",
                                                           "analysisID",
                                                           "workspaceID",
                                                           "sourceSnapshotID",
                                                           "generation",
                                                           "outcome",
                                                           "freshness",
                                                           "analyzedAt",
                                                           "changedFileCount",
                                                           "semanticClasses",
                                                           "omittedClassCount",
                                                           "affectedSurfaceCount",
                                                           "invariantsAtRisk",
                                                           "confirmedViolationCount",
                                                           "knownFailureMatchCount",
                                                           "proposedTier",
                                                           "testSelectionConfidence",
                                                           "artifactIDs",
                                                           "canonicalReceiptID"};

// The key checks of the strict reader; what the plain reader refuses is left to it.
bool hasOnlyOwnKeys(const support::json::Value& root) {
  const auto* members = root.asObject();
  if (members == nullptr) return false;
  for (const auto& [key, value] : *members) {
    // Only unknown keys are refused at this point; a missing required key is left to the decoder.
    if (std::find(kSummaryKeys.begin(), kSummaryKeys.end(), key) == kSummaryKeys.end()) return false;
    if (key != "outcome") continue;
    const auto* outcome = value.asObject();
    // An outcome of the wrong type passes here, because the decoder reports it.
    if (outcome == nullptr) continue;
    // Position matters as well as name: `kind` must come first. The sorted keys of encodeStrict
    // give the same order.
    if (outcome->size() != 2 || outcome->at(0).first != "kind" || outcome->at(1).first != "reasons") return false;
  }
  return true;
}

}  // namespace

void toJSON(support::json::Writer& writer, const RepoAnalysisOutcome& value) {
  support::json::encodeDerived(writer, value);
}

void fromJSON(const support::json::Node& node, RepoAnalysisOutcome& value) {
  support::json::decodeDerived(node, value);
  // Read as written: a broken outcome is refused, never normalised into another one.
  if (!value.keepsInvariant()) {
    // The error is raised inside the outcome, so the key is prepended to make the path point at
    // `reasons`.
    auto error = support::json::DecodingError::dataCorrupted(
        "complete outcomes carry no reasons; other outcomes carry at least one");
    error.prependKey("reasons");
    throw error;
  }
  if (hasDuplicates(value.reasons)) {
    auto error = support::json::DecodingError::dataCorrupted("duplicate reasons");
    error.prependKey("reasons");
    throw error;
  }
}

// Duplicates are removed before normalising, so a caller may pass repeated reasons; an empty list
// comes back as failed.
RepoAnalysisOutcome RepoAnalysisOutcome::partial(const std::vector<RepoIncompleteReason>& reasons) {
  return normalized(Kind::partial, deduplicated(reasons));
}

RepoAnalysisOutcome RepoAnalysisOutcome::unavailable(RepoIncompleteReason reason) {
  return normalized(Kind::unavailable, {reason});
}

RepoAnalysisOutcome RepoAnalysisOutcome::failed(RepoIncompleteReason reason) {
  return normalized(Kind::failed, {reason});
}

// Takes the kind with the higher precedence, keeping this one on a tie, and joins the reasons with
// this outcome's first. Reasons A, B merged with B, C give A, B, C.
RepoAnalysisOutcome RepoAnalysisOutcome::merging(const RepoAnalysisOutcome& other) const {
  const Kind merged = precedence(other.kind) > precedence(kind) ? other.kind : kind;
  std::vector<RepoIncompleteReason> all = reasons;
  all.insert(all.end(), other.reasons.begin(), other.reasons.end());
  return normalized(merged, deduplicated(std::move(all)));
}

SUPPORT_JSON_DEFINE(KivoRepoIntelligenceSummary);

// Accepts 11 to 40 characters in ISO 8601 form. The length check must come first, since the reads
// at index 4 and 10 need at least 11 bytes.
bool isRepoAnalysisTimestamp(std::string_view text) {
  // Bytes bound the grapheme count from above; skip counting what cannot fit anyway.
  if (text.size() < 11) return false;
  if (text.size() > 40 * 4 + 64) return false;
  const std::size_t characters = support::text::characterCount(text);
  if (characters > 40 || characters < 11) return false;
  // Fixes a four-digit-year layout such as 2024-01-02T, where the dash sits at index 4 and the T
  // at index 10.
  if (text[4] != '-' || text[10] != 'T') return false;
  // Each parser mode accepts just one form, so both are tried to allow times with and without
  // fractional seconds.
  return support::parseISO8601(text, support::FractionalSeconds::required).has_value() ||
         support::parseISO8601(text, support::FractionalSeconds::forbidden).has_value();
}

// Only ASCII letters, digits and four punctuation marks pass, so the byte limit is also a
// character limit. Spaces, slashes and non-ASCII bytes are refused.
bool KivoRepoIntelligenceSummary::isSafeIdentifier(std::string_view text) {
  if (text.empty() || text.size() > maxIdentifierBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
  });
}

bool KivoRepoIntelligenceSummary::isValid() const {
  if (schemaVersion != currentSchemaVersion) return false;
  if (!isSafeIdentifier(analysisID) || !isSafeIdentifier(workspaceID) || !isSafeIdentifier(sourceSnapshotID)) {
    return false;
  }
  // An absent receipt is fine, but a present empty one is not, because the identifier check
  // refuses empty text.
  if (canonicalReceiptID && !isSafeIdentifier(*canonicalReceiptID)) return false;
  if (generation < 0 || changedFileCount < 0) return false;
  if (omittedClassCount < 0 || affectedSurfaceCount < 0 || invariantsAtRisk < 0 || confirmedViolationCount < 0 ||
      knownFailureMatchCount < 0) {
    return false;
  }
  if (!isRepoAnalysisTimestamp(analyzedAt)) return false;
  // The size is checked before the pairwise comparison below, which keeps that quadratic loop
  // bounded.
  if (semanticClasses.size() > maxCategories) return false;
  for (std::size_t i = 0; i < semanticClasses.size(); ++i) {
    for (std::size_t j = i + 1; j < semanticClasses.size(); ++j) {
      if (semanticClasses[i] == semanticClasses[j]) return false;
    }
  }
  if (artifactIDs.size() > maxArtifactReferences) return false;
  if (!std::all_of(artifactIDs.begin(), artifactIDs.end(),
                   [](const std::string& id) { return isSafeIdentifier(id); })) {
    return false;
  }
  return outcome.keepsInvariant();
}

// The size limit comes before parsing, so oversized input costs no parse. The text is then read
// twice: once as a generic value, where unknown keys are still visible, and once into the record,
// where the plain reader would ignore them.
std::optional<KivoRepoIntelligenceSummary> KivoRepoIntelligenceSummary::decodeStrict(std::string_view data) {
  if (data.size() > maxWireBytes) return std::nullopt;
  try {
    if (!hasOnlyOwnKeys(support::json::parse(data))) return std::nullopt;
    auto summary = support::json::decode<KivoRepoIntelligenceSummary>(data);
    if (!summary.isValid()) return std::nullopt;
    return summary;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Validates first and measures the finished text last, against the same byte limit the reader
// applies. Sorted keys make the text independent of the order in which members are declared.
std::optional<std::string> KivoRepoIntelligenceSummary::encodeStrict() const {
  if (!isValid()) return std::nullopt;
  try {
    std::string json = support::json::encode(*this, {.sortedKeys = true});
    if (json.size() > maxWireBytes) return std::nullopt;
    return json;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SUPPORT_RECORD_MEMBERS_DEFINE(KivoRepoIntelligenceSummary);
bool operator==(const KivoRepoIntelligenceSummary& a, const KivoRepoIntelligenceSummary& b) {
  return support::json::canonicalEqual(a, b);
}

}  // namespace kivo
