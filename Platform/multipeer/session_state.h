// The state of a peer in a peer-to-peer session. It holds any integer, as the platform's
// state does, so that a value this code does not know (from a newer platform) can still be
// received and reported rather than mistaken for a known one.
#pragma once

#include <cstdint>
#include <string>

namespace platform::multipeer {

struct MCSessionState {
  std::int64_t rawValue = 0;

  static const MCSessionState notConnected;
  static const MCSessionState connecting;
  static const MCSessionState connected;

  friend constexpr bool operator==(MCSessionState, MCSessionState) = default;
};

inline constexpr MCSessionState MCSessionState::notConnected{0};
inline constexpr MCSessionState MCSessionState::connecting{1};
inline constexpr MCSessionState MCSessionState::connected{2};

// "notConnected", "connecting", "connected", or "unknown(<value>)".
std::string describe(MCSessionState state);

}  // namespace platform::multipeer
