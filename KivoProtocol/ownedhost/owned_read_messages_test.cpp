/*
 * Exercises the read protocol's messages by playing both host and client in memory, with no
 * connection. A fixture makes fresh keys and nonces for each test, signs hellos and seals boxes as
 * a host would, and hands them to the client's decoding and checking functions. Most tests are
 * tables of one change each against a valid message, with the outcome compared as text. The rows
 * therefore pin which check fires first as well as whether one does. The reply tests reuse the
 * session fixture and add a request that replies must answer.
 */
#include "KivoProtocol/ownedhost/owned_read_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/ownedhost/owned_host_labels.h"
#include "KivoProtocol/ownedhost/testing/owned_host_test_support.h"
#include "KivoProtocol/remote/remote_crypto.h"
#include "Platform/crypto/crypto_error.h"
#include "Platform/crypto/ed25519.h"
#include "Platform/crypto/x25519.h"
#include "Support/hex/hex.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using kivo::testing::outcomeOf;
using kivo::testing::readError;
using platform::crypto::Ed25519PrivateKey;
using platform::crypto::X25519PrivateKey;
using platform::crypto::X25519PublicKey;
using E = KivoOwnedHostReadError;

// Expected outcomes are texts, so one table can hold successes and different error types side by
// side. A failure to open a box is a cryptography error and not a read error, hence the "other:"
// prefix on the last one.
const std::string kInvalidMessage = readError(E::invalidMessage);
const std::string kUntrusted = readError(E::untrustedHost);
const std::string kUnavailable = readError(E::unavailable);
const std::string kAuthFailure =
    "other:" +
    std::string(platform::crypto::CryptoError(platform::crypto::CryptoErrorCode::authenticationFailure).what());

std::string b64(const support::Bytes& bytes) { return support::base64Encode(bytes); }

// Both ends of one read, computed here: the host's keys and hello, the client's keys and the
// session keys each side derives.
class OwnedReadSession : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so these values differ on every run.
  // Expectations have to be computed from them, never written as literals.
  Ed25519PrivateKey hostIdentity = Ed25519PrivateKey::generate();
  X25519PrivateKey hostEphemeral = X25519PrivateKey::generate();
  Ed25519PrivateKey clientIdentity = Ed25519PrivateKey::generate();
  X25519PrivateKey clientEphemeral = X25519PrivateKey::generate();
  support::Bytes hostNonce = RemoteCrypto::randomNonce();
  support::Bytes clientNonce = RemoteCrypto::randomNonce();
  std::string clientID = std::string(64, 'c');

  // Pins the host identifier and the identity key that unsignedHello also uses. Change one without
  // the other and the valid cases turn into untrustedHost.
  KivoOwnedHostReadProfile profile() const {
    return KivoOwnedHostReadProfile::fromData(
        "{\"contractID\":\"korvane.owned-host.read-invite\",\"schemaVersion\":1,\"host\":\"127.0.0.1\",\"port\":4100,"
        "\"hostID\":\"owned-mac\",\"identityPublicKey\":\"" +
        b64(hostIdentity.publicKey().rawRepresentation()) + "\",\"workspaceID\":\"workspace-1\"}");
  }

  // Leaves the signature empty, which helloTranscript allows because it never reads that field.
  // Tests can change other fields first and sign afterwards.
  OwnedReadHello unsignedHello() const {
    OwnedReadHello hello;
    hello.version = 1;
    hello.owner = {"owned-mac", "process-7", 3};
    hello.sessionID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    hello.identityPublicKey = b64(hostIdentity.publicKey().rawRepresentation());
    hello.ephemeralPublicKey = b64(hostEphemeral.publicKey().rawRepresentation());
    hello.nonce = b64(hostNonce);
    return hello;
  }

  // The identity key in the hello stays the pinned one whoever signs. Passing another signer thus
  // gets past the pin comparison and fails at the signature itself.
  OwnedReadHello signedHello(const Ed25519PrivateKey& signer) const {
    OwnedReadHello hello = unsignedHello();
    hello.signature = b64(signer.sign(helloTranscript(hello)));
    return hello;
  }
  OwnedReadHello signedHello() const { return signedHello(hostIdentity); }

  support::Bytes auth(const OwnedReadHello& hello) const {
    return authTranscript(hello, clientID, clientIdentity.publicKey().rawRepresentation(),
                          clientEphemeral.publicKey().rawRepresentation(), clientNonce);
  }

  // The host's public key goes through its raw bytes, the form in which a hello carries it. The
  // hello passed in feeds both the transcript and the salt.
  OwnedReadKeys clientKeys(const OwnedReadHello& hello) const {
    const auto shared = clientEphemeral.sharedSecret(
        X25519PublicKey::fromRawRepresentation(hostEphemeral.publicKey().rawRepresentation()));
    return deriveOwnedReadKeys(shared, hello, auth(hello), clientNonce);
  }

  // Seals with the host-to-client key as the client derives it, which is the host's key as well,
  // as a test below confirms. Sequence 0 is what verifyOwnedReadReady opens with; other values
  // make a box that must not open.
  OwnedReadReady ready(const OwnedReadHello& hello, std::string_view plaintext, std::uint64_t sequence = 0) const {
    OwnedReadReady r;
    r.sessionID = hello.sessionID;
    r.packet = b64(RemoteCrypto::seal(platform::crypto::bytesOf(plaintext), sequence, clientKeys(hello).hostToClient));
    return r;
  }
};

TEST(OwnedReadTranscriptTest, LabelZeroByteAndLengthPrefixedFields) {
  // "abc" is 61 62 63, followed by the zero byte even when there are no fields. The two-byte field
  // then adds its length 00 00 00 02 and its bytes 01 02.
  EXPECT_EQ(support::hex::encodeHex(ownedReadTranscript("abc", {})), "61626300");
  const support::Bytes field{0x01, 0x02};
  EXPECT_EQ(support::hex::encodeHex(ownedReadTranscript("abc", {field})), "61626300000000020102");
}

TEST_F(OwnedReadSession, HelloDecodingRunsItsOwnChecks) {
  support::json::EncoderSettings bareSlashes;
  bareSlashes.escapeSlash = false;  // so base64 texts appear in the JSON as they are
  const std::string valid = support::json::encode(signedHello(), bareSlashes);
  // Changes the first match only, which for "{" is the outermost brace. A text that is not found
  // makes std::string::replace throw, so a mistyped row cannot pass as an unchanged hello.
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string json = valid;
    json.replace(json.find(from), from.size(), to);
    return json;
  };
  const OwnedReadHello hello = signedHello();
  // A 64-byte signature is 86 characters and "==", so keeping 86 and adding one "=" gives 87.
  // Cutting the nonce to 43 drops its padding, which decoding accepts and the transcript later
  // refuses. The row with both an extra key and missing fields expects invalidMessage, because
  // keys are checked before values.
  const struct {
    const char* name;
    std::string json;
    std::string expected;
  } cases[] = {
      {"valid", valid, "ok"},
      {"generation 0", replace("\"generation\":3", "\"generation\":0"), kInvalidMessage},
      {"generation 1", replace("\"generation\":3", "\"generation\":1"), "ok"},
      {"version 2", replace("\"version\":1", "\"version\":2"), kInvalidMessage},
      {"upper-case session", replace(hello.sessionID, "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"), kInvalidMessage},
      {"signature of 87 characters", replace(hello.signature, hello.signature.substr(0, 86) + "="), kInvalidMessage},
      {"nonce of 43 characters decodes", replace(hello.nonce, hello.nonce.substr(0, 43)), "ok"},
      {"extra key", replace("{", "{\"note\":1,"), kInvalidMessage},
      {"extra key beside a missing field", "{\"version\":1,\"note\":1}", kInvalidMessage},
      {"missing field", "{\"version\":1}", "json"},
      {"wrong type", replace("\"version\":1", "\"version\":\"1\""), "json"},
  };
  for (const auto& c : cases) {
    const std::string outcome = outcomeOf([&] { (void)decodeOwnedReadHello(c.json); });
    // "json" is a marker, not an outcome text: missing fields and wrong types stay the decoder's
    // own errors, and their wording is not pinned here.
    if (c.expected == "json") {
      EXPECT_TRUE(kivo::testing::isJSONError(outcome)) << c.name << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, c.expected) << c.name;
    }
  }
}

TEST_F(OwnedReadSession, HelloVerificationPinsHostKeyAndSignature) {
  // Signs after the change, so the signature covers the changed fields and the refusal has to come
  // from the comparison with the profile.
  const auto resigned = [&](auto change) {
    OwnedReadHello hello = unsignedHello();
    change(hello);
    hello.signature = b64(hostIdentity.sign(helloTranscript(hello)));
    return hello;
  };
  // Keeps the signature made before the change. The signed bytes no longer match, so these rows
  // show which fields the transcript covers.
  const auto tampered = [&](auto change) {
    OwnedReadHello hello = signedHello();
    change(hello);
    return hello;
  };
  std::string nonCanonicalKey = unsignedHello().identityPublicKey;
  nonCanonicalKey[42] = static_cast<char>(nonCanonicalKey[42] ^ 1);  // sets an unused bit, same 32 bytes
  const Ed25519PrivateKey stranger = Ed25519PrivateKey::generate();
  // The last two rows expect invalidMessage and not untrustedHost: they pass the host and key
  // comparisons, then fail while helloTranscript decodes the nonce or ephemeral key, before the
  // signature is checked.
  const struct {
    const char* name;
    OwnedReadHello hello;
    std::string expected;
  } cases[] = {
      {"valid", signedHello(), "ok"},
      {"signed by another key", signedHello(stranger), kUntrusted},
      {"another host identifier", resigned([](OwnedReadHello& h) { h.owner.hostID = "other-mac"; }), kUntrusted},
      {"another identity key",
       resigned([&](OwnedReadHello& h) { h.identityPublicKey = b64(stranger.publicKey().rawRepresentation()); }),
       kUntrusted},
      {"same key bytes, other text", tampered([&](OwnedReadHello& h) { h.identityPublicKey = nonCanonicalKey; }),
       kUntrusted},
      {"session changed after signing",
       tampered([](OwnedReadHello& h) { h.sessionID = "1f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"; }), kUntrusted},
      {"ephemeral key changed after signing", tampered([](OwnedReadHello& h) {
         h.ephemeralPublicKey = b64(X25519PrivateKey::generate().publicKey().rawRepresentation());
       }),
       kUntrusted},
      {"nonce changed after signing", tampered([](OwnedReadHello& h) { h.nonce = b64(RemoteCrypto::randomNonce()); }),
       kUntrusted},
      {"owner process changed after signing", tampered([](OwnedReadHello& h) { h.owner.processInstanceID = "p-8"; }),
       kUntrusted},
      {"nonce of 43 characters", tampered([](OwnedReadHello& h) { h.nonce = h.nonce.substr(0, 43); }), kInvalidMessage},
      {"ephemeral key of 45 characters",
       tampered([](OwnedReadHello& h) { h.ephemeralPublicKey = h.ephemeralPublicKey + "A"; }), kInvalidMessage},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf([&] { verifyOwnedReadHello(c.hello, profile()); }), c.expected) << c.name;
  }
}

TEST(OwnedReadBase64Test, ExactAndSealedFormsAreCheckedBeforeUse) {
  // 32 bytes take 44 characters with one "=", and 64 bytes take 88 with two.
  const std::string key = support::base64Encode(support::Bytes(32, 7));
  const std::string signature = support::base64Encode(support::Bytes(64, 7));
  // With a limit of 128 the largest box is 128 + 28 = 156 bytes. 157 bytes need 212 characters and
  // fail on the 208-character length. 65,565 bytes need the same 87,420 characters as 65,564, so
  // that row reaches the check on decoded size. The smallest box, 28 bytes, is a nonce and tag
  // around empty plaintext. Nothing is opened here, so filler bytes are enough.
  const struct {
    const char* name;
    std::function<void()> call;
    std::string expected;
  } cases[] = {
      {"44 characters of 32 bytes", [&] { (void)decodeExactBase64(key, 32); }, "ok"},
      {"43 characters", [&] { (void)decodeExactBase64(key.substr(0, 43), 32); }, kInvalidMessage},
      {"45 characters", [&] { (void)decodeExactBase64(key + "=", 32); }, kInvalidMessage},
      {"88 characters of 64 bytes", [&] { (void)decodeExactBase64(signature, 64); }, "ok"},
      {"88 characters asked as 32", [&] { (void)decodeExactBase64(signature, 32); }, kInvalidMessage},
      {"box of 27 bytes", [] { (void)decodeSealedBase64(support::base64Encode(support::Bytes(27, 1)), 128); },
       kInvalidMessage},
      {"box of 28 bytes", [] { (void)decodeSealedBase64(support::base64Encode(support::Bytes(28, 1)), 128); }, "ok"},
      {"box of 156 bytes", [] { (void)decodeSealedBase64(support::base64Encode(support::Bytes(156, 1)), 128); }, "ok"},
      {"box of 157 bytes", [] { (void)decodeSealedBase64(support::base64Encode(support::Bytes(157, 1)), 128); },
       kInvalidMessage},
      {"box not canonical",
       [] {
         // 29 bytes are nine full groups and two bytes over, so the last group holds three
         // characters and one "=".
         std::string t = support::base64Encode(support::Bytes(29, 0));  // ends "AAA="
         // The two low bits of that third character carry no data, so "B" stands for the same
         // bytes as "A". Encoding them again gives "A", and the mismatch refuses the text.
         t[t.size() - 2] = 'B';                                         // an unused bit set
         (void)decodeSealedBase64(t, 128);
       },
       kInvalidMessage},
      {"reply box of 65,564 bytes",
       [] { (void)decodeSealedBase64(support::base64Encode(support::Bytes(65'564, 1)), 65'536); }, "ok"},
      {"reply box of 65,565 bytes",
       [] { (void)decodeSealedBase64(support::base64Encode(support::Bytes(65'565, 1)), 65'536); }, kInvalidMessage},
  };
  for (const auto& c : cases) EXPECT_EQ(outcomeOf(c.call), c.expected) << c.name;
  // These are the exact text lengths that decodeSealedBase64 computes for its two limits, so a
  // change in its rounding can be checked against them.
  EXPECT_EQ(support::base64Encode(support::Bytes(156, 1)).size(), 208u);
  EXPECT_EQ(support::base64Encode(support::Bytes(65'564, 1)).size(), 87'420u);
}

TEST_F(OwnedReadSession, BothEndsDeriveTheSameTwoDifferentKeys) {
  const OwnedReadHello hello = signedHello();
  const OwnedReadKeys client = clientKeys(hello);
  // The host combines its private key with the client's public one, the mirror image of
  // clientKeys. X25519 gives both sides the same secret.
  const auto hostShared = hostEphemeral.sharedSecret(
      X25519PublicKey::fromRawRepresentation(clientEphemeral.publicKey().rawRepresentation()));
  const OwnedReadKeys host = deriveOwnedReadKeys(hostShared, hello, auth(hello), clientNonce);
  EXPECT_EQ(client.clientToHost, host.clientToHost);
  EXPECT_EQ(client.hostToClient, host.hostToClient);
  // Equal keys would let a box sealed for one direction open in the other.
  EXPECT_NE(client.clientToHost, client.hostToClient);
  EXPECT_EQ(client.clientToHost.size(), 32u);
  OwnedReadHello badNonce = hello;
  // Dropping the final "=" leaves 43 characters. The transcript still comes from the intact hello,
  // so the error can only arise where the derivation decodes the nonce for its salt.
  badNonce.nonce.pop_back();
  EXPECT_EQ(outcomeOf([&] { (void)deriveOwnedReadKeys(hostShared, badNonce, auth(hello), clientNonce); }),
            kInvalidMessage);
}

TEST_F(OwnedReadSession, ReadyConfirmsTheSession) {
  const OwnedReadHello hello = signedHello();
  const OwnedReadKeys keys = clientKeys(hello);
  // Same length as the label with only the last byte changed, so a comparison of length or of a
  // prefix would not catch it.
  std::string offByOne(ownedHostReadyLabel);
  offByOne.back() = static_cast<char>(offByOne.back() + 1);
  // Changes the fields around the box after sealing. The box itself still opens, so a refusal
  // comes from the version or session check.
  const auto with = [&](auto change) {
    OwnedReadReady r = ready(hello, ownedHostReadyLabel);
    change(r);
    return r;
  };
  // 128 bytes of plaintext fit, so that box opens and fails on its text as untrustedHost. One byte
  // more makes a 157-byte box, refused as invalidMessage before opening. The wrong sequence and
  // the wrong key both end in an authentication failure. The key column holds views into keys,
  // which has to outlive the table.
  const struct {
    const char* name;
    OwnedReadReady ready;
    platform::crypto::ByteView key;
    std::string expected;
  } cases[] = {
      {"valid", ready(hello, ownedHostReadyLabel), keys.hostToClient, "ok"},
      {"version 2", with([](OwnedReadReady& r) { r.version = 2; }), keys.hostToClient, kUntrusted},
      {"another session", with([](OwnedReadReady& r) { r.sessionID[0] = '1'; }), keys.hostToClient, kUntrusted},
      {"label with a line break", ready(hello, std::string(ownedHostReadyLabel) + "\n"), keys.hostToClient, kUntrusted},
      {"label off by one byte", ready(hello, offByOne), keys.hostToClient, kUntrusted},
      {"128-byte plaintext", ready(hello, std::string(128, 'x')), keys.hostToClient, kUntrusted},
      {"129-byte plaintext", ready(hello, std::string(129, 'x')), keys.hostToClient, kInvalidMessage},
      {"sealed at sequence 1", ready(hello, ownedHostReadyLabel, 1), keys.hostToClient, kAuthFailure},
      {"opened with the other key", ready(hello, ownedHostReadyLabel), keys.clientToHost, kAuthFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcomeOf([&] { verifyOwnedReadReady(c.ready, hello, c.key); }), c.expected) << c.name;
  }
}

TEST_F(OwnedReadSession, RequestIsCappedAtItsLimit) {
  const OwnedReadHello hello = signedHello();
  OwnedReadRequest request;
  request.requestID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  request.clientID = clientID;
  request.owner = hello.owner;
  request.challenge = ownedReadChallenge(hello);
  request.command = "receipt";
  // An empty operation identifier gives the size of everything else in the request.
  request.payload = support::json::Value(support::json::Value::Object{{"operationID", support::json::Value("")}});
  const std::size_t base = encodeOwnedReadRequest(request).size();
  // The letter "o" needs no escaping, so each one adds exactly one byte. 16,384 - base of them
  // land on the limit, and the next request goes one byte over it.
  request.payload = support::json::Value(
      support::json::Value::Object{{"operationID", support::json::Value(std::string(16'384 - base, 'o'))}});
  EXPECT_EQ(encodeOwnedReadRequest(request).size(), 16'384u);
  request.payload = support::json::Value(
      support::json::Value::Object{{"operationID", support::json::Value(std::string(16'385 - base, 'o'))}});
  EXPECT_EQ(outcomeOf([&] { (void)encodeOwnedReadRequest(request); }), kInvalidMessage);
  // The challenge is the hexadecimal form of the nonce's raw bytes, not of its base64 text.
  EXPECT_EQ(request.challenge, support::hex::encodeHex(hostNonce));
}

// The reply path: a report reply sealed by the host and opened, decoded and checked by the client.
class OwnedReadReplyTest : public OwnedReadSession {
 protected:
  // The figures agree with each other: one value of 2 gives minimum, maximum and sum 2, and a mean
  // of 2/1. The report is valid so that each refusal in the table comes from the row's own change.
  static constexpr const char* report =
      "{\"version\":1,\"operationID\":\"op-1\",\"taskID\":\"task-1\",\"sourceSHA256\":"
      "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"environmentSHA256\":"
      "\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\",\"resultSHA256\":"
      "\"cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc\",\"report\":{\"version\":1,\"count\":1,"
      "\"minimum\":2,\"maximum\":2,\"sum\":\"2\",\"mean\":{\"numerator\":\"2\",\"denominator\":1}}}";

  // The challenge is a fixed text and not taken from a hello, since the check only compares it
  // with the reply's. The payload stays unset because verifying a reply does not read it.
  OwnedReadRequest request() {
    OwnedReadRequest r;
    r.requestID = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    r.clientID = clientID;
    r.owner = {"owned-mac", "process-7", 3};
    r.challenge = std::string(64, 'd');
    r.command = "receipt";
    return r;
  }

  // The reply's JSON with `members` after the fixed ones.
  std::string reply(const std::string& requestID, const std::string& owner, const std::string& challenge,
                    const std::string& rest) {
    return "{\"version\":1,\"requestID\":\"" + requestID + "\",\"owner\":" + owner + ",\"challenge\":\"" + challenge +
           "\"," + rest + "}";
  }
  // The owner written here must match the one in request(), or every row would fail as
  // unavailable.
  std::string goodReply(const std::string& rest = std::string("\"outcome\":\"returned\",\"result\":") + report) {
    return reply(request().requestID, "{\"hostID\":\"owned-mac\",\"processInstanceID\":\"process-7\",\"generation\":3}",
                 request().challenge, rest);
  }

  // Decodes first and verifies second, as a client does. An undeclared key or a malformed report
  // is therefore reported as such, even if the reply would not have answered the request.
  std::string receive(const std::string& json) {
    return outcomeOf([&] { verifyOwnedReadReply(decodeOwnedReadReportReply(json), request()); });
  }
};

TEST_F(OwnedReadReplyTest, ReplyMustAnswerThisRequest) {
  const std::string owner3 = "{\"hostID\":\"owned-mac\",\"processInstanceID\":\"process-7\",\"generation\":3}";
  const std::string returned = std::string("\"outcome\":\"returned\",\"result\":") + report;
  // Each row breaks one condition of the match or the decoding. A reply's version is compared only
  // during verification, so version 2 decodes and ends as unavailable, where a hello of version 2
  // is invalidMessage. That row swaps the leading version text and keeps the rest of the valid
  // reply. The host's own error text does not reach the caller either: it gives the same
  // unavailable.
  const struct {
    const char* name;
    std::string json;
    std::string expected;
  } cases[] = {
      {"valid", goodReply(), "ok"},
      {"returned with an error text", goodReply(returned + ",\"error\":\"busy\""), kUnavailable},
      {"another outcome", goodReply(std::string("\"outcome\":\"refused\",\"result\":") + report), kUnavailable},
      {"error without result", goodReply("\"outcome\":\"failed\",\"error\":\"no such operation\""), kUnavailable},
      {"returned without result", goodReply("\"outcome\":\"returned\""), kUnavailable},
      {"another request", reply("1f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", owner3, request().challenge, returned),
       kUnavailable},
      {"another challenge", reply(request().requestID, owner3, std::string(64, 'e'), returned), kUnavailable},
      {"another generation",
       reply(request().requestID, "{\"hostID\":\"owned-mac\",\"processInstanceID\":\"process-7\",\"generation\":4}",
             request().challenge, returned),
       kUnavailable},
      {"another process",
       reply(request().requestID, "{\"hostID\":\"owned-mac\",\"processInstanceID\":\"process-8\",\"generation\":3}",
             request().challenge, returned),
       kUnavailable},
      {"version 2", "{\"version\":2" + goodReply().substr(std::string("{\"version\":1").size()), kUnavailable},
      {"extra key", goodReply(returned + ",\"note\":1"), kInvalidMessage},
      {"report breaking its rules", goodReply("\"outcome\":\"returned\",\"result\":{\"version\":2}"), "json"},
  };
  for (const auto& c : cases) {
    const std::string outcome = receive(c.json);
    if (c.expected == "json") {
      EXPECT_TRUE(kivo::testing::isJSONError(outcome)) << c.name << ": " << outcome;
    } else {
      EXPECT_EQ(outcome, c.expected) << c.name;
    }
  }
}

TEST_F(OwnedReadReplyTest, ReplyPacketVersionSequenceAndBox) {
  const OwnedReadHello hello = signedHello();
  const OwnedReadKeys keys = clientKeys(hello);
  const std::string plaintext = goodReply();
  // Separates the sequence used for sealing from the one written in the packet, so they can
  // disagree. Going through encoding and decoding also covers the form sent between the two ends.
  const auto packet = [&](std::uint64_t sealedAt, std::uint64_t sequence, std::int64_t version = 1) {
    OwnedReadPacket p = makeOwnedReadPacket(
        RemoteCrypto::seal(platform::crypto::bytesOf(plaintext), sealedAt, keys.hostToClient), sequence);
    p.version = version;
    return decodeOwnedReadPacket(encodeOwnedReadFrame(p));
  };
  EXPECT_EQ(openOwnedReadReply(packet(1, 1), keys.hostToClient).view(), plaintext);
  // A wrong number in the packet is refused before the box is opened, although the box itself was
  // sealed correctly at 1.
  EXPECT_EQ(outcomeOf([&] { (void)openOwnedReadReply(packet(1, 2), keys.hostToClient); }), kInvalidMessage);
  EXPECT_EQ(outcomeOf([&] { (void)openOwnedReadReply(packet(1, 0), keys.hostToClient); }), kInvalidMessage);
  EXPECT_EQ(outcomeOf([&] { (void)openOwnedReadReply(packet(1, 1, 2), keys.hostToClient); }), kInvalidMessage);
  // Here the packet claims 1 but the box was sealed at 0, so the first check passes and the
  // opening fails. The written number alone is not enough.
  EXPECT_EQ(outcomeOf([&] { (void)openOwnedReadReply(packet(0, 1), keys.hostToClient); }), kAuthFailure);
  EXPECT_EQ(outcomeOf([] { (void)decodeOwnedReadPacket("{\"version\":1,\"sequence\":1,\"packet\":\"\",\"x\":0}"); }),
            kInvalidMessage);
}

TEST(OwnedReadEnrollmentTest, WrittenWithSortedKeysAndBareSlashes) {
  OwnedReadEnrollment enrollment;
  enrollment.clientID = "id";
  enrollment.identityPublicKey = "a/b";
  enrollment.nonce = "n";
  enrollment.signature = "s";
  // The version comes from the field's default and lands last by sorting. The key text "a/b" is
  // there for its slash; the encoder does not ask for valid base64.
  EXPECT_EQ(encodeOwnedReadEnrollment(enrollment),
            "{\"clientID\":\"id\",\"identityPublicKey\":\"a/b\",\"nonce\":\"n\",\"signature\":\"s\",\"version\":1}");
}

}  // namespace
}  // namespace kivo
