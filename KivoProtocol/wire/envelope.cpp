/*
 * Formats a protocol version as dotted decimal text, numbers unpadded.
 */
#include "KivoProtocol/wire/envelope.h"

namespace kivo {

std::string ProtocolVersion::stringValue() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace kivo
