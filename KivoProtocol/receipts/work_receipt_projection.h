// Picks work receipts (runs that did work for the user: `rarova`, `cli` and `agent_ready`, not
// `chat`) out of run summaries, lists them once per identifier, reads a run mode that arrives as
// raw text, and keys receipts that say the same thing. Pure functions; none fails or has effects.
//
//   const auto receipts = KivoWorkReceiptProjection::workReceipts(activeRun, recentRuns);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/receipts/replay_vocabulary.h"

namespace kivo {

struct KivoReplayRunSummary;

struct KivoWorkReceiptProjection {
  KivoWorkReceiptProjection() = delete;

  static constexpr bool isWorkReceipt(KivoReplayRunMode mode) { return mode != KivoReplayRunMode::chat; }

  // Whether `rawMode`, read by `normalizedWireMode`, names a work-receipt mode.
  static bool isWorkReceipt(std::string_view rawMode);

  // The mode a raw text names: exactly a raw value, or "agentReady" for `agent_ready`. Nothing is
  // trimmed and letter case counts; any other text names no mode.
  static std::optional<KivoReplayRunMode> normalizedWireMode(std::string_view rawMode);

  // Eleven parts, each written as its length in UTF-8 bytes, ":" and the part: the trimmed and
  // lower-cased title, mode, status, "recommendation" or "action", verification status and
  // strength, the trimmed final response summary, verification notes, failure cause and next
  // action, and the warning count in decimal.
  static std::string similarityKey(const KivoReplayRunSummary& summary);

  // The non-chat summaries, the first of each identifier (canonically equivalent identifiers are
  // one), in list order.
  static std::vector<KivoReplayRunSummary> deduplicatedWorkReceipts(const std::vector<KivoReplayRunSummary>& runs);

  // The active run (when present) followed by the history, deduplicated as above: an active work
  // receipt hides history entries of its identifier, an active chat run hides nothing.
  static std::vector<KivoReplayRunSummary> workReceipts(const std::optional<KivoReplayRunSummary>& active,
                                                        const std::vector<KivoReplayRunSummary>& history);
};

}  // namespace kivo
