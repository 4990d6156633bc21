/*
 * Supplies the JSON coders for the desktop agent records, and the state's record members and
 * equality, which goes through canonicalEqual.
 */
#include "KivoProtocol/autonomy/desktop_agent.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoDesktopWindowSummary);
SUPPORT_JSON_DEFINE(KivoDesktopActionProposalSummary);
SUPPORT_JSON_DEFINE(KivoDesktopAgentState);

SUPPORT_RECORD_MEMBERS_DEFINE(KivoDesktopAgentState);
bool operator==(const KivoDesktopAgentState& a, const KivoDesktopAgentState& b) {
  return support::json::canonicalEqual(a, b);
}

}  // namespace kivo
