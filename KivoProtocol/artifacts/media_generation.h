// A request for a generated image or video and the job that carries it out, up to the media
// reference of the produced file. The constructors trim, cut and clamp; decoding and assignment
// store values as given. An embedded media reference is read and written by its own strict form,
// and a job whose `progress` is not a finite number cannot be written (JSON has no NaN).
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KivoProtocol/artifacts/media_artifact_reference.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoMediaGenerationRequest {
  static constexpr std::size_t maxPromptLength = 4'000;
  static constexpr std::int64_t minDurationSeconds = 1;
  static constexpr std::int64_t maxDurationSeconds = 12;
  static constexpr std::size_t maxReferenceImagePaths = 3;

  KivoMediaKind kind = KivoMediaKind::image;
  std::string prompt{};
  std::optional<std::string> providerID{};
  std::optional<std::string> modelID{};
  std::optional<std::string> aspectRatio{};
  std::optional<std::int64_t> durationSeconds{};
  std::vector<std::string> referenceImagePaths{};

  KivoMediaGenerationRequest() = default;
  // Trims the prompt and cuts it to 4,000 characters; trims the three names, dropping an empty
  // one; holds the duration within 1 to 12 seconds; keeps the first three reference paths.
  KivoMediaGenerationRequest(KivoMediaKind kind, std::string prompt, std::optional<std::string> providerID,
                             std::optional<std::string> modelID, std::optional<std::string> aspectRatio,
                             std::optional<std::int64_t> durationSeconds, std::vector<std::string> referenceImagePaths);

  friend bool operator==(const KivoMediaGenerationRequest&, const KivoMediaGenerationRequest&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMediaGenerationRequest, (),
                      (kind, prompt, providerID, modelID, aspectRatio, durationSeconds, referenceImagePaths))
SUPPORT_JSON_DECLARE(KivoMediaGenerationRequest);

SUPPORT_JSON_STRING_ENUM(KivoMediaGenerationJobStatus, (queued, "queued"), (submitting, "submitting"),
                         (processing, "processing"), (downloading, "downloading"), (completed, "completed"),
                         (failed, "failed"), (cancelled, "cancelled"), (interrupted, "interrupted"));

// Completed, failed and cancelled jobs are over; every other status may be taken up again.
constexpr bool isTerminal(KivoMediaGenerationJobStatus status) {
  using enum KivoMediaGenerationJobStatus;
  return status == completed || status == failed || status == cancelled;
}
constexpr bool isResumable(KivoMediaGenerationJobStatus status) { return !isTerminal(status); }

struct KivoMediaGenerationJob {
  std::string id{};
  KivoMediaGenerationRequest request{};
  std::optional<std::string> conversationID{};
  std::optional<std::string> replayRunID{};
  KivoMediaGenerationJobStatus status = KivoMediaGenerationJobStatus::queued;
  double progress = 0;
  std::optional<std::string> providerOperationID{};
  std::optional<KivoMediaArtifactReference> artifact{};
  std::optional<std::string> canonicalArtifactID{};
  std::optional<std::string> error{};
  std::int64_t retryCount = 0;
  support::Date createdAt{};
  support::Date updatedAt{};

  KivoMediaGenerationJob() = default;
  // Trims the three identities (dropping an empty one), holds `progress` within 0 to 1 (a NaN is
  // kept), raises a negative `retryCount` to 0; does not validate `artifact`.
  KivoMediaGenerationJob(std::string id, KivoMediaGenerationRequest request, std::optional<std::string> conversationID,
                         std::optional<std::string> replayRunID, KivoMediaGenerationJobStatus status, double progress,
                         std::optional<std::string> providerOperationID,
                         std::optional<KivoMediaArtifactReference> artifact,
                         std::optional<std::string> canonicalArtifactID, std::optional<std::string> error,
                         std::int64_t retryCount, support::Date createdAt, support::Date updatedAt);

  friend bool operator==(const KivoMediaGenerationJob&, const KivoMediaGenerationJob&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoMediaGenerationJob, (),
                      (id, request, conversationID, replayRunID, status, progress, providerOperationID, artifact,
                       canonicalArtifactID, error, retryCount, createdAt, updatedAt))
// Writing throws support::json::EncodingError for a progress that is not finite or an embedded
// reference's creation time outside the years 0001 to 9999, and
// KivoMediaArtifactValidationError for an embedded reference that breaks a limit.
SUPPORT_JSON_DECLARE(KivoMediaGenerationJob);

}  // namespace kivo
