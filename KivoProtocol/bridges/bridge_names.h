// The names the browser bridges and the host application agree on: the app group a program uses,
// each bridge's directory, request notification and files, the wait, and the error object a
// bridge answers its browser with. Both sides read them from here, so they cannot drift apart.
//
//   const BridgeNames& names = bridgeNames(BridgeKind::chrome);
//   std::string group = appGroupIdentifier(bundle->bundleIdentifier());
//   std::string answer = errorObject(BridgeError::responseTimeout);  // {"ok":false,"error":"response_timeout"}
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/appgroup/app_group_identifier.h"

namespace kivo::bridges {

enum class BridgeKind { safari, chrome };

struct BridgeNames {
  std::string_view directoryName;         // inside the app-group container
  std::string_view requestNotification;   // posted after each request is written
  std::string_view responseNotification;  // held for the host application; never posted
};

const BridgeNames& bridgeNames(BridgeKind kind);

// "safari" or "chrome"; nothing for any other text.
std::optional<BridgeKind> bridgeKindNamed(std::string_view name);

inline constexpr std::string_view kRequestFileName = "request.json";
inline constexpr std::string_view kResponseFileName = "response.json";
// Held while one exchange owns the two files, so overlapping exchanges of a bridge queue up.
inline constexpr std::string_view kExchangeLockFileName = "exchange.lock";

inline constexpr std::chrono::milliseconds kResponseWait{10000};
inline constexpr std::chrono::milliseconds kPollInterval{40};

// The app group a bridge uses, by the bridge's bundle identifier (the rule every program shares).
using kivo::appGroupIdentifier;
using kivo::kAppGroupIdentifier;
using kivo::kTestFlightAppGroupIdentifier;

enum class BridgeError { groupContainerUnavailable, messageSerializationFailed, stdinReadFailed, responseTimeout };

// The stable code: "group_container_unavailable", "message_serialization_failed",
// "stdin_read_failed", "response_timeout".
std::string_view errorCode(BridgeError error);

// The answer for `error`, compact, members in this order: {"ok":false,"error":"<code>"}.
std::string errorObject(BridgeError error);

// The largest native message a browser may send (one less than 1 MiB), and the largest payload a
// 32-bit length field can announce.
inline constexpr std::uint32_t kMaxNativeMessageLength = 0xFFFFF;
inline constexpr std::uint64_t kMaxFramePayloadLength = 0xFFFFFFFFull;

}  // namespace kivo::bridges
