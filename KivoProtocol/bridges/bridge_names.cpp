/*
 * Maps each bridge kind to its fixed names, a bridge name back to its kind, and an error to its
 * code and JSON answer.
 */
#include "KivoProtocol/bridges/bridge_names.h"

namespace kivo::bridges {

// The tables are static, so the returned reference stays valid for the life of the program.
const BridgeNames& bridgeNames(BridgeKind kind) {
  static constexpr BridgeNames safari{"safari-host", "com.velmora.korvane.safari.request",
                                      "com.velmora.korvane.safari.response"};
  static constexpr BridgeNames chrome{"chrome-host", "com.velmora.korvane.chrome.request",
                                      "com.velmora.korvane.chrome.response"};
  return kind == BridgeKind::safari ? safari : chrome;
}

std::optional<BridgeKind> bridgeKindNamed(std::string_view name) {
  if (name == "safari") return BridgeKind::safari;
  if (name == "chrome") return BridgeKind::chrome;
  return std::nullopt;
}

std::string_view errorCode(BridgeError error) {
  switch (error) {
    case BridgeError::groupContainerUnavailable: return "group_container_unavailable";
    case BridgeError::messageSerializationFailed: return "message_serialization_failed";
    case BridgeError::stdinReadFailed: return "stdin_read_failed";
    case BridgeError::responseTimeout: return "response_timeout";
  }
  // Reached only by a value outside the enumerators, since the switch returns for all four.
  return "response_timeout";
}

std::string errorObject(BridgeError error) {
  // The code is inserted without JSON escaping, which works because the codes hold just lowercase
  // letters and underscores.
  return std::string(R"({"ok":false,"error":")") + std::string(errorCode(error)) + "\"}";
}

}  // namespace kivo::bridges
