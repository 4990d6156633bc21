// What travels on a remote link: each frame holds one JSON RemotePacket (three handshake kinds
// in the clear, then `sealed` boxes), and each sealed box opens to one JSON RemotePayload (the
// bytes of one wire envelope, kept opaque, or a chunk of a named stream). Both are objects
// whose "kind" names the case; every key of the case is required, other keys are ignored;
// bytes are padded standard base64 and "/" is written "\/".
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "Support/base64/base64.h"
#include "Support/uuid/uuid.h"

namespace kivo {

// The protocol version both hellos carry.
inline constexpr std::int64_t remoteProtocolVersion = 2;

struct RemoteClientHello {
  std::int64_t version = remoteProtocolVersion;
  std::string displayName;
  support::Uuid sessionID;
  support::Bytes clientNonce;
  friend bool operator==(const RemoteClientHello&, const RemoteClientHello&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoteClientHello, (), (version, displayName, sessionID, clientNonce))

struct RemoteServerHello {
  std::int64_t version = remoteProtocolVersion;
  std::string displayName;
  support::Bytes serverNonce;
  support::Bytes proof;
  friend bool operator==(const RemoteServerHello&, const RemoteServerHello&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoteServerHello, (), (version, displayName, serverNonce, proof))

struct RemoteClientProof {
  support::Bytes proof;
  friend bool operator==(const RemoteClientProof&, const RemoteClientProof&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoteClientProof, (), (proof))

struct RemoteSealed {
  std::uint64_t sequence = 0;
  support::Bytes payload;  // a combined ChaCha20-Poly1305 box
  friend bool operator==(const RemoteSealed&, const RemoteSealed&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoteSealed, (), (sequence, payload))

// "kind": "clientHello", "serverHello", "clientProof", "sealed".
using RemotePacket = std::variant<RemoteClientHello, RemoteServerHello, RemoteClientProof, RemoteSealed>;

struct RemoteEnvelopePayload {
  support::Bytes payload;  // the JSON bytes of one wire envelope, exactly as encoded
  friend bool operator==(const RemoteEnvelopePayload&, const RemoteEnvelopePayload&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoteEnvelopePayload, (), (payload))

struct RemoteStreamDataPayload {
  std::string streamName;
  support::Bytes payload;  // one chunk read from the named stream
  friend bool operator==(const RemoteStreamDataPayload&, const RemoteStreamDataPayload&) = default;
};
BOOST_DESCRIBE_STRUCT(RemoteStreamDataPayload, (), (streamName, payload))

// "kind": "envelope", "streamData".
using RemotePayload = std::variant<RemoteEnvelopePayload, RemoteStreamDataPayload>;

// Compact JSON, "kind" first, then the case's keys in the order above.
std::string encodeRemotePacket(const RemotePacket& packet);
std::string encodeRemotePayload(const RemotePayload& payload);
// The same text into `out` (replacing what it held), for a caller that keeps one buffer.
void encodeRemotePayload(const RemotePayload& payload, std::string& out);
// The same texts through the codec's derived form (slower: an extra string and escaping pass);
// the hand-shaped encoders above are checked against these.
std::string encodeRemotePacketDerived(const RemotePacket& packet);
std::string encodeRemotePayloadDerived(const RemotePayload& payload);
// Throw support::json::DecodingError. The texts the encoders above write are read without a
// JSON parse; every other text goes through the codec.
RemotePacket decodeRemotePacket(std::string_view json);
// The same; a sealed packet's box takes the storage of `spare` (a box the caller is done with).
RemotePacket decodeRemotePacket(std::string_view json, support::Bytes spare);
RemotePayload decodeRemotePayload(std::string_view json);
// Always through the codec: the reference the direct reading is tested against.
RemotePacket decodeRemotePacketWithCodec(std::string_view json);
RemotePayload decodeRemotePayloadWithCodec(std::string_view json);

}  // namespace kivo
