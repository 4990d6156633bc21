/*
 * Does the arithmetic and wording for context usage and builds the transcript state. The usage
 * constructor normalises its numbers, and addingEstimatedTokens() goes back through it, so its
 * result is normalised even when the source was decoded with odd values. The computed properties
 * can't count on that, so they repeat the tests for a positive capacity and hold negative
 * estimates at zero themselves.
 */
#include "KivoProtocol/artifacts/chat_transcript.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Support/json/codec.h"
#include "Support/text/number_format.h"

namespace kivo {

namespace {

// Zero and negative limits count as not reported, which leaves later code one case to handle
// instead of a division by zero.
std::optional<std::int64_t> positiveOrAbsent(std::optional<std::int64_t> value) {
  if (value && *value >= 1) return value;
  return std::nullopt;
}

// estimatedTokens / capacity held within 0...1, for a positive capacity.
double clampedShare(std::int64_t estimatedTokens, std::int64_t capacity) {
  // Converting before dividing keeps the fraction. An estimate of 150 against 100 gives 1.0, and a
  // negative one gives 0.0.
  const double x = static_cast<double>(estimatedTokens) / static_cast<double>(capacity);
  return std::clamp(x, 0.0, 1.0);
}

constexpr std::string_view kAdditionalSpace = "Provider instructions, tools and attachments can use additional space.";

}  // namespace

KivoChatContextUsage::KivoChatContextUsage(std::int64_t estimatedTokens, std::optional<std::int64_t> capacityTokens,
                                           std::optional<std::int64_t> publishedModelWindowTokens,
                                           std::optional<bool> capacityIsInputLimit)
    : estimatedTokens(std::max<std::int64_t>(0, estimatedTokens)),
      capacityTokens(positiveOrAbsent(capacityTokens)),
      publishedModelWindowTokens(positiveOrAbsent(publishedModelWindowTokens)),
      capacityIsInputLimit(capacityIsInputLimit) {}

std::int64_t KivoChatContextUsage::estimate(std::string_view text) {
  // (n + 2) / 3 without the addition overflowing.
  const auto n = static_cast<std::uint64_t>(text.size());
  // 7 bytes give 2 + 1 = 3 tokens, 6 bytes give 2, and empty text gives 0.
  return static_cast<std::int64_t>(n / 3 + (n % 3 != 0 ? 1 : 0));
}

KivoChatContextUsage KivoChatContextUsage::addingEstimatedTokens(std::int64_t tokens) const {
  std::int64_t count = estimatedTokens;
  // A negative amount skips the addition and leaves count as it was. On overflow the builtin has
  // already stored a wrapped value in count, so the next line must replace it.
  if (tokens >= 0 && __builtin_add_overflow(estimatedTokens, tokens, &count)) {
    count = std::numeric_limits<std::int64_t>::max();
  }
  // The constructor raises a count still below zero, such as a decoded -5 plus 3, to 0.
  return KivoChatContextUsage(count, capacityTokens, publishedModelWindowTokens, capacityIsInputLimit);
}

std::optional<double> KivoChatContextUsage::fraction() const {
  if (!capacityTokens || *capacityTokens <= 0) return std::nullopt;
  return clampedShare(estimatedTokens, *capacityTokens);
}

// One token of 8 is 12.5 percent and shows as 13%, while 1 of 1000 shows as 0%. The share is
// clamped first, so the conversion to int stays within 0 to 100.
std::string KivoChatContextUsage::percentageLabel() const {
  if (!capacityTokens || *capacityTokens < 1) return "\u2014";
  // std::round takes halves away from zero.
  const auto percent = static_cast<int>(std::round(clampedShare(estimatedTokens, *capacityTokens) * 100.0));
  return std::to_string(percent) + "%";
}

std::string KivoChatContextUsage::detail() const { return detail({}); }

std::string KivoChatContextUsage::detail(std::string_view localeID) const {
  // An empty localeID selects the overload without a locale, which is how detail() gets the
  // process style.
  const auto number = [&](std::int64_t value) {
    return localeID.empty() ? support::text::formatWholeNumber(value)
                            : support::text::formatWholeNumber(value, localeID);
  };
  const std::string tokens = number(std::max<std::int64_t>(0, estimatedTokens));
  const bool hasCapacity = capacityTokens && *capacityTokens >= 1;
  // Without a capacity no share can be stated. A catalog limit, if there is one, is named but not
  // presented as this route's capacity.
  if (!hasCapacity) {
    if (publishedModelWindowTokens && *publishedModelWindowTokens >= 1) {
      return "About " + tokens + " context tokens. Model catalog limit: " + number(*publishedModelWindowTokens) +
             " tokens; this route's active capacity has not been reported. " + std::string(kAdditionalSpace);
    }
    return "About " + tokens + " context tokens. This route has not reported its context capacity. " +
           std::string(kAdditionalSpace);
  }
  // Comparing the optional with true makes both absent and false read as context.
  const std::string unit = capacityIsInputLimit == true ? "input" : "context";
  std::string catalog;
  // The catalog limit is mentioned only when it differs. With both at 8000 the sentence would just
  // repeat the number.
  if (publishedModelWindowTokens && *publishedModelWindowTokens != *capacityTokens) {
    catalog = " Model catalog limit: " + number(*publishedModelWindowTokens) + " tokens.";
  }
  return "About " + tokens + " of " + number(*capacityTokens) + " " + unit + " tokens." + catalog +
         " This estimates retained conversation and saved context; provider instructions, tools and attachments "
         "can use additional space. Provider-reported limits can vary by route.";
}

// The two counts are raised to zero separately and never compared with each other.
KivoChatTranscriptState::KivoChatTranscriptState(std::optional<std::string> activeSessionID,
                                                 std::string activeSessionTitle, std::int64_t totalMessageCount,
                                                 std::int64_t indexedMessageCount, bool searchable,
                                                 std::optional<KivoChatContextUsage> contextUsage,
                                                 std::vector<KivoChatTranscriptEntry> recentEntries,
                                                 support::Date updatedAt)
    : activeSessionID(std::move(activeSessionID)),
      activeSessionTitle(std::move(activeSessionTitle)),
      totalMessageCount(std::max<std::int64_t>(0, totalMessageCount)),
      indexedMessageCount(std::max<std::int64_t>(0, indexedMessageCount)),
      searchable(searchable),
      contextUsage(std::move(contextUsage)),
      recentEntries(std::move(recentEntries)),
      updatedAt(updatedAt) {}

SUPPORT_JSON_DEFINE(KivoChatTranscriptEntry);
SUPPORT_JSON_DEFINE(KivoChatContextUsage);
SUPPORT_JSON_DEFINE(KivoChatTranscriptState);

}  // namespace kivo
