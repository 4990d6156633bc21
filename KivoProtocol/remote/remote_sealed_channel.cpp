/*
 * Turns payloads into sealed boxes and back through buffers kept between calls. Both seal() and
 * sealFrame() go through sealIntoBox(), which takes the next sequence, writes the payload's JSON
 * and encrypts it into box_; open() runs the other way through plaintext_. installSessionKey()
 * must come first, as both directions refuse to work without a key.
 */
#include "KivoProtocol/remote/remote_sealed_channel.h"

#include <algorithm>
#include <limits>

#include "KivoProtocol/remote/remote_crypto.h"
#include "KivoProtocol/remote/remote_frame.h"
#include "Platform/crypto/chacha_poly.h"
#include "Platform/crypto/constant_time.h"
#include "Platform/crypto/hmac_sha256.h"
#include "Platform/crypto/secure_random.h"

namespace kivo {

namespace crypto = platform::crypto;

namespace {
constexpr std::size_t nonceSecretSize = 32;
constexpr std::uint64_t lastSequence = std::numeric_limits<std::uint64_t>::max();
}  // namespace

support::DomainError sealedPacketRefusedError() {
  return support::DomainError::withoutDescription("KivoTransport", 52);
}

support::Bytes RemoteSealedChannel::sealNonce(crypto::ByteView nonceSecret, std::uint64_t sequence) {
  // The same secret and sequence give the same nonce, so open() can recompute it and no list of
  // sent nonces is needed.
  const auto code = crypto::hmacSha256(nonceSecret, RemoteCrypto::sequenceBytes(sequence));
  return support::Bytes(code.begin(), code.begin() + crypto::chachaPolyNonceSize);
}

void RemoteSealedChannel::installSessionKey(crypto::SecretBytes key) {
  key_ = std::move(key);
  // Drawn anew along with the counter reset, so sequence 1 does not get the nonce it had under the
  // previous secret.
  nonceSecret_ = crypto::randomSecret(nonceSecretSize);
  sendSequence_ = 0;
  receiveSequence_ = 0;
}

std::optional<std::uint64_t> RemoteSealedChannel::sealIntoBox(const RemotePayload& payload) {
  if (!key_ || sendSequence_ == lastSequence) return std::nullopt;
  // Advanced before anything can fail, so a sequence, and with it a nonce, is not used for two
  // payloads.
  const std::uint64_t sequence = ++sendSequence_;
  try {
    encodeRemotePayload(payload, payloadText_);
    const support::Bytes nonce = sealNonce(nonceSecret_, sequence);
    crypto::chachaPolySealWithNonce(*key_, nonce, crypto::bytesOf(payloadText_), RemoteCrypto::sequenceBytes(sequence),
                                    box_);
    return sequence;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<RemoteSealed> RemoteSealedChannel::seal(const RemotePayload& payload) {
  const std::optional<std::uint64_t> sequence = sealIntoBox(payload);
  if (!sequence) return std::nullopt;
  return RemoteSealed{*sequence, box_};
}

std::optional<support::Bytes> RemoteSealedChannel::sealFrame(const RemotePayload& payload) {
  const std::optional<std::uint64_t> sequence = sealIntoBox(payload);
  if (!sequence) return std::nullopt;
  std::optional<support::Bytes> frame;
  try {
    frame = makeRemoteSealedFrame(*sequence, box_);
  } catch (const std::exception&) {
    frame.reset();
  }
  releaseLargeRemoteBuffer(payloadText_);
  releaseLargeRemoteBuffer(box_);
  return frame;
}

RemotePayload RemoteSealedChannel::open(std::uint64_t sequence, crypto::ByteView box) {
  if (!key_) throw sealedPacketRefusedError();
  // The first test guards the addition: at the largest value, receiveSequence_ + 1 would wrap to 0
  // and a box numbered 0 would match.
  if (receiveSequence_ == lastSequence || sequence != receiveSequence_ + 1) throw sealedPacketRefusedError();
  if (box.size() >= crypto::chachaPolyNonceSize &&
      crypto::constantTimeEqual(box.first(crypto::chachaPolyNonceSize), sealNonce(nonceSecret_, sequence))) {
    throw sealedPacketRefusedError();  // one of this end's own boxes, sent back
  }
  RemoteCrypto::open(box, sequence, *key_, plaintext_);
  RemotePayload payload = decodeRemotePayload(plaintext_.view());
  releaseLargeRemoteBuffer(plaintext_);
  // Set last, so a box that fails to open or decode leaves the same sequence expected.
  receiveSequence_ = sequence;
  return payload;
}

}  // namespace kivo
