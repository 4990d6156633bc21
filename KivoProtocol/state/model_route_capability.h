// The capabilities a model route can offer, by their raw values. Exact, case-sensitive words; a
// subagent role names the one capability it needs.
#pragma once

#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoModelRouteCapability,
                         (chat, "chat"),
                         (planning, "planning"),
                         (structuredOutput, "structured_output"),
                         (toolCalling, "tool_calling"),
                         (codeGeneration, "code_generation"),
                         (codeReview, "code_review"),
                         (vision, "vision"),
                         (imageGeneration, "image_generation"),
                         (videoGeneration, "video_generation"),
                         (subagent, "subagent"),
                         (verification, "verification"));

}  // namespace kivo
