/*
 * Grades the metadata attached to a state snapshot and says whether the snapshot may be acted on.
 * The evaluator runs a fixed series of checks and returns at the first that fails: presence,
 * identity, scope, version, generation time, order against the previously accepted contract, and
 * last the age. Times are compared as exact nanoseconds where possible, with doubles as the
 * fallback. It stores nothing between calls, so the caller supplies the current time and the last
 * contract it accepted.
 */
#include "KivoProtocol/autonomy/state_contract.h"

#include <cmath>

#include "Support/hex/hex_digits.h"
#include "Support/json/codec.h"
#include "Support/time/exact_instant.h"

namespace kivo {

SUPPORT_JSON_DEFINE(AutonomyStateContractVersion);
SUPPORT_JSON_DEFINE(AutonomyStateContractScope);
SUPPORT_JSON_DEFINE(AutonomyStateContract);

// Fills every top-level field but validates none of them; a bad UUID or a revision of 0 comes to
// light only when the result is evaluated.
AutonomyStateContract AutonomyStateContract::make(std::string contractID, std::string authority,
                                                  std::string producerInstanceID, std::int64_t revision,
                                                  std::string generatedAt, AutonomyStateContractScope scope,
                                                  AutonomyStateContractVersion version) {
  return {.contractID = std::move(contractID),
          .version = version,
          .authority = std::move(authority),
          .producerInstanceID = std::move(producerInstanceID),
          .revision = revision,
          .generatedAt = std::move(generatedAt),
          .scope = std::move(scope)};
}

namespace {

using Status = AutonomyStateContractStatus;
using Reason = AutonomyStateContractReason;
using support::ExactInstant;

constexpr std::int64_t kPayloadToleranceNanoseconds = 1'000'000;  // 0.001 s

struct KnownContract {
  std::string_view contractID;
  std::string_view authority;
  bool workspaceScoped;
};

// Each contract ID fixes the one authority that may issue it and whether it is bound to a
// workspace. An ID missing from this table is graded wrongContract even if metadata and caller
// agree on it.
constexpr KnownContract kKnownContracts[] = {
    {AutonomyStateContract::snapshotContractID, AutonomyStateContract::snapshotAuthority, false},
    {AutonomyStateContract::remoteContractID, AutonomyStateContract::remoteAuthority, false},
    {AutonomyStateContract::workspaceSyncContractID, AutonomyStateContract::workspaceSyncAuthority, true},
};

bool sameText(std::string_view a, std::string_view b) { return support::json::sameTextCanonically(a, b); }

// The pointer refers to the static table, so it stays valid; null means the ID is unknown.
const KnownContract* knownContract(std::string_view contractID) {
  for (const KnownContract& known : kKnownContracts) {
    if (sameText(known.contractID, contractID)) return &known;
  }
  return nullptr;
}

// 8-4-4-4-12 hexadecimal digits, either letter case.
bool isUUIDText(std::string_view text) {
  // 32 digits and 4 hyphens make 36 bytes. Testing the length first keeps a short or long text
  // from passing on its prefix.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !support::hex::isHexDigit(text[i])) return false;
  }
  return true;
}

// With or without fractional seconds, a "Z" or an offset.
std::optional<ExactInstant> parseGenerationTime(std::string_view text) {
  return support::parseISO8601Exact(text, support::FractionalSeconds::optional);
}

// Rounds instead of truncating, so a product that lands just under a whole nanosecond does not
// lose one.
std::int64_t nanoseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

// Every result of evaluate is built here. Even invalid metadata is marked readable; only current
// and aging are actionable.
AutonomyStateContractEvaluation graded(Status status, std::optional<Reason> reason,
                                       const std::optional<AutonomyStateContract>& metadata,
                                       std::optional<double> ageSeconds = std::nullopt) {
  const bool actionable = status == Status::current || status == Status::aging;
  return {.status = status,
          .readable = true,
          .actionable = actionable,
          .reason = reason,
          .ageSeconds = ageSeconds,
          .metadata = metadata};
}

// The age of the snapshot at `now`: exact nanoseconds where they exist, else a double.
struct Age {
  // When set, the comparisons below use this and ignore seconds, which is filled in either way for
  // reporting.
  std::optional<std::int64_t> nanoseconds;
  double seconds = 0;
};

Age ageAt(support::Date now, ExactInstant generated) {
  if (const std::optional<ExactInstant> exactNow = support::exactInstant(now)) {
    if (const std::optional<std::int64_t> ns = support::nanosecondsBetween(*exactNow, generated)) {
      // One rounding, from the exact count: -5001000000 ns reads as -5.001 s.
      return {ns, static_cast<double>(*ns) / 1e9};
    }
  }
  // The generation time counts from 1970 and Date from 2001, so the offset between the two is
  // subtracted. Generated at 978307210 s plus 500000000 ns becomes 10.5; with now at 12.5 the age
  // is 2 seconds.
  const double generatedSinceReference = static_cast<double>(generated.seconds) -
                                         support::Date::timeIntervalBetween1970AndReferenceDate +
                                         static_cast<double>(generated.nanoseconds) / 1e9;
  return {std::nullopt, now.timeIntervalSinceReferenceDate() - generatedSinceReference};
}

// Converting the limit to nanoseconds makes the exact case an integer comparison, so an age right
// at a limit is not moved across it by double rounding.
bool below(const Age& age, double limitSeconds) {
  return age.nanoseconds ? *age.nanoseconds < nanoseconds(limitSeconds) : age.seconds < limitSeconds;
}
bool atOrAbove(const Age& age, double limitSeconds) {
  return age.nanoseconds ? *age.nanoseconds >= nanoseconds(limitSeconds) : age.seconds >= limitSeconds;
}
bool above(const Age& age, double limitSeconds) {
  return age.nanoseconds ? *age.nanoseconds > nanoseconds(limitSeconds) : age.seconds > limitSeconds;
}

}  // namespace

// The order of the checks decides which reason is reported: metadata with both a wrong authority
// and an unsupported major version yields wrongAuthority.
AutonomyStateContractEvaluation AutonomyStateContractEvaluator::evaluate(
    const std::optional<AutonomyStateContract>& metadata, std::string_view expectedContractID,
    const std::optional<std::string>& expectedWorkspaceID, support::Date now,
    const std::optional<AutonomyStateContract>& previousAccepted, const std::optional<std::string>& payloadUpdatedAt,
    bool requirePayloadTimestampMatch) {
  using C = AutonomyStateContract;
  // Absent metadata is graded legacy, not invalid, but is still not actionable.
  if (!metadata) return graded(Status::legacy, Reason::unknownAuthority, std::nullopt);
  const AutonomyStateContract& m = *metadata;
  const auto invalid = [&](Reason reason) { return graded(Status::invalid, reason, metadata); };

  // Must come first, because the code below dereferences these optionals without testing them
  // again. The workspace ID is left out since only workspace contracts require it.
  if (!m.contractID || !m.version || !m.version->major || !m.version->minor || !m.authority || !m.producerInstanceID ||
      !m.revision || !m.generatedAt || !m.scope || !m.scope->kind) {
    return invalid(Reason::malformedMetadata);
  }
  if (!sameText(*m.contractID, expectedContractID)) return invalid(Reason::wrongContract);
  const KnownContract* expected = knownContract(expectedContractID);
  if (expected == nullptr) return invalid(Reason::wrongContract);
  if (!sameText(*m.authority, expected->authority)) return invalid(Reason::wrongAuthority);
  if (!isUUIDText(*m.producerInstanceID)) return invalid(Reason::malformedMetadata);
  // Negative numbers are malformed; a non-negative version that merely differs from ours is graded
  // incompatible further down.
  if (*m.version->major < 0 || *m.version->minor < 0) return invalid(Reason::malformedMetadata);
  if (*m.revision < 1 || *m.revision > C::maxSafeRevision) return invalid(Reason::malformedMetadata);

  const std::optional<std::string>& workspaceID = m.scope->workspaceID;
  // A workspace contract must name a non-empty workspace, even if the caller expects none in
  // particular. A host contract may omit it, and a mismatch counts only when both sides give an
  // ID.
  if (expected->workspaceScoped) {
    if (!sameText(*m.scope->kind, "workspace")) return invalid(Reason::wrongScope);
    if (!workspaceID || workspaceID->empty()) return invalid(Reason::wrongScope);
    if (expectedWorkspaceID && !sameText(*expectedWorkspaceID, *workspaceID)) return invalid(Reason::wrongWorkspace);
  } else {
    if (!sameText(*m.scope->kind, "host")) return invalid(Reason::wrongScope);
    if (expectedWorkspaceID && workspaceID && !sameText(*expectedWorkspaceID, *workspaceID)) {
      return invalid(Reason::wrongWorkspace);
    }
  }

  if (*m.version->major != C::currentMajor) return graded(Status::incompatible, Reason::futureMajor, metadata);
  if (*m.version->minor != C::currentMinor) {
    return graded(Status::incompatible, Reason::minorVersionUnnegotiated, metadata);
  }

  const std::optional<ExactInstant> generated = parseGenerationTime(*m.generatedAt);
  if (!generated) return invalid(Reason::invalidGeneratedAt);

  if (requirePayloadTimestampMatch) {
    // Once a match is required, a missing or unparsable payload time fails just as a differing one
    // does.
    const std::optional<ExactInstant> payload =
        payloadUpdatedAt ? parseGenerationTime(*payloadUpdatedAt) : std::nullopt;
    if (!payload) return invalid(Reason::invalidGeneratedAt);
    const std::optional<std::int64_t> apart = support::nanosecondsBetween(*payload, *generated);
    // Both bounds are exclusive: 999999 ns apart passes, 1000000 ns fails in either direction. A
    // difference that cannot be expressed in nanoseconds fails too.
    if (!apart || *apart >= kPayloadToleranceNanoseconds || *apart <= -kPayloadToleranceNanoseconds) {
      return invalid(Reason::invalidGeneratedAt);
    }
  }

  if (previousAccepted) {
    const std::optional<ExactInstant> previousTime =
        previousAccepted->generatedAt ? parseGenerationTime(*previousAccepted->generatedAt) : std::nullopt;
    const bool sameProducer =
        previousAccepted->producerInstanceID && sameText(*previousAccepted->producerInstanceID, *m.producerInstanceID);
    // Revisions are compared only within one producer: after revision 5, another 5 is replayed,
    // while 6 with the same generation time passes. Across producers the time alone decides and
    // must be strictly later. A previous contract without a producer ID counts as a different
    // producer.
    if (sameProducer) {
      if (previousAccepted->revision && *m.revision <= *previousAccepted->revision) {
        return invalid(Reason::replayed);
      }
      if (previousTime && *generated < *previousTime) return invalid(Reason::superseded);
    } else if (previousTime && *generated <= *previousTime) {
      return invalid(Reason::superseded);
    }
  }

  const Age age = ageAt(now, *generated);
  // An unknowable age (NaN) passes no comparison; grading it fresh would make a defect of the
  // input actionable, so it is stale instead, without an age.
  if (std::isnan(age.seconds)) return graded(Status::stale, Reason::stale, metadata);
  // A negative age means the snapshot was generated after now. Exactly minus futureSkewSeconds is
  // still tolerated.
  if (below(age, -C::futureSkewSeconds)) return graded(Status::invalid, Reason::futureSkew, metadata, age.seconds);
  const double currentLimit = expected->workspaceScoped ? C::workspaceCurrentSeconds : C::hostCurrentSeconds;
  const double staleLimit = expected->workspaceScoped ? C::workspaceStaleSeconds : C::hostStaleSeconds;
  // Tested before aging, since an age past the stale limit would also pass that test. The stale
  // limit itself is already stale, while the current limit itself is still current.
  if (atOrAbove(age, staleLimit)) return graded(Status::stale, Reason::stale, metadata, age.seconds);
  if (above(age, currentLimit)) return graded(Status::aging, std::nullopt, metadata, age.seconds);
  // Also reached by slightly negative ages within the tolerated skew, so ageSeconds can be below
  // zero here.
  return graded(Status::current, std::nullopt, metadata, age.seconds);
}

}  // namespace kivo
