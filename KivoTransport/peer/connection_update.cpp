/*
 * Converts connection states and paths to and from their raw text through the shared JSON enum
 * helpers, and gives each transport error its fixed sentence.
 */
#include "KivoTransport/peer/connection_update.h"

namespace kivo::transport {

std::string_view rawValue(KivoConnectionUpdate::Status status) { return support::json::rawValue(status); }

std::string_view rawValue(KivoConnectionUpdate::Transport transport) { return support::json::rawValue(transport); }

std::optional<KivoConnectionUpdate::Status> connectionStatus(std::string_view raw) {
  return support::json::fromRawValue<KivoConnectionUpdate::Status>(raw);
}

std::optional<KivoConnectionUpdate::Transport> connectionTransport(std::string_view raw) {
  return support::json::fromRawValue<KivoConnectionUpdate::Transport>(raw);
}

std::string_view KivoTransportError::errorDescription() const noexcept {
  switch (case_) {
    case Case::invalidIntentIdentity: return "That reply belongs to a different request, so it wasn't attached.";
    case Case::noRecipient: return "Your Mac isn't connected, so the message didn't send.";
  }
  // Needed for a value outside the enum, since the switch has no default.
  return "Your Mac isn't connected, so the message didn't send.";
}

// Works because each sentence is a string literal, so data() is null-terminated; a view into a
// longer text would not be.
const char* KivoTransportError::what() const noexcept { return errorDescription().data(); }

}  // namespace kivo::transport
