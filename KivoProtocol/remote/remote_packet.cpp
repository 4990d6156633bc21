#include "KivoProtocol/remote/remote_packet.h"

#include "Support/json/codec.h"

namespace kivo {

constexpr auto jsonUnion(const RemotePacket*) {
  return support::json::unionTable("RemotePacket", "kind",
                                    {{"clientHello"}, {"serverHello"}, {"clientProof"}, {"sealed"}});
}

constexpr auto jsonUnion(const RemotePayload*) {
  return support::json::unionTable("RemotePayload", "kind", {{"envelope"}, {"streamData"}});
}

// The link's coders are plain ones: keys as declared, unsorted, "/" escaped.
std::string encodeRemotePacket(const RemotePacket& packet) { return support::json::encode(packet); }
std::string encodeRemotePayload(const RemotePayload& payload) { return support::json::encode(payload); }
RemotePacket decodeRemotePacket(std::string_view json) { return support::json::decode<RemotePacket>(json); }
RemotePayload decodeRemotePayload(std::string_view json) { return support::json::decode<RemotePayload>(json); }

}  // namespace kivo
