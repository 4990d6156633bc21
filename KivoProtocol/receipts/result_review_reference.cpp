/*
 * Decides whether two artifact lists name the same saved versions, and writes the request text
 * that quotes such versions. The comparison first rules out unequal lengths and repeated ids, then
 * looks for a counterpart to each reviewed artifact, using small helpers that reduce nested
 * optional records to one optional digest. The two public functions do not call each other, so
 * checking before building the prompt is up to the caller.
 */
#include "KivoProtocol/receipts/result_review_reference.h"

#include <optional>

#include "Support/json/text_equality.h"
#include "Support/text/whitespace.h"
#include "Support/time/date.h"

namespace kivo {

namespace {

using support::json::sameTextCanonically;

// Absent equals absent, but absent and present-but-empty differ. Presence is compared first, so
// both hold a value when dereferenced.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameTextCanonically(*a, *b);
}

std::optional<std::string> evidenceDigest(const KivoArtifact& artifact) {
  if (!artifact.evidence) return std::nullopt;
  return artifact.evidence->sha256;
}

// Missing media and media without a digest both give nothing, so they compare as equal.
std::optional<std::string> mediaDigest(const KivoArtifact& artifact) {
  if (!artifact.media) return std::nullopt;
  return artifact.media->sha256;
}

std::optional<std::string> readbackDigest(const KivoArtifact& artifact) {
  if (!artifact.promotion) return std::nullopt;
  return artifact.promotion->readbackHash;
}

bool sameVersion(const KivoArtifact& a, const KivoArtifact& b) {
  return sameTextCanonically(a.id, b.id) && a.version == b.version && a.updatedAt == b.updatedAt &&
         sameTextCanonically(a.body, b.body) && sameOptionalText(evidenceDigest(a), evidenceDigest(b)) &&
         sameOptionalText(mediaDigest(a), mediaDigest(b)) && sameOptionalText(a.linkedReceiptID, b.linkedReceiptID) &&
         sameOptionalText(readbackDigest(a), readbackDigest(b)) && sameOptionalText(a.exportPath, b.exportPath);
}

// Compares pairs instead of using a set, because ids that differ in bytes can still be canonically
// equal.
bool hasDuplicateID(const std::vector<KivoArtifact>& artifacts) {
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    for (std::size_t j = i + 1; j < artifacts.size(); ++j) {
      if (sameTextCanonically(artifacts[i].id, artifacts[j].id)) return true;
    }
  }
  return false;
}

}  // namespace

bool KivoResultReviewReference::matches(const std::vector<KivoArtifact>& reviewed,
                                        const std::vector<KivoArtifact>& current) {
  if (reviewed.size() != current.size()) return false;
  // Makes the one-way search below sufficient. Without it, reviewed a, a against current a, b
  // would pass: both find a, and b is never noticed.
  if (hasDuplicateID(reviewed) || hasDuplicateID(current)) return false;
  for (const KivoArtifact& artifact : reviewed) {
    bool found = false;
    for (const KivoArtifact& candidate : current) {
      if (sameVersion(artifact, candidate)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::string KivoResultReviewReference::prompt(std::string_view receiptID, const std::vector<KivoArtifact>& artifacts,
                                              std::string_view note) {
  std::string text = "Review note for receipt ";
  text += receiptID;
  text += ".";
  for (const KivoArtifact& artifact : artifacts) {
    text += "\nArtifact ";
    text += artifact.id;
    text += ", version ";
    text += std::to_string(artifact.version);
    text += ", saved ";
    text += support::formatISO8601(artifact.updatedAt);
  }
  text += "\nKeep the original output. Review these saved versions and propose a revision before making changes.";
  text += "\nMy requested revision:\n";
  // A note of nothing but white space adds nothing, so the text then ends with the line feed
  // above.
  text += support::text::trimWhitespaceAndNewlines(note);
  return text;
}

}  // namespace kivo
