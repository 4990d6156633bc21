/*
 * Builds, decodes and checks the messages of one sealed read between a client and a host whose
 * identity is pinned in a profile. Data runs from the hello through its transcript into the
 * authentication transcript, whose hash feeds both session keys, so both ends must build these
 * bytes identically. The client's checks go in order: hello, ready, reply packet, then the decoded
 * reply against its request. No state is kept here, so the caller carries the hello, keys and
 * request from step to step. Failures are thrown, and a function that returns has accepted its
 * input.
 */
#include "KivoProtocol/ownedhost/owned_read_messages.h"

#include <string>

#include "KivoProtocol/ownedhost/owned_host_labels.h"
#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "KivoProtocol/remote/remote_crypto.h"
#include "Platform/crypto/ed25519.h"
#include "Platform/crypto/hkdf_sha256.h"
#include "Platform/crypto/sha256.h"
#include "Support/hex/hex.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"

namespace kivo {

namespace {

using platform::crypto::ByteView;
using Error = KivoOwnedHostReadError;

[[noreturn]] void fail(Error::Case value) { throw Error(value); }

// Checks form alone: 36 characters, dashes at 8, 13, 18 and 23, lower-case hexadecimal elsewhere.
// The UUID's version and variant digits are not looked at.
bool isLowercaseUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !support::hex::isLowercaseHex(std::string_view(&c, 1))) return false;
  }
  return true;
}

support::json::DecoderSettings frameSettings() {
  support::json::DecoderSettings settings;
  settings.dates = support::json::DateForm::iso8601;
  return settings;
}

template <class T>
T decodeFrame(std::string_view json) {
  return support::json::decode<T>(json, frameSettings());
}

// One template serves both reply types because it reads only fields they share by name. Every
// mismatch ends in the same unavailable error, so a caller cannot tell a stale reply from a
// refusal. A reply with both a result and an error text is refused too.
template <class Reply>
void verifyReply(const Reply& reply, const OwnedReadRequest& request) {
  const bool answers =
      reply.version == OwnedReadLimits::protocolVersion && reply.requestID == request.requestID &&
      reply.owner.hostID == request.owner.hostID && reply.owner.processInstanceID == request.owner.processInstanceID &&
      reply.owner.generation == request.owner.generation && reply.challenge == request.challenge &&
      reply.outcome == OwnedReadLimits::returnedOutcome && !reply.error.has_value() && reply.result.has_value();
  if (!answers) fail(Error::unavailable);
}

}  // namespace

SUPPORT_JSON_DEFINE(OwnedReadHello);
SUPPORT_JSON_DEFINE(OwnedReadAuth);
SUPPORT_JSON_DEFINE(OwnedReadEnrollment);
SUPPORT_JSON_DEFINE(OwnedReadReady);
SUPPORT_JSON_DEFINE(OwnedReadPacket);
SUPPORT_JSON_DEFINE(OwnedReadRequest);
SUPPORT_JSON_DEFINE(OwnedReadSnapshotReply);
SUPPORT_JSON_DEFINE(OwnedReadReportReply);

// The two public keys and the nonce are not checked here. A nonce of 43 characters therefore
// decodes, and is refused only when helloTranscript needs its bytes.
void jsonValidate(const OwnedReadHello& hello) {
  if (hello.version != OwnedReadLimits::protocolVersion) fail(Error::invalidMessage);
  if (hello.owner.generation < 1) fail(Error::invalidMessage);
  if (!isLowercaseUuid(hello.sessionID)) fail(Error::invalidMessage);
  (void)decodeExactBase64(hello.signature, platform::crypto::ed25519SignatureSize);
}

support::Bytes decodeSealedBase64(std::string_view text, std::size_t plaintextLimit) {
  // This is the base64 length of the largest allowed box, the division rounding up to whole groups
  // of three. For a limit of 128 the box is 156 bytes: (128 + 30) / 3 = 52 groups, or 208
  // characters. Longer text is refused before anything is allocated for it.
  if (text.size() > 4 * ((plaintextLimit + 30) / 3)) fail(Error::invalidMessage);
  auto box = support::base64Decode(text);
  // The byte count is checked again because different sizes can share one text length: 65,564 and
  // 65,565 bytes both take 87,420 characters. Encoding the box back and comparing leaves one
  // accepted spelling per box.
  if (!box || box->size() < OwnedReadLimits::boxOverhead ||
      box->size() > plaintextLimit + OwnedReadLimits::boxOverhead || support::base64Encode(*box) != text) {
    fail(Error::invalidMessage);
  }
  return std::move(*box);
}

// The length prefixes keep field boundaries in the signed bytes: without them "ab", "c" and "a",
// "bc" would give the same transcript.
support::Bytes ownedReadTranscript(std::string_view label, std::initializer_list<ByteView> fields) {
  support::Bytes out(label.begin(), label.end());
  out.push_back(0);
  for (const ByteView field : fields) {
    const auto length = static_cast<std::uint32_t>(field.size());
    // Writes the highest byte first, the cast keeping the low eight bits of each shift. A length
    // of 300 becomes 00 00 01 2c.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    out.insert(out.end(), field.begin(), field.end());
  }
  return out;
}

// The signature is left out because it is made over these bytes. The generation goes in as decimal
// text, so 3 is the single byte "3". The decoded fields are named locals because the transcript
// call takes views, which need their storage alive until it returns.
support::Bytes helloTranscript(const OwnedReadHello& hello) {
  const std::string generation = std::to_string(hello.owner.generation);
  const support::Bytes identity = decodeExactBase64(hello.identityPublicKey, 32);
  const support::Bytes ephemeral = decodeExactBase64(hello.ephemeralPublicKey, 32);
  const support::Bytes nonce = decodeExactBase64(hello.nonce, 32);
  using platform::crypto::bytesOf;
  return ownedReadTranscript(ownedHostHelloLabel,
                             {bytesOf(hello.owner.hostID), bytesOf(hello.owner.processInstanceID), bytesOf(generation),
                              bytesOf(hello.sessionID), identity, ephemeral, nonce});
}

// Nesting the hello transcript as one field ties the client's signature to this host's session,
// keys and nonce. The client's own keys and nonce arrive as raw bytes, not base64.
support::Bytes authTranscript(const OwnedReadHello& hello, std::string_view clientID, ByteView identityPublicKey,
                              ByteView ephemeralPublicKey, ByteView clientNonce) {
  const support::Bytes helloBytes = helloTranscript(hello);
  return ownedReadTranscript(ownedHostAuthLabel, {helloBytes, platform::crypto::bytesOf(clientID), identityPublicKey,
                                                  ephemeralPublicKey, clientNonce});
}

// No hello goes in, so this can be signed before any session exists.
support::Bytes enrollmentTranscript(std::string_view clientID, ByteView identityPublicKey, ByteView nonce) {
  return ownedReadTranscript(ownedClientEnrollmentLabel,
                             {platform::crypto::bytesOf(clientID), identityPublicKey, nonce});
}

// The authentication transcript must come from the same hello as the one passed here. A difference
// in any signed field changes the hash and so both keys, which shows up later as a box that does
// not open.
OwnedReadKeys deriveOwnedReadKeys(ByteView sharedSecret, const OwnedReadHello& hello, ByteView authTranscriptBytes,
                                  ByteView clientNonce) {
  const auto transcriptHash = platform::crypto::sha256(authTranscriptBytes);
  const support::Bytes helloNonce = decodeExactBase64(hello.nonce, 32);
  // Client nonce first, then the hello's: both ends must keep this order or their keys differ.
  support::Bytes salt(clientNonce.begin(), clientNonce.end());
  salt.insert(salt.end(), helloNonce.begin(), helloNonce.end());
  // Secret, salt and transcript hash are the same for both calls, so the direction text alone
  // separates the two keys.
  const auto derive = [&](std::string_view direction) {
    std::string info;
    info.append(ownedHostKeyLabelPrefix).append(direction).append(ownedHostKeyLabelSuffix);
    info.push_back('\0');
    info.append(reinterpret_cast<const char*>(transcriptHash.data()), transcriptHash.size());
    return platform::crypto::hkdfSha256(sharedSecret, salt, platform::crypto::bytesOf(info), 32);
  };
  OwnedReadKeys keys;
  keys.clientToHost = derive(ownedHostKeyClientToHost);
  keys.hostToClient = derive(ownedHostKeyHostToClient);
  return keys;
}

std::string ownedReadChallenge(const OwnedReadHello& hello) {
  return support::hex::encodeHex(decodeExactBase64(hello.nonce, 32));
}

OwnedReadHello decodeOwnedReadHello(std::string_view json) { return decodeFrame<OwnedReadHello>(json); }
OwnedReadReady decodeOwnedReadReady(std::string_view json) { return decodeFrame<OwnedReadReady>(json); }
OwnedReadPacket decodeOwnedReadPacket(std::string_view json) { return decodeFrame<OwnedReadPacket>(json); }
OwnedReadSnapshotReply decodeOwnedReadSnapshotReply(std::string_view json) {
  return decodeFrame<OwnedReadSnapshotReply>(json);
}
OwnedReadReportReply decodeOwnedReadReportReply(std::string_view json) {
  return decodeFrame<OwnedReadReportReply>(json);
}

std::string encodeOwnedReadFrame(const OwnedReadAuth& auth) { return support::json::encode(auth); }
std::string encodeOwnedReadFrame(const OwnedReadPacket& packet) { return support::json::encode(packet); }

// The limit applies to the encoded text, so escapes and key names count. Exactly 16,384 bytes
// pass.
std::string encodeOwnedReadRequest(const OwnedReadRequest& request) {
  std::string json = support::json::encode(request);
  if (json.size() > OwnedReadLimits::requestLimit) fail(Error::invalidMessage);
  return json;
}

// Sorting puts version last although it is the first field declared.
std::string encodeOwnedReadEnrollment(const OwnedReadEnrollment& enrollment) {
  support::json::EncoderSettings settings;
  settings.sortedKeys = true;
  settings.escapeSlash = false;
  return support::json::encode(enrollment, settings);
}

// The sequence must be the one the box was sealed with. It is not checked here, and a different
// one makes the receiver's opening fail.
OwnedReadPacket makeOwnedReadPacket(ByteView box, std::uint64_t sequence) {
  OwnedReadPacket packet;
  packet.sequence = sequence;
  packet.packet = support::base64Encode(box);
  return packet;
}

// The identity key is compared as base64 text with the pinned one first, so the signature is then
// checked under the pinned key and not one the sender chose. The host comparisons also decide the
// error when a hello has several faults.
void verifyOwnedReadHello(const OwnedReadHello& hello, const KivoOwnedHostReadProfile& profile) {
  if (hello.owner.hostID != profile.hostID()) fail(Error::untrustedHost);
  if (hello.identityPublicKey != profile.identityPublicKey()) fail(Error::untrustedHost);
  const support::Bytes keyBytes = decodeExactBase64(hello.identityPublicKey, platform::crypto::ed25519KeySize);
  const auto key = platform::crypto::Ed25519PublicKey::fromRawRepresentation(keyBytes);
  const support::Bytes signature = decodeExactBase64(hello.signature, platform::crypto::ed25519SignatureSize);
  const support::Bytes transcript = helloTranscript(hello);
  if (!key.isValidSignature(signature, transcript)) fail(Error::untrustedHost);
}

// A ready message carries no sequence, so the box is opened at the fixed sequence 0. Opening it
// shows that the sender holds the same host-to-client key. The whole plaintext must equal the
// label, so a trailing line break fails.
void verifyOwnedReadReady(const OwnedReadReady& ready, const OwnedReadHello& hello, ByteView hostToClientKey) {
  if (ready.version != OwnedReadLimits::protocolVersion) fail(Error::untrustedHost);
  if (ready.sessionID != hello.sessionID) fail(Error::untrustedHost);
  const support::Bytes box = decodeSealedBase64(ready.packet, OwnedReadLimits::readyPlaintextLimit);
  const support::Bytes plaintext = RemoteCrypto::open(box, OwnedReadLimits::readySequence, hostToClientKey);
  if (plaintext.view() != ownedHostReadyLabel) fail(Error::untrustedHost);
}

// The plaintext is still unchecked as a reply: the caller has to decode it and pass it to
// verifyOwnedReadReply. Request and reply can share sequence 1 because each direction has its own
// key.
support::Bytes openOwnedReadReply(const OwnedReadPacket& packet, ByteView hostToClientKey) {
  if (packet.version != OwnedReadLimits::protocolVersion || packet.sequence != OwnedReadLimits::requestSequence) {
    fail(Error::invalidMessage);
  }
  const support::Bytes box = decodeSealedBase64(packet.packet, OwnedReadLimits::replyPlaintextLimit);
  return RemoteCrypto::open(box, OwnedReadLimits::requestSequence, hostToClientKey);
}

void verifyOwnedReadReply(const OwnedReadSnapshotReply& reply, const OwnedReadRequest& request) {
  verifyReply(reply, request);
}
void verifyOwnedReadReply(const OwnedReadReportReply& reply, const OwnedReadRequest& request) {
  verifyReply(reply, request);
}

}  // namespace kivo
