// The four fixed conversation starters (draft, explain, compare, plan), each with its title,
// one-line detail, icon symbol name and the prompt prefix the user's words are appended to.
#pragma once

#include <string_view>

#include "Support/json/enum.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoConversationStarter, (draft, "draft"), (explain, "explain"), (compare, "compare"),
                         (plan, "plan"));

namespace KivoConversationStarters {

std::string_view id(KivoConversationStarter starter);
std::string_view title(KivoConversationStarter starter);
std::string_view detail(KivoConversationStarter starter);
std::string_view prompt(KivoConversationStarter starter);
std::string_view icon(KivoConversationStarter starter);

}  // namespace KivoConversationStarters

}  // namespace kivo
