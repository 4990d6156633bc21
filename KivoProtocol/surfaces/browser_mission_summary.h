// Where a web-operator mission stands (goal, phase, step counts, verification, receipt) and a
// short replay timeline of the browser session's events. The `make` functions bound what they
// hold (counts never negative, a replay keeps the last 12 events); decoding takes values as they
// stand. Plain values compared field by field, texts byte for byte.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoBrowserMissionPhase, (planning, "planning"), (browsing, "browsing"),
                         (waitingApproval, "waitingApproval"), (verifying, "verifying"), (completed, "completed"),
                         (failed, "failed"), (stopped, "stopped"));

struct KivoBrowserMissionSummary {
  std::string id;
  std::string goal;
  KivoBrowserMissionPhase phase = KivoBrowserMissionPhase::planning;
  std::optional<std::string> currentStep;
  std::int64_t completedStepCount = 0;
  std::int64_t totalStepCount = 0;
  std::optional<std::string> verificationSummary;
  std::optional<std::string> receiptID;
  support::Date updatedAt;

  // Each count becomes 0 when negative; a completed count above the total is kept.
  static KivoBrowserMissionSummary make(std::string id, std::string goal, KivoBrowserMissionPhase phase,
                                        std::optional<std::string> currentStep, std::int64_t completedStepCount,
                                        std::int64_t totalStepCount, std::optional<std::string> verificationSummary,
                                        std::optional<std::string> receiptID, support::Date updatedAt);

  friend bool operator==(const KivoBrowserMissionSummary&, const KivoBrowserMissionSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoBrowserMissionSummary, (),
                      (id, goal, phase, currentStep, completedStepCount, totalStepCount, verificationSummary, receiptID,
                       updatedAt))
SUPPORT_JSON_DECLARE(KivoBrowserMissionSummary);

SUPPORT_JSON_STRING_ENUM(KivoBrowserReplayOutcome, (neutral, "neutral"), (success, "success"), (failure, "failure"));

struct KivoBrowserReplayEventSummary {
  std::string id;
  std::string title;
  std::optional<std::string> detail;
  std::string kind;  // free text
  KivoBrowserReplayOutcome outcome = KivoBrowserReplayOutcome::neutral;
  support::Date timestamp;

  friend bool operator==(const KivoBrowserReplayEventSummary&, const KivoBrowserReplayEventSummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoBrowserReplayEventSummary, (), (id, title, detail, kind, outcome, timestamp))
SUPPORT_JSON_DECLARE(KivoBrowserReplayEventSummary);

struct KivoBrowserReplaySummary {
  static constexpr std::size_t eventLimit = 12;

  std::vector<KivoBrowserReplayEventSummary> events;
  std::int64_t totalEventCount = 0;
  std::optional<std::string> latestVerification;

  // Keeps the last 12 events in their order; the total becomes at least the number kept.
  static KivoBrowserReplaySummary make(std::vector<KivoBrowserReplayEventSummary> events, std::int64_t totalEventCount,
                                       std::optional<std::string> latestVerification);

  friend bool operator==(const KivoBrowserReplaySummary&, const KivoBrowserReplaySummary&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoBrowserReplaySummary, (), (events, totalEventCount, latestVerification))
SUPPORT_JSON_DECLARE(KivoBrowserReplaySummary);

}  // namespace kivo
