// The host application's light artifact entries (a task's, a receipt's, a capability call's),
// the context around them, and the adapter that turns one entry into a validated KivoArtifact.
// Entries read and write plain keyed JSON and check nothing themselves; the adapter either
// returns an artifact that passed its own validation or raises, and never changes its inputs.
// Texts compare under canonical equivalence.
#pragma once

#include <boost/describe/class.hpp>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "KivoProtocol/artifacts/artifact.h"
#include "KivoProtocol/artifacts/artifact_evidence.h"
#include "KivoProtocol/artifacts/artifact_kind.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"

namespace kivo {

// A point in time as the host application wrote it: ISO 8601 text (a JSON string) or
// milliseconds since 1970 (a JSON number). A text never equals a number, even for one instant.
class KivoArtifactProjectionTimestamp {
 public:
  KivoArtifactProjectionTimestamp() = default;
  static KivoArtifactProjectionTimestamp text(std::string value) {
    return KivoArtifactProjectionTimestamp(std::move(value));
  }
  static KivoArtifactProjectionTimestamp milliseconds(double value) { return KivoArtifactProjectionTimestamp(value); }

  bool isText() const { return std::holds_alternative<std::string>(value_); }
  // Exactly one of these holds a value.
  const std::string* textValue() const { return std::get_if<std::string>(&value_); }
  const double* millisecondsValue() const { return std::get_if<double>(&value_); }

  // Texts compare canonically, numbers numerically (a NaN equals nothing, 0 equals -0).
  friend bool operator==(const KivoArtifactProjectionTimestamp& a, const KivoArtifactProjectionTimestamp& b);

 private:
  explicit KivoArtifactProjectionTimestamp(std::string value) : value_(std::move(value)) {}
  explicit KivoArtifactProjectionTimestamp(double value) : value_(value) {}
  std::variant<std::string, double> value_{};
};
SUPPORT_JSON_DECLARE(KivoArtifactProjectionTimestamp);

struct KivoTaskArtifactProjection {
  std::string id{};
  std::string kind{};  // the host application's name; resolved by the adapter
  std::string title{};
  std::string path{};
  std::string summary{};
  KivoArtifactProjectionTimestamp createdAt{};
  std::optional<bool> isPrimary{};
  std::optional<KivoArtifactEvidence> evidence{};

  KivoTaskArtifactProjection() = default;
  KivoTaskArtifactProjection(std::string id, std::string kind, std::string title, std::string path, std::string summary,
                             std::string createdAt, std::optional<bool> isPrimary = std::nullopt,
                             std::optional<KivoArtifactEvidence> evidence = std::nullopt);

  friend bool operator==(const KivoTaskArtifactProjection& a, const KivoTaskArtifactProjection& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoTaskArtifactProjection, (), (id, kind, title, path, summary, createdAt, isPrimary, evidence))
SUPPORT_JSON_DECLARE(KivoTaskArtifactProjection);

// Carries no time: whoever projects it supplies the dates.
struct KivoReceiptArtifactProjection {
  std::string id{};
  std::string kind{};
  std::string label{};
  std::optional<std::string> path{};
  std::optional<std::string> url{};
  std::optional<std::string> retention{};  // carried and compared, read by nothing
  std::optional<KivoArtifactEvidence> evidence{};

  friend bool operator==(const KivoReceiptArtifactProjection& a, const KivoReceiptArtifactProjection& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReceiptArtifactProjection, (), (id, kind, label, path, url, retention, evidence))
SUPPORT_JSON_DECLARE(KivoReceiptArtifactProjection);

struct KivoCapabilityArtifactProjection {
  std::string id{};
  std::string kind{};
  std::string title{};
  std::optional<std::string> detail{};
  std::optional<std::string> location{};
  KivoArtifactProjectionTimestamp createdAt{};
  std::optional<std::string> sourceInvocationID{};
  std::optional<KivoArtifactEvidence> evidence{};

  KivoCapabilityArtifactProjection() = default;
  // Note the order: `evidence` comes before `sourceInvocationID` here, unlike the fields.
  KivoCapabilityArtifactProjection(std::string id, std::string kind, std::string title,
                                   std::optional<std::string> detail, std::optional<std::string> location,
                                   std::string createdAt, std::optional<KivoArtifactEvidence> evidence = std::nullopt,
                                   std::optional<std::string> sourceInvocationID = std::nullopt);

  friend bool operator==(const KivoCapabilityArtifactProjection& a, const KivoCapabilityArtifactProjection& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoCapabilityArtifactProjection, (),
                      (id, kind, title, detail, location, createdAt, sourceInvocationID, evidence))
SUPPORT_JSON_DECLARE(KivoCapabilityArtifactProjection);

// What the host application knows around a task or capability entry. No JSON form.
struct KivoArtifactProjectionContext {
  KivoArtifactSource source = KivoArtifactSource::manual;
  std::optional<std::string> taskID{};
  std::optional<std::string> missionID{};
  std::optional<std::string> receiptID{};
  std::optional<std::string> invocationID{};
  std::optional<std::string> updatedAt{};          // ISO 8601
  std::optional<KivoArtifactEvidence> evidence{};  // wins over the entry's own

  friend bool operator==(const KivoArtifactProjectionContext& a, const KivoArtifactProjectionContext& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoArtifactProjectionContext, (),
                      (source, taskID, missionID, receiptID, invocationID, updatedAt, evidence))

// The adapter's own refusals; each carries the offending value as text.
class KivoArtifactProjectionError : public std::exception {
 public:
  enum class Case { unsupportedKind, invalidTimestamp };

  static KivoArtifactProjectionError unsupportedKind(std::string kind) {
    return {Case::unsupportedKind, std::move(kind)};
  }
  static KivoArtifactProjectionError invalidTimestamp(std::string text) {
    return {Case::invalidTimestamp, std::move(text)};
  }

  Case kind() const noexcept { return kind_; }
  const std::string& value() const noexcept { return value_; }
  const char* what() const noexcept override {
    return kind_ == Case::unsupportedKind ? "unsupportedKind" : "invalidTimestamp";
  }
  friend bool operator==(const KivoArtifactProjectionError& a, const KivoArtifactProjectionError& b) noexcept {
    return a.kind_ == b.kind_ && a.value_ == b.value_;
  }

 private:
  KivoArtifactProjectionError(Case kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Case kind_;
  std::string value_{};
};

// Each operation converts the creation time, then the update time, then resolves the kind name,
// assembles the artifact and validates it. It throws KivoArtifactProjectionError, or the
// artifact's KivoArtifactContractValidationError unchanged.
struct KivoArtifactProjectionAdapter {
  static KivoArtifact projectTask(const KivoTaskArtifactProjection& entry,
                                  const KivoArtifactProjectionContext& context);
  static KivoArtifact projectReceipt(const KivoReceiptArtifactProjection& entry, const std::string& receiptID,
                                     const std::string& createdAt, const std::optional<std::string>& updatedAt,
                                     KivoArtifactSource source, const std::optional<KivoArtifactEvidence>& evidence);
  static KivoArtifact projectCapability(const KivoCapabilityArtifactProjection& entry,
                                        const KivoArtifactProjectionContext& context);

  // The kind a host application's name stands for: a raw value of KivoArtifactKind, or one of
  // the aliases "markdown", "text", "artifact", "screenshot", "screenshot_artifact".
  static std::optional<KivoArtifactKind> resolveKind(std::string_view name);
  // Throws invalidTimestamp when the value names no representable instant.
  static support::Date date(const KivoArtifactProjectionTimestamp& timestamp);
};

}  // namespace kivo
