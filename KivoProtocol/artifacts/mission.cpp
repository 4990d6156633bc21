/*
 * Defines the counting constructor of the diff summary and the JSON coders of the mission types.
 */
#include "KivoProtocol/artifacts/mission.h"

#include <algorithm>
#include <utility>

#include "Support/json/codec.h"

namespace kivo {

// Each count is raised to 0 separately, with no check between them: staged files may exceed
// changed files. `std::max` needs its type spelled out because the literal 0 is an `int`.
KivoMissionDiffSummary::KivoMissionDiffSummary(std::int64_t changedFileCount, std::int64_t stagedFileCount,
                                               std::int64_t unstagedFileCount, std::int64_t insertions,
                                               std::int64_t deletions, std::string headline, std::string risk)
    : changedFileCount(std::max<std::int64_t>(0, changedFileCount)),
      stagedFileCount(std::max<std::int64_t>(0, stagedFileCount)),
      unstagedFileCount(std::max<std::int64_t>(0, unstagedFileCount)),
      insertions(std::max<std::int64_t>(0, insertions)),
      deletions(std::max<std::int64_t>(0, deletions)),
      headline(std::move(headline)),
      risk(std::move(risk)) {}

SUPPORT_JSON_DEFINE(KivoMissionReceiptSummary);
SUPPORT_JSON_DEFINE(KivoMissionArtifactSummary);
SUPPORT_JSON_DEFINE(KivoMissionDiffSummary);
SUPPORT_JSON_DEFINE(KivoMission);

}  // namespace kivo
