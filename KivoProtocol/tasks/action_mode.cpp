/*
 * Gives the title and summary shown to the user for an action mode. Both functions switch on the
 * result of `canonicalMode`, not on the mode passed in, so modes with one canonical form share
 * their wording.
 */
#include "KivoProtocol/tasks/action_mode.h"

namespace kivo {

std::string_view userFacingTitle(KivoActionMode mode) {
  switch (canonicalMode(mode)) {
    case KivoActionMode::autoReview: return "Auto-review";
    case KivoActionMode::expandedTools: return "Expanded Tools";
    case KivoActionMode::custom: return "Custom Safety";
    // Safe and guided leave the switch for the final return, which also serves a value that
    // matches no case.
    case KivoActionMode::safe:
    case KivoActionMode::guided: break;
  }
  return "Safe Mode";
}

std::string_view userFacingSummary(KivoActionMode mode) {
  switch (canonicalMode(mode)) {
    case KivoActionMode::autoReview:
      return "Rilo checks intent, scope, recovery, consequences, and verification before running bounded work "
             "automatically; required approvals still apply.";
    case KivoActionMode::expandedTools:
      return "Broader registered capabilities are available after required checks; hard blocks, macOS permissions, "
             "and receipts still apply.";
    case KivoActionMode::custom:
      return "The configured Allowed Things, approvals, and trust rules decide what can run; review them in System > "
             "Access & Safety.";
    case KivoActionMode::safe:
    case KivoActionMode::guided: break;
  }
  // The fallback is the wording of the mode that asks before every change, matching the title's
  // fallback.
  return "Reads run on their own. Every change asks first; approval covers only the exact action. Required access, "
         "scope checks, verification, and receipts still apply.";
}

}  // namespace kivo
