/*
 * Decides whether the last run's finding still earns a nudge, and defines the JSON coding of the
 * heartbeat types. The long nowNudge turns away a source that is not live, takes its candidate
 * from the short nowNudge, and then compares workspace, generation and age. The age limit comes
 * from windowSeconds, which looks up the run's pulse in the same state, so the pulse list and the
 * last run must describe the same heartbeat.
 */
#include "KivoProtocol/autonomy/heartbeat.h"

#include <algorithm>

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoAutonomyHeartbeatPulse);
SUPPORT_JSON_DEFINE(KivoAutonomyHeartbeatFinding);
SUPPORT_JSON_DEFINE(KivoAutonomyHeartbeatRun);
SUPPORT_JSON_DEFINE(KivoAutonomyHeartbeatState);

KivoAutonomyHeartbeatPulse KivoAutonomyHeartbeatPulse::make(std::string id, std::string title, std::string scope,
                                                            std::int64_t cadenceMinutes,
                                                            std::optional<std::string> quietHours, bool enabled) {
  return {.id = std::move(id),
          .title = std::move(title),
          .scope = std::move(scope),
          .cadenceMinutes = std::max<std::int64_t>(cadenceMinutes, 1),
          .quietHours = std::move(quietHours),
          .enabled = enabled};
}

KivoAutonomyHeartbeatState KivoAutonomyHeartbeatState::quiet(support::Date now) {
  return {.pulses = {},
          .lastRun = std::nullopt,
          .recentRuns = {},
          .findings = {},
          .headline = quietHeadline,
          .updatedAt = now};
}

namespace {

constexpr double kUnknownPulseWindowSeconds = 1800;
// Used twice: as the window for cadences below 1 and as the seconds granted per cadence minute, so
// changing it scales every window taken from a known pulse.
constexpr double kShortestWindowSeconds = 120;
constexpr std::int64_t kLongestCadenceMinutes = 60;
constexpr double kFutureToleranceSeconds = 60;

double windowSeconds(const std::vector<KivoAutonomyHeartbeatPulse>& pulses, const std::string& pulseID) {
  // The first pulse with a matching id decides; later duplicates and the `enabled` flag play no
  // part.
  const auto pulse = std::find_if(pulses.begin(), pulses.end(), [&](const KivoAutonomyHeartbeatPulse& p) {
    return support::json::sameTextCanonically(p.id, pulseID);
  });
  if (pulse == pulses.end()) return kUnknownPulseWindowSeconds;
  // Decoding can leave a cadence below 1, and the product below would then be zero or negative: -3
  // would give -360 s.
  if (pulse->cadenceMinutes < 1) return kShortestWindowSeconds;
  // Cadence 15 gives 1800 s; cadence 90 is cut to 60 and gives 7200 s.
  return static_cast<double>(std::min(pulse->cadenceMinutes, kLongestCadenceMinutes)) * kShortestWindowSeconds;
}

bool sameWorkspace(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Past this line both are present or both absent, so testing `a` alone makes both dereferences
  // valid.
  if (a.has_value() != b.has_value()) return false;
  return !a || support::json::sameTextCanonically(*a, *b);
}

}  // namespace

std::optional<KivoAutonomyHeartbeatNudge> KivoAutonomyHeartbeatState::nowNudge() const {
  if (!lastRun || lastRun->outcome == KivoAutonomyHeartbeatOutcome::quiet || !lastRun->finding) return std::nullopt;
  const KivoAutonomyHeartbeatFinding& finding = *lastRun->finding;
  return KivoAutonomyHeartbeatNudge{.outcome = lastRun->outcome,
                                    .title = finding.title,
                                    .evidence = finding.evidence,
                                    .source = finding.source,
                                    .freshAt = finding.freshAt};
}

std::optional<KivoAutonomyHeartbeatNudge> KivoAutonomyHeartbeatState::nowNudge(
    support::Date at, bool sourceIsLive, const std::optional<std::string>& workspaceID,
    const std::optional<support::Date>& workspaceGeneration) const {
  if (!sourceIsLive) return std::nullopt;
  std::optional<KivoAutonomyHeartbeatNudge> nudge = nowNudge();
  if (!nudge) return std::nullopt;
  // A nudge exists only when the last run and its finding do, so neither needs another test below.
  const KivoAutonomyHeartbeatRun& run = *lastRun;
  if (!sameWorkspace(run.workspaceID, workspaceID)) return std::nullopt;
  if (run.workspaceGeneration != workspaceGeneration) return std::nullopt;
  const double window = windowSeconds(pulses, run.pulseID);
  // The earlier time counts, so a run that finished just now cannot make an hour-old finding look
  // fresh.
  const support::Date reference = std::min(run.finding->freshAt, run.finishedAt);
  const double age = at.timeIntervalSince(reference);
  // Stated as the accepted range and negated, so a NaN age is refused too.
  if (!(age >= -kFutureToleranceSeconds && age <= window)) return std::nullopt;
  return nudge;
}

}  // namespace kivo
