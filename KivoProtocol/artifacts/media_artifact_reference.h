// The reference to a generated image or video file on the local disk that an image or video
// artifact carries. Its JSON form is gated by validate() both ways; a refused reference reports
// only that it broke a limit. A creation time outside the years 0001 to 9999, which no reader
// takes back, is refused on writing as on reading ("Invalid media artifact timestamp" at
// createdAt). isAvailable is the one place that looks at the file system.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoMediaKind, (image, "image"), (video, "video"));
SUPPORT_JSON_STRING_ENUM(KivoMediaArtifactAvailability, (available, "available"), (missing, "missing"),
                         (deleted, "deleted"));

// The one refusal of a media reference; it names no field.
class KivoMediaArtifactValidationError : public std::exception {
 public:
  enum class Case { invalidField };
  static KivoMediaArtifactValidationError invalidField() { return {}; }
  Case kind() const noexcept { return Case::invalidField; }
  const char* what() const noexcept override { return "invalidField"; }
  friend bool operator==(const KivoMediaArtifactValidationError&, const KivoMediaArtifactValidationError&) noexcept {
    return true;
  }
};

struct KivoMediaArtifactReference {
  std::string id;
  KivoMediaKind kind = KivoMediaKind::image;
  std::string localPath;
  std::string mimeType;
  std::string provider;
  std::string model;
  std::string promptSummary;  // may be empty
  support::Date createdAt;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<double> durationSeconds;
  std::optional<KivoMediaArtifactAvailability> availability;
  std::optional<std::int64_t> sizeBytes;
  std::optional<std::string> sha256;
  std::optional<std::string> canonicalArtifactID;

  KivoMediaArtifactReference() = default;
  // Stores every value as given except `canonicalArtifactID`, trimmed of white space and line
  // breaks at both ends and absent when nothing remains. Checks nothing.
  KivoMediaArtifactReference(std::string id, KivoMediaKind kind, std::string localPath, std::string mimeType,
                             std::string provider, std::string model, std::string promptSummary,
                             support::Date createdAt, std::optional<std::int64_t> width = {},
                             std::optional<std::int64_t> height = {}, std::optional<double> durationSeconds = {},
                             std::optional<KivoMediaArtifactAvailability> availability = {},
                             std::optional<std::int64_t> sizeBytes = {}, std::optional<std::string> sha256 = {},
                             std::optional<std::string> canonicalArtifactID = {});

  // Throws KivoMediaArtifactValidationError at the first broken limit.
  void validate() const;
  // False when marked missing or deleted; otherwise whether anything (a directory too) exists at
  // `localPath` now, symbolic links followed.
  bool isAvailable() const;

  bool operator==(const KivoMediaArtifactReference&) const = default;
};
// Throws the support::json::EncodingError that writing `media` ends with when its creation time
// has no readable written form ("Invalid media artifact timestamp" at "createdAt"), so that a
// record holding it can refuse before writing anything of its own.
void requireWritableCreationTime(const KivoMediaArtifactReference& media);

BOOST_DESCRIBE_STRUCT(KivoMediaArtifactReference, (),
                      (id, kind, localPath, mimeType, provider, model, promptSummary, createdAt, width, height,
                       durationSeconds, availability, sizeBytes, sha256, canonicalArtifactID))
SUPPORT_JSON_DECLARE(KivoMediaArtifactReference);

}  // namespace kivo
