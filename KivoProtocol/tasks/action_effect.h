// The class of effect an action has on the world, as the authorization policy and the runner's
// effect evidence name it. Coded in JSON as its raw string; any other string fails to decode.
// `allCases` order matters: the last four are the consequential effects.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoActionEffect,
                         (observe, "observe"),
                         (openOrNavigate, "open_or_navigate"),
                         (localReversibleChange, "local_reversible_change"),
                         (localIrreversibleChange, "local_irreversible_change"),
                         (externalCommitment, "external_commitment"),
                         (destructive, "destructive"),
                         (sensitive, "sensitive"));

}  // namespace kivo
