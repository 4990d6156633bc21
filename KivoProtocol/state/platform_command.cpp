/*
 * Decides whether a command envelope may still be acted on, by comparing it with the command, the
 * time and the state time that the caller passes in. ISO texts and Date values both become exact
 * instants first, so the limits are tested on whole nanoseconds, not on rounded floating-point
 * seconds. The checks run in a fixed order and return at the first failure, and a time that is
 * needed but cannot be read leads to a rejection.
 */
#include "KivoProtocol/state/platform_command.h"

#include "Support/json/codec.h"
#include "Support/text/whitespace.h"
#include "Support/time/exact_instant.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoPlatformCommandActionEnvelope);
SUPPORT_JSON_DEFINE(KivoPlatformCommandRequest);
SUPPORT_JSON_DEFINE(KivoPlatformCommandEnvelopeValidation);
SUPPORT_JSON_DEFINE(KivoPlatformCommandUpdate);

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// The cast comes before the multiplication to keep the product an integer: 30 becomes
// 30,000,000,000. It would drop a fraction, so the limits must be whole seconds.
constexpr std::int64_t kFutureSkewNanoseconds =
    static_cast<std::int64_t>(KivoPlatformCommandEnvelopePolicy::maximumFutureSkew) * kNanosecondsPerSecond;
constexpr std::int64_t kMaximumAgeNanoseconds =
    static_cast<std::int64_t>(KivoPlatformCommandEnvelopePolicy::maximumAge) * kNanosecondsPerSecond;
constexpr std::int64_t kStateToleranceNanoseconds = 1'000'000;

// An internet date-time with fractional seconds, or else without them.
std::optional<support::ExactInstant> timestamp(std::string_view text) {
  return support::parseISO8601Exact(text, support::FractionalSeconds::optional);
}

}  // namespace

KivoPlatformCommandEnvelopeValidation KivoPlatformCommandEnvelopePolicy::validate(
    const KivoPlatformCommandActionEnvelope& envelope, std::string_view command, support::Date now,
    std::optional<support::Date> currentStateUpdatedAt) {
  using Validation = KivoPlatformCommandEnvelopeValidation;
  using enum KivoPlatformCommandEnvelopeRejection;
  if (support::text::trimWhitespaceAndNewlines(envelope.id).empty()) return Validation::rejected(invalidID);

  const std::optional<support::ExactInstant> created = timestamp(envelope.createdAt);
  const std::optional<support::ExactInstant> nowInstant = support::exactInstant(now);
  if (!created || !nowInstant) return Validation::rejected(invalidTimestamp);
  // None only when the two lie centuries apart, which places the envelope outside either bound.
  const std::optional<std::int64_t> ahead = support::nanosecondsBetween(*created, *nowInstant);
  if (!ahead) return Validation::rejected(*created > *nowInstant ? futureDated : expired);
  // ahead is created minus now, so its negation is the age. Exactly 30 s ahead is not greater than
  // the limit and passes.
  if (*ahead > kFutureSkewNanoseconds) return Validation::rejected(futureDated);
  if (-*ahead > kMaximumAgeNanoseconds) return Validation::rejected(expired);

  if (envelope.expiresAt) {
    const std::optional<support::ExactInstant> expires = timestamp(*envelope.expiresAt);
    if (!expires) return Validation::rejected(invalidTimestamp);
    // Unlike the two limits above, this bound excludes equality. An expiry can only shorten the
    // window, since the age limit has already been applied.
    if (*expires <= *nowInstant) return Validation::rejected(expired);
  }

  // Without this entry the command is not compared. With it, outer whitespace and Unicode
  // composition are ignored but case is not: "Status" does not match "status".
  if (const auto entry = envelope.inputPayload.find("command"); entry != envelope.inputPayload.end()) {
    if (!support::json::sameTextCanonically(support::text::trimWhitespaceAndNewlines(entry->second),
                                            support::text::trimWhitespaceAndNewlines(command))) {
      return Validation::rejected(targetMismatch);
    }
  }

  // The current state time is not read on this path, so it may be missing.
  if (!envelope.expectedStateUpdatedAt) return Validation::allowed();
  const std::optional<support::ExactInstant> expected = timestamp(*envelope.expectedStateUpdatedAt);
  // An unreadable time counts as stale here, not as an invalid timestamp.
  if (!expected || !currentStateUpdatedAt) return Validation::rejected(staleState);
  const std::optional<support::ExactInstant> current = support::exactInstant(*currentStateUpdatedAt);
  if (!current) return Validation::rejected(staleState);
  const std::optional<std::int64_t> apart = support::nanosecondsBetween(*expected, *current);
  // No difference means too far apart to express. For example, 09:59:50.0011 against 09:59:50 is
  // 1,100,000 ns, over the tolerance of 1,000,000.
  if (!apart || *apart > kStateToleranceNanoseconds || *apart < -kStateToleranceNanoseconds) {
    return Validation::rejected(staleState);
  }
  return Validation::allowed();
}

}  // namespace kivo
