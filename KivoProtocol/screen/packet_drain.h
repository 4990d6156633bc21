// The one rule by which readers of a screen stream cut packets out of their buffer and recover
// from bad ones. A header that does not decode costs only its own packet: the codec has already
// taken it out, so cutting goes on with the next one. A refused preamble (bad magic, version or
// length) would be refused again on every call, so the buffer is emptied and cutting stops.
#pragma once

#include <functional>
#include <string>

#include "KivoProtocol/screen/packet_codec.h"

namespace kivo {

// Hands every whole packet in `buffer` to `onPacket`, in order, and each failure's description
// to `onFailure` (the caller adds whose stream it was). Returns once the buffer holds no whole
// packet, or after a refused preamble with the buffer emptied.
void drainScreenStreamPackets(KivoScreenStreamBuffer& buffer,
                              const std::function<void(KivoScreenStreamFramePacket&&)>& onPacket,
                              const std::function<void(const std::string& description)>& onFailure);

}  // namespace kivo
