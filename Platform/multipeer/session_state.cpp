/*
 * Names a state by comparing it with the three known constants; a raw value of 7 gives
 * "unknown(7)".
 */
#include "Platform/multipeer/session_state.h"

namespace platform::multipeer {

std::string describe(MCSessionState state) {
  if (state == MCSessionState::notConnected) return "notConnected";
  if (state == MCSessionState::connecting) return "connecting";
  if (state == MCSessionState::connected) return "connected";
  return "unknown(" + std::to_string(state.rawValue) + ")";
}

}  // namespace platform::multipeer
