// The two rules by which a consumer of the intent queue handles queued intents: whether an
// entry is still young enough to replay automatically, and how long to wait before the next
// delivery attempt. Pure functions of dates and numbers; the queue store applies neither.
#pragma once

#include <cstdint>
#include <optional>

#include "Support/time/date.h"

namespace kivo::transport {

struct KivoIntentDeliveryPolicy {
  KivoIntentDeliveryPolicy() = delete;

  static constexpr double maximumAutomaticReplayAge = 2'592'000;  // 30 days, in seconds

  // 2 to the power of the attempt (taken between 1 and 5), capped at 30 seconds.
  static double retryDelay(std::int64_t attempt);

  // Queued at most 60 seconds in the future and less than 30 days before `now`; an absent
  // `queuedAt` or an age that is not a number is false.
  static bool mayAutomaticallyReplay(std::optional<support::Date> queuedAt, support::Date now);
};

}  // namespace kivo::transport
