/*
 * Builds mission and replay summaries whose counts and length stay within bounds, and defines
 * their JSON coding. Texts and the event list are taken by value and moved into the result.
 */
#include "KivoProtocol/surfaces/browser_mission_summary.h"

#include <algorithm>

#include "Support/json/codec.h"

namespace kivo {

KivoBrowserMissionSummary KivoBrowserMissionSummary::make(
    std::string id, std::string goal, KivoBrowserMissionPhase phase, std::optional<std::string> currentStep,
    std::int64_t completedStepCount, std::int64_t totalStepCount, std::optional<std::string> verificationSummary,
    std::optional<std::string> receiptID, support::Date updatedAt) {
  return {std::move(id),
          std::move(goal),
          phase,
          std::move(currentStep),
          std::max<std::int64_t>(completedStepCount, 0),
          std::max<std::int64_t>(totalStepCount, 0),
          std::move(verificationSummary),
          std::move(receiptID),
          updatedAt};
}

KivoBrowserReplaySummary KivoBrowserReplaySummary::make(std::vector<KivoBrowserReplayEventSummary> events,
                                                        std::int64_t totalEventCount,
                                                        std::optional<std::string> latestVerification) {
  // Trims from the front, so 15 events lose the first three; the size check keeps the iterator
  // arithmetic within the list.
  if (events.size() > eventLimit) events.erase(events.begin(), events.end() - eventLimit);
  // Counted before events is moved away on the next line, after which its size could not be relied
  // on. With 15 events and a given total of 4, the total becomes 12.
  const auto kept = static_cast<std::int64_t>(events.size());
  return {std::move(events), std::max(totalEventCount, kept), std::move(latestVerification)};
}

SUPPORT_JSON_DEFINE(KivoBrowserMissionSummary);
SUPPORT_JSON_DEFINE(KivoBrowserReplayEventSummary);
SUPPORT_JSON_DEFINE(KivoBrowserReplaySummary);

}  // namespace kivo
