/*
 * Holds the checks, equality and JSON codecs of the four descriptive parts of evidence. Each
 * validate() takes its fields in a fixed order and throws at the first fault, naming it with a
 * dotted field such as "shape.rowCount". Required texts must hold at least one character; optional
 * ones may be absent, but once present must meet the same rule.
 */
#include "KivoProtocol/artifacts/artifact_evidence_metadata.h"

#include "Support/json/codec.h"
#include "Support/json/text_equality.h"

namespace kivo {

namespace {

using Error = KivoArtifactContractValidationError;
using Limits = KivoArtifactContractLimits;

// An absent count passes, as it means unknown and not zero. There is no upper limit here.
void requireNonNegative(const std::optional<std::int64_t>& count, std::string_view field) {
  if (count && *count < 0) throw Error::invalidField(std::string(field));
}

}  // namespace

void KivoArtifactLocalReference::validate() const {
  requireCharacterLengthIfPresent(path, Limits::maxTextLength, "localReference.path");
  requireCharacterLengthIfPresent(uri, Limits::maxTextLength, "localReference.uri");
  // Runs after the length checks, so an empty path with no URI is reported as a bad path and not
  // as a missing reference.
  if (!path && !uri) throw Error::invalidCombination("local reference requires path or uri");
}

void KivoArtifactShapeMetadata::validate() const {
  requireNonNegative(pageCount, "shape.pageCount");
  requireNonNegative(rowCount, "shape.rowCount");
  requireNonNegative(columnCount, "shape.columnCount");
  requireNonNegative(sheetCount, "shape.sheetCount");
  requireNonNegative(slideCount, "shape.slideCount");
}

void KivoArtifactProvenance::validate() const {
  requireCharacterLength(rendererID, Limits::maxIDLength, "provenance.rendererID");
  requireCharacterLengthIfPresent(rendererVersion, Limits::maxIDLength, "provenance.rendererVersion");
  // The list may be empty, and repeated IDs are not refused. Its size is judged before its
  // entries, and the two faults have different names: "provenance.sourceIDs" for too many,
  // "provenance.sourceID" for a bad entry, without its position.
  if (sourceIDs.size() > Limits::maxListCount) throw Error::invalidField("provenance.sourceIDs");
  for (const std::string& id : sourceIDs) requireCharacterLength(id, Limits::maxIDLength, "provenance.sourceID");
  requireCharacterLengthIfPresent(workspaceID, Limits::maxIDLength, "provenance.workspaceID");
  validateArtifactTimestamp(generatedAt, "provenance.generatedAt");
  requireCharacterLengthIfPresent(host, Limits::maxIDLength, "provenance.host");
}

// Only length is checked for the two texts; a relativePath such as "/x" or "../x" passes.
void KivoArtifactStagingMetadata::validate() const {
  requireCharacterLength(rootReference, Limits::maxTextLength, "staging.rootReference");
  requireCharacterLength(relativePath, Limits::maxTextLength, "staging.relativePath");
  validateArtifactTimestamp(stagedAt, "staging.stagedAt");
}

bool operator==(const KivoArtifactLocalReference& a, const KivoArtifactLocalReference& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactShapeMetadata& a, const KivoArtifactShapeMetadata& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactProvenance& a, const KivoArtifactProvenance& b) {
  return support::json::canonicalEqual(a, b);
}
bool operator==(const KivoArtifactStagingMetadata& a, const KivoArtifactStagingMetadata& b) {
  return support::json::canonicalEqual(a, b);
}

KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactLocalReference);
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactShapeMetadata);
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactProvenance);
KIVO_ARTIFACT_CONTRACT_CODEC(KivoArtifactStagingMetadata);

}  // namespace kivo
