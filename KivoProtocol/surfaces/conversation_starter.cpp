/*
 * Answers questions about a conversation starter from constants built into the program. The id is
 * the starter's raw JSON value, while title, detail, prompt and icon go through one lookup that
 * picks a row of a static table by the enumerator's number. Those four return views of string
 * literals, so the views stay valid for the whole run.
 */
#include "KivoProtocol/surfaces/conversation_starter.h"

#include <array>

namespace kivo::KivoConversationStarters {
namespace {

struct Texts {
  std::string_view title, detail, prompt, icon;
};

const Texts& texts(KivoConversationStarter starter) {
  // Rows carry no key, so their order must follow the enumerators: draft is row 0, plan row 3. A
  // new starter needs its own row and a larger array size.
  static constexpr std::array<Texts, 4> table{{
      {"Draft something", "An email, a note, or a message.",
       "Draft something for this audience and purpose: ", "square.and.pencil"},
      {"Explain something", "A topic or a term you're learning.",
       "Explain this topic at my level, with a practical example and a clear account of any uncertainty: ",
       "lightbulb"},
      {"Compare options", "A purchase or a personal decision.",
       "Help me compare these options against my priorities. Explain the tradeoffs and what would change the "
       "recommendation: ",
       "arrow.left.arrow.right"},
      {"Start a plan", "A day, a project, or a goal.", "Help me plan this outcome: ", "list.bullet.clipboard"},
  }};
  return table[static_cast<std::size_t>(starter)];
}

}  // namespace

std::string_view id(KivoConversationStarter starter) { return support::json::rawValue(starter); }
std::string_view title(KivoConversationStarter starter) { return texts(starter).title; }
std::string_view detail(KivoConversationStarter starter) { return texts(starter).detail; }
std::string_view prompt(KivoConversationStarter starter) { return texts(starter).prompt; }
std::string_view icon(KivoConversationStarter starter) { return texts(starter).icon; }

}  // namespace kivo::KivoConversationStarters
