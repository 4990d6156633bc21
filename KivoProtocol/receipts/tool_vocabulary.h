// The enumerations of a tool call's receipt: whether the call only looks or also acts, where it
// stands, and what kind of thing it touched. Each value travels as exactly one raw string.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoToolExecutionMode, (analysis, "analysis"), (action, "action"));

SUPPORT_JSON_STRING_ENUM(KivoToolExecutionState,
                         (idle, "idle"),
                         (waitingOnYou, "waiting_on_you"),
                         (running, "running"),
                         (needsReview, "needs_review"),
                         (completed, "completed"),
                         (blocked, "blocked"));

SUPPORT_JSON_STRING_ENUM(KivoToolTouchedTargetKind,
                         (file, "file"),
                         (app, "app"),
                         (site, "site"),
                         (command, "command"),
                         (workspace, "workspace"),
                         (screen, "screen"),
                         (system, "system"),
                         (other, "other"));

}  // namespace kivo
