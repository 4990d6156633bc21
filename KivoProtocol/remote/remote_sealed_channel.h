// The sealed channel of one remote connection: the installed session key, one sequence counter
// per direction (both from 0, so the first box each way carries 1), and the turning of payloads
// into `sealed` packets and back. Not locked: its owner holds the connection's send lock.
//
// One key serves both directions, so a box this end sealed, sent back to it, would open. Each
// box is therefore sealed under a nonce only this end can make: HMAC-SHA256 of the 8-byte
// big-endian sequence, keyed by 32 random bytes drawn at each installSessionKey and never sent,
// cut to 12 bytes. open() refuses a box that bears this end's nonce for its sequence. The peer
// sees ordinary boxes and opens them with RemoteCrypto::open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/remote/remote_packet.h"
#include "Platform/crypto/bytes.h"
#include "Support/error/domain_error.h"

namespace kivo {

// "KivoTransport" 52: a sealed packet refused (no key, or not the next sequence, or one of
// this end's own boxes); it never leaves the link.
support::DomainError sealedPacketRefusedError();

class RemoteSealedChannel {
 public:
  // The 12-byte nonce this end seals `sequence` under, for the secret drawn at installation.
  static support::Bytes sealNonce(platform::crypto::ByteView nonceSecret, std::uint64_t sequence);

  // Installs `key`, draws a new nonce secret and sets both counters to 0.
  void installSessionKey(platform::crypto::SecretBytes key);
  bool hasSessionKey() const { return key_.has_value(); }
  std::uint64_t sendSequence() const { return sendSequence_; }
  std::uint64_t receiveSequence() const { return receiveSequence_; }

  // The next `sealed` packet carrying `payload`; empty when there is no key, when the counter
  // has reached its largest value, or when encoding or sealing fails: the connection must then
  // be closed. The counter stays advanced in the last two cases.
  std::optional<RemoteSealed> seal(const RemotePayload& payload);
  // The frame of that packet (makeRemotePacketFrame of it), written without the packet between.
  std::optional<support::Bytes> sealFrame(const RemotePayload& payload);

  // The payload of a box that must carry sequence receiveSequence() + 1. Throws
  // sealedPacketRefusedError(), platform::crypto::CryptoError or support::json::DecodingError;
  // the counter moves only on success.
  RemotePayload open(std::uint64_t sequence, platform::crypto::ByteView box);

 private:
  // Seals the next payload into box_; its sequence, or nothing as seal() says.
  std::optional<std::uint64_t> sealIntoBox(const RemotePayload& payload);

  std::optional<platform::crypto::SecretBytes> key_;
  platform::crypto::SecretBytes nonceSecret_;
  std::uint64_t sendSequence_ = 0;
  std::uint64_t receiveSequence_ = 0;
  // Kept from one box to the next, so a stream of large chunks does not allocate, fault in and
  // give back the same buffers for every chunk.
  std::string payloadText_;
  support::Bytes box_;
  support::Bytes plaintext_;
};

}  // namespace kivo
