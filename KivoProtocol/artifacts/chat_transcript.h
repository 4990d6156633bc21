// The assistant's chat as companions see it: recent messages of the active session, message
// counts, and how full the model's context window is. The context-usage arithmetic estimates
// tokens from UTF-8 length, adds without overflowing, and words a percentage and one explanatory
// paragraph; it never fails. Plain keyed JSON; decoding stores values without normalising them.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoChatTranscriptEntry {
  std::string id{};
  std::optional<std::string> sessionID{};
  std::string sessionTitle{};
  std::string role{};  // the producer's wording
  std::string text{};
  support::Date createdAt{};
  std::string sourceSurface{};
  std::optional<std::string> requestID{};
  std::optional<std::string> sourcePeerID{};
  std::optional<std::string> executionState{};
  std::optional<std::string> verification{};
  std::optional<std::string> actionTitle{};
  std::optional<std::string> receiptID{};
  std::optional<std::vector<std::string>> mediaArtifactIDs{};

  friend bool operator==(const KivoChatTranscriptEntry&, const KivoChatTranscriptEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoChatTranscriptEntry, (),
                      (id, sessionID, sessionTitle, role, text, createdAt, sourceSurface, requestID, sourcePeerID,
                       executionState, verification, actionTitle, receiptID, mediaArtifactIDs))
SUPPORT_JSON_DECLARE(KivoChatTranscriptEntry);

// Built values keep `estimatedTokens` >= 0 and each capacity absent or >= 1; decoded values may
// not, and every computed property still answers for them.
struct KivoChatContextUsage {
  std::int64_t estimatedTokens = 0;
  std::optional<std::int64_t> capacityTokens{};
  std::optional<std::int64_t> publishedModelWindowTokens{};
  std::optional<bool> capacityIsInputLimit{};

  KivoChatContextUsage() = default;
  KivoChatContextUsage(std::int64_t estimatedTokens, std::optional<std::int64_t> capacityTokens,
                       std::optional<std::int64_t> publishedModelWindowTokens,
                       std::optional<bool> capacityIsInputLimit);

  // The UTF-8 byte count divided by 3, rounded up.
  static std::int64_t estimate(std::string_view text);
  // A new, normalised usage with `tokens` more (none when negative), saturating at the maximum.
  KivoChatContextUsage addingEstimatedTokens(std::int64_t tokens) const;
  // The share of the capacity in use, held within 0...1; absent without a positive capacity.
  std::optional<double> fraction() const;
  // "0%" to "100%", or "—" without a positive capacity.
  std::string percentageLabel() const;
  // The explanatory paragraph, numbers in the process locale's style.
  std::string detail() const;
  // The same with numbers in the style of `localeID` ("en_US").
  std::string detail(std::string_view localeID) const;

  friend bool operator==(const KivoChatContextUsage&, const KivoChatContextUsage&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoChatContextUsage, (),
                      (estimatedTokens, capacityTokens, publishedModelWindowTokens, capacityIsInputLimit))
SUPPORT_JSON_DECLARE(KivoChatContextUsage);

struct KivoChatTranscriptState {
  std::optional<std::string> activeSessionID{};
  std::string activeSessionTitle{};
  std::int64_t totalMessageCount = 0;
  std::int64_t indexedMessageCount = 0;
  bool searchable = false;
  std::optional<KivoChatContextUsage> contextUsage{};
  std::vector<KivoChatTranscriptEntry> recentEntries{};
  support::Date updatedAt{};

  KivoChatTranscriptState() = default;
  // Stores each negative count as 0 and everything else as given (the usage is not renormalised).
  KivoChatTranscriptState(std::optional<std::string> activeSessionID, std::string activeSessionTitle,
                          std::int64_t totalMessageCount, std::int64_t indexedMessageCount, bool searchable,
                          std::optional<KivoChatContextUsage> contextUsage,
                          std::vector<KivoChatTranscriptEntry> recentEntries, support::Date updatedAt);

  friend bool operator==(const KivoChatTranscriptState&, const KivoChatTranscriptState&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoChatTranscriptState, (),
                      (activeSessionID, activeSessionTitle, totalMessageCount, indexedMessageCount, searchable,
                       contextUsage, recentEntries, updatedAt))
SUPPORT_JSON_DECLARE(KivoChatTranscriptState);

}  // namespace kivo
