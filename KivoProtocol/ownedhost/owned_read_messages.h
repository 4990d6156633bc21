// The owned-host read protocol's messages and session keys: the host's signed hello, the
// client's signed authentication, the sealed key confirmation, one sealed request and one sealed
// reply, plus the enrollment document a client hands to the host out of band. Everything the
// client receives is decoded strictly and then checked here; every function is pure.
//
//   auto hello = decodeOwnedReadHello(line);            // strict keys, then its own rules
//   verifyOwnedReadHello(hello, profile);               // pinned host and key, signature
//   auto keys = deriveOwnedReadKeys(shared, hello, authTranscript(...), clientNonce);
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/contracts/execution_placement.h"
#include "KivoProtocol/contracts/owned_host_snapshot.h"
#include "KivoProtocol/ownedhost/owned_host_read_profile.h"
#include "KivoProtocol/ownedhost/owned_host_report.h"
#include "KivoProtocol/ownedhost/owned_host_strict.h"
#include "Platform/crypto/bytes.h"
#include "Support/json/declare.h"
#include "Support/json/value.h"

namespace kivo {

struct OwnedReadLimits {
  OwnedReadLimits() = delete;

  static constexpr std::int64_t protocolVersion = 1;
  static constexpr std::size_t helloLineMaximum = 4096;  // hello and ready, newline included
  static constexpr std::size_t replyLineMaximum = 98'304;
  static constexpr std::size_t requestLimit = 16'384;  // request JSON, bytes
  static constexpr std::size_t readyPlaintextLimit = 128;
  static constexpr std::size_t replyPlaintextLimit = 65'536;
  static constexpr std::size_t boxOverhead = 28;  // 12-byte nonce and 16-byte tag
  static constexpr std::uint64_t readySequence = 0;
  static constexpr std::uint64_t requestSequence = 1;  // also the reply's
  static constexpr std::string_view returnedOutcome = "returned";
};

// The host's first frame. Decoding checks, in order: version 1, owner generation of 1 or more,
// a lower-case UUID session identifier, a signature of 88 canonical base64 characters.
struct OwnedReadHello {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::int64_t version = 0;
  KivoExecutionOwner owner;
  std::string sessionID;
  std::string identityPublicKey;
  std::string ephemeralPublicKey;
  std::string nonce;
  std::string signature;

  friend bool operator==(const OwnedReadHello&, const OwnedReadHello&) = default;
};
BOOST_DESCRIBE_STRUCT(OwnedReadHello, (),
                      (version, owner, sessionID, identityPublicKey, ephemeralPublicKey, nonce, signature))
SUPPORT_JSON_DECLARE(OwnedReadHello);
void jsonValidate(const OwnedReadHello& hello);

struct OwnedReadAuth {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::int64_t version = OwnedReadLimits::protocolVersion;
  std::string clientID;
  std::string identityPublicKey;
  std::string ephemeralPublicKey;
  std::string nonce;
  std::string signature;
};
BOOST_DESCRIBE_STRUCT(OwnedReadAuth, (), (version, clientID, identityPublicKey, ephemeralPublicKey, nonce, signature))
SUPPORT_JSON_DECLARE(OwnedReadAuth);

struct OwnedReadEnrollment {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::int64_t version = OwnedReadLimits::protocolVersion;
  std::string clientID;
  std::string identityPublicKey;
  std::string nonce;
  std::string signature;
};
BOOST_DESCRIBE_STRUCT(OwnedReadEnrollment, (), (version, clientID, identityPublicKey, nonce, signature))
SUPPORT_JSON_DECLARE(OwnedReadEnrollment);

struct OwnedReadReady {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::int64_t version = OwnedReadLimits::protocolVersion;
  std::string sessionID;
  std::string packet;
};
BOOST_DESCRIBE_STRUCT(OwnedReadReady, (), (version, sessionID, packet))
SUPPORT_JSON_DECLARE(OwnedReadReady);

struct OwnedReadPacket {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::int64_t version = OwnedReadLimits::protocolVersion;
  std::uint64_t sequence = 0;
  std::string packet;
};
BOOST_DESCRIBE_STRUCT(OwnedReadPacket, (), (version, sequence, packet))
SUPPORT_JSON_DECLARE(OwnedReadPacket);

struct OwnedReadRequest {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::int64_t version = OwnedReadLimits::protocolVersion;
  std::string requestID;
  std::string clientID;
  KivoExecutionOwner owner;
  std::string challenge;
  std::string command;
  support::json::Value payload;
};
BOOST_DESCRIBE_STRUCT(OwnedReadRequest, (), (version, requestID, clientID, owner, challenge, command, payload))
SUPPORT_JSON_DECLARE(OwnedReadRequest);

// The reply to "snapshot"; the strict key set is all seven names, present or not.
struct OwnedReadSnapshotReply {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::int64_t version = OwnedReadLimits::protocolVersion;
  std::string requestID;
  KivoExecutionOwner owner;
  std::string challenge;
  std::string outcome;
  std::optional<KivoOwnedHostSnapshot> result;
  std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(OwnedReadSnapshotReply, (), (version, requestID, owner, challenge, outcome, result, error))
SUPPORT_JSON_DECLARE(OwnedReadSnapshotReply);

// The reply to "receipt".
struct OwnedReadReportReply {
  static constexpr support::json::ReadingRules jsonRules = ownedHostStrictRules();

  std::int64_t version = OwnedReadLimits::protocolVersion;
  std::string requestID;
  KivoExecutionOwner owner;
  std::string challenge;
  std::string outcome;
  std::optional<KivoOwnedHostReport> result;
  std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(OwnedReadReportReply, (), (version, requestID, owner, challenge, outcome, result, error))
SUPPORT_JSON_DECLARE(OwnedReadReportReply);

// ---- Binary fields ------------------------------------------------------------------------

// A sealed box of at most `plaintextLimit` plaintext bytes, canonical standard base64; the text's
// length is checked before decoding. Anything else: invalidMessage.
support::Bytes decodeSealedBase64(std::string_view text, std::size_t plaintextLimit);

// ---- Transcripts and keys -----------------------------------------------------------------

// label bytes, one zero byte, then per field its length (4 bytes, big-endian) and its bytes.
support::Bytes ownedReadTranscript(std::string_view label, std::initializer_list<platform::crypto::ByteView> fields);
// What the host signs; invalidMessage when a key or the nonce is not canonical base64 of 32 bytes.
support::Bytes helloTranscript(const OwnedReadHello& hello);
// What the client signs: the whole hello transcript first, then the client's identifier and keys.
support::Bytes authTranscript(const OwnedReadHello& hello, std::string_view clientID,
                              platform::crypto::ByteView identityPublicKey,
                              platform::crypto::ByteView ephemeralPublicKey, platform::crypto::ByteView clientNonce);
// What a client signs in its enrollment document.
support::Bytes enrollmentTranscript(std::string_view clientID, platform::crypto::ByteView identityPublicKey,
                                    platform::crypto::ByteView nonce);

struct OwnedReadKeys {
  platform::crypto::SecretBytes clientToHost;  // seals the request
  platform::crypto::SecretBytes hostToClient;  // opens the ready and the reply
};
// HKDF-SHA256 over the shared secret, salted with client nonce || hello nonce, one info per
// direction (key label, zero byte, SHA-256 of the authentication transcript).
OwnedReadKeys deriveOwnedReadKeys(platform::crypto::ByteView sharedSecret, const OwnedReadHello& hello,
                                  platform::crypto::ByteView authTranscript, platform::crypto::ByteView clientNonce);

// The hello's 32 nonce bytes as 64 lower-case hexadecimal digits.
std::string ownedReadChallenge(const OwnedReadHello& hello);

// ---- Frames -------------------------------------------------------------------------------

// Each decodes one frame strictly (dates as ISO-8601 text) with the record's own checks.
OwnedReadHello decodeOwnedReadHello(std::string_view json);
OwnedReadReady decodeOwnedReadReady(std::string_view json);
OwnedReadPacket decodeOwnedReadPacket(std::string_view json);
OwnedReadSnapshotReply decodeOwnedReadSnapshotReply(std::string_view json);
OwnedReadReportReply decodeOwnedReadReportReply(std::string_view json);

// Default encoder settings (keys in field order, "/" escaped).
std::string encodeOwnedReadFrame(const OwnedReadAuth& auth);
std::string encodeOwnedReadFrame(const OwnedReadPacket& packet);
// The request's JSON; more than 16,384 bytes: invalidMessage.
std::string encodeOwnedReadRequest(const OwnedReadRequest& request);
// Sorted keys, "/" unescaped.
std::string encodeOwnedReadEnrollment(const OwnedReadEnrollment& enrollment);

// The packet that carries `box`: version 1, the sequence, the box in standard base64.
OwnedReadPacket makeOwnedReadPacket(platform::crypto::ByteView box, std::uint64_t sequence);

// ---- The client's acceptance, step by step ------------------------------------------------

// The pinned host and key (text), then the signature over the transcript: untrustedHost;
// malformed base64 or transcript: invalidMessage.
void verifyOwnedReadHello(const OwnedReadHello& hello, const KivoOwnedHostReadProfile& profile);
// Version and session (untrustedHost), box form (invalidMessage), opening (the cryptography's
// error), then the confirmation text (untrustedHost).
void verifyOwnedReadReady(const OwnedReadReady& ready, const OwnedReadHello& hello,
                          platform::crypto::ByteView hostToClientKey);
// Version and sequence 1 and the box form (invalidMessage); returns the opened plaintext.
support::Bytes openOwnedReadReply(const OwnedReadPacket& packet, platform::crypto::ByteView hostToClientKey);
// Version, request, owner, challenge, outcome "returned", no error and a result: else unavailable.
void verifyOwnedReadReply(const OwnedReadSnapshotReply& reply, const OwnedReadRequest& request);
void verifyOwnedReadReply(const OwnedReadReportReply& reply, const OwnedReadRequest& request);

}  // namespace kivo
