#include "KivoProtocol/autonomy/desktop_agent.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoDesktopWindowSummary);
SUPPORT_JSON_DEFINE(KivoDesktopActionProposalSummary);
SUPPORT_JSON_DEFINE(KivoDesktopAgentState);

}  // namespace kivo
