/*
 * Computes the retry wait as a clamped power of two and the replay answer as a half-open range on
 * the entry's age.
 */
#include "KivoTransport/queue/intent_delivery_policy.h"

#include <algorithm>
#include <cmath>

namespace kivo::transport {

namespace {
constexpr double kRetryDelayCap = 30;
constexpr double kFutureSkew = 60;
}  // namespace

double KivoIntentDeliveryPolicy::retryDelay(std::int64_t attempt) {
  // Attempt 5 gives 32, cut to 30 below. Clamping first keeps the cast to int in range.
  const std::int64_t exponent = std::clamp<std::int64_t>(attempt, 1, 5);
  return std::min(std::ldexp(1.0, static_cast<int>(exponent)), kRetryDelayCap);
}

bool KivoIntentDeliveryPolicy::mayAutomaticallyReplay(std::optional<support::Date> queuedAt, support::Date now) {
  if (!queuedAt) return false;
  const double age = now.timeIntervalSince(*queuedAt);
  // Written so that NaN fails both comparisons.
  return age >= -kFutureSkew && age < maximumAutomaticReplayAge;
}

}  // namespace kivo::transport
