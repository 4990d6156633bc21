/*
 * Builds media generation requests and jobs from raw values and brings them within their limits:
 * names go through one trimming helper, numbers through range checks. A job takes in a finished
 * request by move and does not check it again. The JSON coders of both types are defined at the
 * end.
 */
#include "KivoProtocol/artifacts/media_generation.h"

#include <algorithm>
#include <utility>

#include "Support/json/codec.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace kivo {

namespace {

// Blank text counts as absent: "  sora  " gives "sora", while "" and " \n" give nullopt. The
// result is copied into a new string because the trimmed view points into the caller's text.
std::optional<std::string> trimmedOrAbsent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = support::text::trimWhitespaceAndNewlines(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

// The prompt is trimmed before it is cut, so leading blanks use up none of the 4,000 characters.
KivoMediaGenerationRequest::KivoMediaGenerationRequest(KivoMediaKind kind, std::string prompt,
                                                       std::optional<std::string> providerID,
                                                       std::optional<std::string> modelID,
                                                       std::optional<std::string> aspectRatio,
                                                       std::optional<std::int64_t> durationSeconds,
                                                       std::vector<std::string> referenceImagePaths)
    : kind(kind),
      prompt(support::text::prefixCharacters(support::text::trimWhitespaceAndNewlines(prompt), maxPromptLength)),
      providerID(trimmedOrAbsent(providerID)),
      modelID(trimmedOrAbsent(modelID)),
      aspectRatio(trimmedOrAbsent(aspectRatio)),
      referenceImagePaths(std::move(referenceImagePaths)) {
  if (durationSeconds) this->durationSeconds = std::clamp(*durationSeconds, minDurationSeconds, maxDurationSeconds);
  // The paths were moved out of the parameter, so the member must be read here. The size test
  // keeps `resize` from padding a shorter list with empty strings.
  if (this->referenceImagePaths.size() > maxReferenceImagePaths) {
    this->referenceImagePaths.resize(maxReferenceImagePaths);
  }
}

// `id`, `providerOperationID` and `error` are stored untrimmed, so an empty error text still
// counts as present.
KivoMediaGenerationJob::KivoMediaGenerationJob(
    std::string id, KivoMediaGenerationRequest request, std::optional<std::string> conversationID,
    std::optional<std::string> replayRunID, KivoMediaGenerationJobStatus status, double progress,
    std::optional<std::string> providerOperationID, std::optional<KivoMediaArtifactReference> artifact,
    std::optional<std::string> canonicalArtifactID, std::optional<std::string> error, std::int64_t retryCount,
    support::Date createdAt, support::Date updatedAt)
    : id(std::move(id)),
      request(std::move(request)),
      conversationID(trimmedOrAbsent(conversationID)),
      replayRunID(trimmedOrAbsent(replayRunID)),
      status(status),
      progress(progress),
      providerOperationID(std::move(providerOperationID)),
      artifact(std::move(artifact)),
      canonicalArtifactID(trimmedOrAbsent(canonicalArtifactID)),
      error(std::move(error)),
      retryCount(retryCount < 0 ? 0 : retryCount),
      createdAt(createdAt),
      updatedAt(updatedAt) {
  // Comparisons leave a NaN as it is.
  if (progress <= 0) {
    this->progress = 0;
  } else if (progress > 1) {
    this->progress = 1;
  }
}

SUPPORT_JSON_DEFINE(KivoMediaGenerationRequest);
SUPPORT_JSON_DEFINE(KivoMediaGenerationJob);

}  // namespace kivo
