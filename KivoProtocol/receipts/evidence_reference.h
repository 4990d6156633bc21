// The pointer from a run to its receipt evidence bundle (where the bundle and receipt file lie, how
// the run was verified, how much it touched), the bundle's task and workspace records, and the
// receipt enumerations. Plain keyed JSON; the schema version is carried, never judged. Texts
// compare under canonical equivalence.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

// The word "unknown" is a case like the others and no fallback: a word outside the table, such as
// "readOnly", is rejected and does not become unknown.
SUPPORT_JSON_STRING_ENUM(KivoReceiptRiskLevel,
                         (chat, "chat"),
                         (readOnly, "read_only"),
                         (low, "low"),
                         (medium, "medium"),
                         (high, "high"),
                         (unknown, "unknown"));

// Here too unknown must be written out in the JSON. "notRequired" matches no entry, because the
// word is "not_required".
SUPPORT_JSON_STRING_ENUM(KivoReceiptApprovalState,
                         (notRequired, "not_required"),
                         (pending, "pending"),
                         (approved, "approved"),
                         (denied, "denied"),
                         (blocked, "blocked"),
                         (unknown, "unknown"));

// Shares the word "blocked" with the approval states, but the two are separate types.
// partiallyVerified is written "partially_verified".
SUPPORT_JSON_STRING_ENUM(KivoReceiptEvidenceVerificationStatus,
                         (verified, "verified"),
                         (partiallyVerified, "partially_verified"),
                         (failed, "failed"),
                         (blocked, "blocked"),
                         (unverified, "unverified"));

// No record below has a field of this type. An unreadable bundle and an unavailable one are kept
// apart as separate cases.
SUPPORT_JSON_STRING_ENUM(KivoReceiptEvidenceAvailability,
                         (available, "available"),
                         (unavailable, "unavailable"),
                         (unreadable, "unreadable"));

// Ten fields are required in JSON and three are optional. The initializers apply to references
// built in code; a missing required key is an error and does not take the value shown here.
struct KivoReceiptEvidenceReference {
  // A reference with version 99 decodes like any other and keeps that number, so code that depends
  // on a version must check it itself.
  std::int64_t schemaVersion = 0;
  std::string receiptID;
  std::string runID;
  std::string bundlePath;
  std::string receiptJSONPath;
  // Starts as unverified, so a reference built in code claims no verification unless it is given
  // one.
  KivoReceiptEvidenceVerificationStatus verificationStatus = KivoReceiptEvidenceVerificationStatus::unverified;
  std::optional<std::string> verificationSummary = std::nullopt;
  std::int64_t changedFileCount = 0;  // carried as given, negatives too
  // Zero is a valid count, but a fraction such as 2.5 is a type mismatch and is not rounded.
  std::int64_t commandCount = 0;
  std::optional<std::string> ciStatus = std::nullopt;  // free text
  // Both dates must be in the JSON. The struct does not require the second to be at or after the
  // first.
  support::Date createdAt;
  support::Date updatedAt;
  // An empty text counts as present: it is encoded and makes the reference unequal to one where
  // this is unset.
  std::optional<std::string> unreadableReason = std::nullopt;

  friend bool operator==(const KivoReceiptEvidenceReference& a, const KivoReceiptEvidenceReference& b) {
    return support::json::canonicalEqual(a, b);
  }
};
// Lists each field again for Boost.Describe; a field added only to the struct stays out of the
// description.
BOOST_DESCRIBE_STRUCT(KivoReceiptEvidenceReference, (),
                      (schemaVersion, receiptID, runID, bundlePath, receiptJSONPath, verificationStatus,
                       verificationSummary, changedFileCount, commandCount, ciStatus, createdAt, updatedAt,
                       unreadableReason))
SUPPORT_JSON_DECLARE(KivoReceiptEvidenceReference);

// Only the title is required, so `{}` is not a valid task, while a null prompt is the same as
// none.
struct KivoReceiptEvidenceTask {
  std::string title;
  std::optional<std::string> prompt = std::nullopt;
  std::optional<std::string> intent = std::nullopt;

  friend bool operator==(const KivoReceiptEvidenceTask& a, const KivoReceiptEvidenceTask& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReceiptEvidenceTask, (), (title, prompt, intent))
SUPPORT_JSON_DECLARE(KivoReceiptEvidenceTask);

// Every field may be absent: `{}` is a valid workspace.
struct KivoReceiptEvidenceWorkspace {
  // Absence is the only leniency: a key that is present with a wrong type, such as a number for
  // the branch, still fails.
  std::optional<std::string> repoRoot = std::nullopt;
  std::optional<std::string> workingDirectory = std::nullopt;
  std::optional<std::string> branch = std::nullopt;

  friend bool operator==(const KivoReceiptEvidenceWorkspace& a, const KivoReceiptEvidenceWorkspace& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReceiptEvidenceWorkspace, (), (repoRoot, workingDirectory, branch))
SUPPORT_JSON_DECLARE(KivoReceiptEvidenceWorkspace);

}  // namespace kivo
