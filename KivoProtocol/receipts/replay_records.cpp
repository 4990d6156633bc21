/*
 * Builds a command's identity from its timestamp and text, and expands the JSON definitions for
 * the three record types.
 */
#include "KivoProtocol/receipts/replay_records.h"

#include "Support/json/codec.h"
#include "Support/time/proof_time_text.h"

namespace kivo {

std::string KivoReplayCommandSummary::id() const { return support::proofTimeText(timestamp) + ":" + command; }

SUPPORT_JSON_DEFINE(KivoReplayChangedFile);
SUPPORT_JSON_DEFINE(KivoReplayCommandSummary);
SUPPORT_JSON_DEFINE(KivoReplayEvidenceSidecar);

}  // namespace kivo
