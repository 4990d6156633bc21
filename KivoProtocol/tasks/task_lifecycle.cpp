/*
 * Decides which phase changes a task may make and builds the event for an accepted one. Each phase
 * has a row of target bits; allowsTransition settles the general rules first and reads the row
 * only for what remains. validatedTransition asks it before building anything, so a refused change
 * throws and yields no event. Nothing here stores a task's current phase.
 */
#include "KivoProtocol/tasks/task_lifecycle.h"

#include <array>
#include <cstdint>
#include <utility>

#include "Support/json/codec.h"
#include "Support/uuid/uuid.h"

namespace kivo {

namespace {

using Phase = KivoTaskLifecyclePhase;
constexpr std::size_t kPhaseCount = support::json::allCases<Phase>().size();

// Maps a phase to the bit at its enumerator value: planning is 2, so its bit is 4. The eleven
// phases use bits 0 to 10, and a seventeenth phase would no longer fit the 16-bit mask.
constexpr std::uint16_t bit(Phase phase) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(phase)); }

template <class... P>
constexpr std::uint16_t set(P... phases) {
  // Starting the fold at 0u lets an empty list compile and give 0, as the terminal rows need. The
  // idle row is 2 | 4 = 6.
  return static_cast<std::uint16_t>((0u | ... | bit(phases)));
}

// The allowed targets of each phase beyond itself, failed and cancelled, indexed by phase.
constexpr std::array<std::uint16_t, kPhaseCount> kEdges = {
    /* idle */ set(Phase::understanding, Phase::planning),
    /* understanding */ set(Phase::planning, Phase::awaitingApproval, Phase::blocked, Phase::recovering),
    /* planning */
    set(Phase::awaitingApproval, Phase::executing, Phase::completed, Phase::blocked, Phase::recovering),
    /* awaitingApproval */ set(Phase::planning, Phase::executing, Phase::completed, Phase::blocked),
    /* executing */
    set(Phase::awaitingApproval, Phase::verifying, Phase::completed, Phase::blocked, Phase::recovering),
    /* verifying */ set(Phase::executing, Phase::completed, Phase::blocked, Phase::recovering),
    /* completed */ set(),
    /* blocked */ set(Phase::planning, Phase::awaitingApproval, Phase::recovering),
    /* recovering */ set(Phase::planning, Phase::executing, Phase::verifying, Phase::completed, Phase::blocked),
    /* failed */ set(),
    /* cancelled */ set(),
};
static_assert(static_cast<std::size_t>(Phase::cancelled) + 1 == kPhaseCount, "one row per phase, in case order");

std::string transitionText(Phase from, Phase to) {
  std::string text = "invalid task transition ";
  text += support::json::rawValue(from);
  text += " -> ";
  text += support::json::rawValue(to);
  return text;
}

}  // namespace

bool allowsTransition(Phase from, Phase to) {
  // Must come first: it lets completed repeat itself although its row is empty.
  if (from == to) return true;
  // Answered without the table, which is why no row lists these two targets.
  if (to == Phase::failed || to == Phase::cancelled) return !isTerminal(from);
  return (kEdges[static_cast<std::size_t>(from)] & bit(to)) != 0;
}

KivoTaskTransitionError::KivoTaskTransitionError(Phase from, Phase to)
    : std::runtime_error(transitionText(from, to)), from_(from), to_(to) {}

KivoTaskTransitionEvent validatedTransition(Phase from, Phase to, KivoTaskTransitionActor actor, std::string reason,
                                            std::map<std::string, std::string> diagnostics, support::Date timestamp) {
  if (!allowsTransition(from, to)) throw KivoTaskTransitionError(from, to);
  return {support::Uuid::random().string(), from, to, actor, std::move(reason), std::move(diagnostics), timestamp};
}

SUPPORT_JSON_DEFINE(KivoTaskTransitionEvent);

}  // namespace kivo
