// The one error type of the execution checkpoint, placement and owned-host
// contracts, and the limits their validators compare against. Each case has a
// fixed user-facing description; equality is by case and payload.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kivo {

class KivoExecutionCheckpointValidationError : public std::exception {
 public:
  enum class Case { unsupportedSchemaVersion, unknownKey, invalidField, invalidCombination };

  static KivoExecutionCheckpointValidationError unsupportedSchemaVersion(std::int64_t version);
  static KivoExecutionCheckpointValidationError unknownKey(std::string key);
  static KivoExecutionCheckpointValidationError invalidField(std::string field);
  // `sentence` is complete and becomes the description unchanged.
  static KivoExecutionCheckpointValidationError invalidCombination(std::string sentence);

  Case kind() const noexcept { return kind_; }
  // The version found; meaningful only for unsupportedSchemaVersion.
  std::int64_t version() const noexcept { return version_; }
  // The key, field name or sentence; empty for unsupportedSchemaVersion.
  const std::string& payload() const noexcept { return payload_; }
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const KivoExecutionCheckpointValidationError& a,
                         const KivoExecutionCheckpointValidationError& b) noexcept {
    return a.kind_ == b.kind_ && a.version_ == b.version_ && a.payload_ == b.payload_;
  }

 private:
  KivoExecutionCheckpointValidationError(Case kind, std::int64_t version, std::string payload, std::string description);

  Case kind_;
  std::int64_t version_;
  std::string payload_;
  std::string description_;
};

// Bounds shared by every validator of the checkpoint family.
struct KivoExecutionCheckpointLimits {
  KivoExecutionCheckpointLimits() = delete;

  static constexpr std::int64_t currentSchemaVersion = 1;
  static constexpr std::int64_t maxIDLength = 256;
  static constexpr std::int64_t maxPathLength = 4096;
  static constexpr std::int64_t maxTimestampLength = 64;
  static constexpr std::int64_t maxListCount = 128;
  static constexpr std::int64_t maxSafeInteger = 9'007'199'254'740'991;  // 2^53 - 1
  static constexpr std::int64_t maxCPUSeconds = 86'400;
  static constexpr std::int64_t maxMemoryBytes = 68'719'476'736;   // 2^36
  static constexpr std::int64_t maxDiskBytes = 1'099'511'627'776;  // 2^40
  static constexpr std::int64_t maxProcessCount = 1024;
  static constexpr std::int64_t maxOutputBytes = 1'073'741'824;  // 2^30
};

}  // namespace kivo
