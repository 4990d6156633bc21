/*
 * Filters run summaries down to those that count as work, and builds a text key from what a
 * summary says. workReceipts puts the active run ahead of the history and hands the list to
 * deduplicatedWorkReceipts, which drops chat runs before it compares identifiers. similarityKey
 * stands apart from that path: it leaves the identifier out, so runs with different identifiers
 * can share a key.
 */
#include "KivoProtocol/receipts/work_receipt_projection.h"

#include <set>
#include <string_view>

#include "KivoProtocol/receipts/replay_run_summary.h"
#include "Support/text/case_mapping.h"
#include "Support/text/normalization.h"
#include "Support/text/whitespace.h"

namespace kivo {

namespace {

// The length prefix keeps part boundaries unambiguous even when a part holds digits or colons:
// "ab" then "c" gives "2:ab1:c", while "a" then "bc" gives "1:a2:bc".
void appendPart(std::string& key, std::string_view part) {
  key += std::to_string(part.size());
  key += ':';
  key += part;
}

// Absent and blank texts both come out empty, so the key holds "0:" for either.
std::string_view trimmedOrEmpty(const std::optional<std::string>& text) {
  return text ? support::text::trimWhitespaceAndNewlines(*text) : std::string_view();
}

template <class E>
std::string_view rawOrEmpty(const std::optional<E>& value) {
  return value ? support::json::rawValue(*value) : std::string_view();
}

}  // namespace

std::optional<KivoReplayRunMode> KivoWorkReceiptProjection::normalizedWireMode(std::string_view rawMode) {
  if (rawMode == "agentReady") return KivoReplayRunMode::agentReady;
  return support::json::fromRawValue<KivoReplayRunMode>(rawMode);
}

bool KivoWorkReceiptProjection::isWorkReceipt(std::string_view rawMode) {
  const auto mode = normalizedWireMode(rawMode);
  return mode && isWorkReceipt(*mode);
}

std::string KivoWorkReceiptProjection::similarityKey(const KivoReplayRunSummary& summary) {
  std::string key;
  appendPart(key, support::text::lowercased(support::text::trimWhitespaceAndNewlines(summary.title)));
  appendPart(key, support::json::rawValue(summary.mode));
  appendPart(key, support::json::rawValue(summary.status));
  appendPart(key, summary.isRecommendationOnly.value_or(false) ? "recommendation" : "action");
  appendPart(key, rawOrEmpty(summary.verificationStatus));
  appendPart(key, rawOrEmpty(summary.verificationStrength));
  appendPart(key, trimmedOrEmpty(summary.finalResponseSummary));
  appendPart(key, trimmedOrEmpty(summary.verificationNotes));
  appendPart(key, trimmedOrEmpty(summary.likelyFailureCause));
  appendPart(key, trimmedOrEmpty(summary.nextSuggestedAction));
  appendPart(key, std::to_string(summary.warningCount));
  return key;
}

std::vector<KivoReplayRunSummary> KivoWorkReceiptProjection::deduplicatedWorkReceipts(
    const std::vector<KivoReplayRunSummary>& runs) {
  std::vector<KivoReplayRunSummary> result;
  std::set<std::string> taken;  // NFC forms: canonically equivalent identifiers are one
  for (const KivoReplayRunSummary& run : runs) {
    // This test must precede the insert: a chat run that claimed its identifier would hide a later
    // work receipt with the same one.
    if (!isWorkReceipt(run.mode)) continue;
    if (taken.insert(support::text::nfc(run.id)).second) result.push_back(run);
  }
  return result;
}

std::vector<KivoReplayRunSummary> KivoWorkReceiptProjection::workReceipts(
    const std::optional<KivoReplayRunSummary>& active, const std::vector<KivoReplayRunSummary>& history) {
  std::vector<KivoReplayRunSummary> all;
  all.reserve(history.size() + 1);
  // The active run goes in first because the first summary of an identifier wins.
  if (active) all.push_back(*active);
  all.insert(all.end(), history.begin(), history.end());
  return deduplicatedWorkReceipts(all);
}

}  // namespace kivo
