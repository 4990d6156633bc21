// For tests only: valid sample records of the artifact contract that bind to each other (one
// artifact "art-1" with its specification, passed evidence and a complete promotion), and
// helpers that catch a validation or decoding error and hand it back for comparison.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/artifacts/artifact.h"
#include "Support/json/codec.h"

namespace kivo::testing {

// The evidence's sha256, its validation's validatedHash and the promotion's sourceHash all take
// this one value, so the three agree. Replace it in a single record and the samples no longer
// describe the same bytes.
inline const std::string kHash = std::string(64, 'a');
inline const std::string kTimestamp = "2024-05-01T12:00:00Z";

using ContractError = KivoArtifactContractValidationError;

// Short builders for the expected side of a comparison: a test sets their result against what
// contractErrorOf returns.
inline ContractError field(std::string path) { return ContractError::invalidField(std::move(path)); }
inline ContractError combination(std::string sentence) {
  return ContractError::invalidCombination(std::move(sentence));
}

// The error `run` raises, or nothing when it returns normally.
inline std::optional<ContractError> contractErrorOf(const std::function<void()>& run) {
  // Only the contract error is turned into a value. An exception of another type passes through to
  // the test runner and fails the test there, so it can't be mistaken for "no error".
  try {
    run();
  } catch (const ContractError& error) {
    return error;
  }
  return std::nullopt;
}

// T can't be deduced from the arguments, so callers name it. The decoded value is dropped; only
// the failure matters here.
template <class T>
std::optional<support::json::DecodingError> decodingErrorOf(std::string_view json) {
  try {
    (void)support::json::decode<T>(json);
  } catch (const support::json::DecodingError& error) {
    return error;
  }
  return std::nullopt;
}

// Asserts that decoding `json` as T fails with a dataCorrupted error with this path and text.
template <class T>
void expectCorrupted(std::string_view json, std::string_view path, std::string_view description) {
  const auto error = decodingErrorOf<T>(json);
  // An ASSERT leaves only this helper, not the calling test, which goes on with its next line. It
  // has to come first because the checks below dereference the optional.
  ASSERT_TRUE(error.has_value()) << json;
  EXPECT_EQ(error->kind(), support::json::DecodingErrorKind::dataCorrupted) << error->what();
  EXPECT_EQ(error->codingPath(), path) << error->what();
  EXPECT_EQ(error->debugDescription(), description);
}

// The contract field error a record named `name` reports for `error`.
inline std::string fieldErrorText(std::string_view name, const ContractError& error) {
  // For the name "spec" the text starts "Invalid artifact contract field spec: " and ends with the
  // error's own description, so tests needn't repeat that wording.
  return "Invalid artifact contract field " + std::string(name) + ": " + error.description();
}

// A default record changed by `edit`.
template <class T, class Edit>
T made(Edit edit) {
  // The record starts value-initialised. `edit` must take its parameter by reference: a lambda
  // taking it by value also compiles, but changes a copy that is thrown away.
  T value{};
  edit(value);
  return value;
}

// The IDs "c1" and "s1" are repeated in passedResult(), both among its checks and in its two ID
// lists. Rename or add one here and that result must follow.
inline KivoArtifactValidationContract sampleContract() {
  KivoArtifactValidationContract contract;
  contract.structuralChecks = {{"c1", KivoArtifactValidationCheckKind::parse, "Parses as Markdown", true}};
  contract.semanticRequirements = {"Mentions the release date"};
  contract.semanticRequirementIDs = {"s1"};
  return contract;
}

// The artifact ID, title and kind repeat those of bareArtifact(), and the spec ID is the one
// passedResult() names.
inline KivoArtifactSpec sampleSpec() {
  KivoArtifactSpec spec;
  spec.specID = "spec-1";
  spec.artifactID = "art-1";
  spec.kind = KivoArtifactKind::releaseNotes;
  spec.title = "Release notes";
  spec.requestedFormat = KivoArtifactFormat::markdown;
  spec.destination = {KivoArtifactDestinationKind::confinedFile, "workspace", "notes/release.md"};
  spec.validation = sampleContract();
  return spec;
}

// Binds to the other samples through three values: the artifact ID, the spec ID and the hash. It
// holds one check result for each ID of sampleContract().
inline KivoArtifactValidationResult passedResult() {
  KivoArtifactValidationResult result;
  // The chain assigns from right to left, so the overall, structural and semantic status all
  // become passed.
  result.status = result.structuralStatus = result.semanticStatus = KivoArtifactValidationStatus::passed;
  result.summary = "All checks passed";
  result.checks = {{"c1", KivoArtifactValidationStatus::passed, "Parsed"},
                   {"s1", KivoArtifactValidationStatus::passed, "Date mentioned"}};
  result.structuralCheckIDs = {"c1"};
  result.semanticRequirementIDs = {"s1"};
  result.artifactID = "art-1";
  result.specID = "spec-1";
  result.validatedHash = kHash;
  result.verifierID = "verifier";
  result.verifierVersion = "1.0";
  result.validatedAt = kTimestamp;
  return result;
}

// The hash is the same constant that the nested validation result carries as validatedHash, so
// evidence and result speak of one content.
inline KivoArtifactEvidence sampleEvidence() {
  KivoArtifactEvidence evidence;
  evidence.artifactID = "art-1";
  evidence.localReference.path = "/work/notes/release.md";
  evidence.mimeType = "text/markdown";
  evidence.sha256 = kHash;
  evidence.sizeBytes = 2048;
  evidence.provenance.rendererID = "markdown-renderer";
  evidence.provenance.generatedAt = kTimestamp;
  evidence.validation = passedResult();
  return evidence;
}

inline KivoArtifactPromotionMetadata promotedMetadata() {
  KivoArtifactPromotionMetadata promotion;
  promotion.status = KivoArtifactPromotionStatus::promoted;
  promotion.targetReference = "docs/release.md";
  promotion.targetID = "target-1";
  promotion.approvalID = "approval-1";
  promotion.approvalActorID = "kim";
  promotion.sourceHash = kHash;
  // Target and readback hash are equal to each other but differ from sourceHash, so a test can
  // tell which of the hashes was compared.
  promotion.targetHash = std::string(64, 'b');
  promotion.readbackHash = std::string(64, 'b');
  promotion.targetSnapshotID = "snap-1";
  promotion.readbackVerifierID = "readback";
  promotion.readbackVerifiedAt = kTimestamp;
  promotion.promotedAt = kTimestamp;
  return promotion;
}

// A plain artifact with no optional part: it validates.
inline KivoArtifact bareArtifact() {
  // The second date lies 60 seconds after the first, so the two can't be swapped unnoticed.
  return KivoArtifact("art-1", "Release notes", KivoArtifactKind::releaseNotes, KivoArtifactSource::mission, "# Notes",
                      std::nullopt, std::nullopt, std::nullopt, {}, KivoArtifactPrivacyPosture::localOnly, std::nullopt,
                      1, support::Date::fromTimeIntervalSinceReferenceDate(736'257'600),
                      support::Date::fromTimeIntervalSinceReferenceDate(736'257'660));
}

// An artifact whose specification, passed evidence and promotion all bind: it validates.
inline KivoArtifact promotedArtifact() {
  // Starting from the bare artifact keeps the ID, title and kind that the parts added below
  // repeat.
  KivoArtifact artifact = bareArtifact();
  artifact.spec = sampleSpec();
  // The specification must already be assigned, since the arrow dereferences an optional that is
  // empty in the bare artifact. The target text is the same as targetReference in
  // promotedMetadata().
  artifact.spec->promotion = {KivoArtifactPromotionMode::confinedFile, true, "docs/release.md", true};
  artifact.evidence = sampleEvidence();
  artifact.promotion = promotedMetadata();
  artifact.lifecycle = KivoArtifactLifecycle::promoted;
  return artifact;
}

// Only the kind follows the argument. Path, MIME type and pixel size stay those of a PNG picture
// whichever kind is asked for.
inline KivoMediaArtifactReference sampleMedia(KivoMediaKind kind = KivoMediaKind::image) {
  return KivoMediaArtifactReference("media-1", kind, "/tmp/kivo-media/picture.png", "image/png", "studio", "painter-2",
                                    "A lighthouse at dusk",
                                    support::Date::fromTimeIntervalSinceReferenceDate(736'257'600), 640, 480);
}

}  // namespace kivo::testing
