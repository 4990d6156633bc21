// The remote link's fixed limits, in one place for the frame reader, the link and its callers.
// Counts of characters are user-perceived characters (grapheme clusters), not bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo::KivoRemoteSocketLimits {

inline constexpr double handshakeTimeout = 5.0;          // what the hub passes
inline constexpr double minimumHandshakeTimeout = 0.01;  // the least the link keeps
inline constexpr int maximumPendingHostConnections = 16;
inline constexpr int maximumAuthenticatedHostConnections = 8;
inline constexpr std::size_t minimumAccessTokenLength = 24;  // characters, after trimming
inline constexpr std::uint32_t maximumUnkeyedFrameLength = 16'384;
inline constexpr std::uint32_t maximumKeyedFrameLength = 20'000'000;
inline constexpr std::size_t displayNameLength = 48;  // characters kept of an announced name
inline constexpr std::int64_t protocolVersion = 2;

}  // namespace kivo::KivoRemoteSocketLimits
