/*
 * Checks the link's cryptography from single operations up to whole streams. The RemoteCrypto
 * tests compare keys, proofs and transcripts with fixed bytes, then show which changes make a box
 * fail to open. The RemoteSealedChannel tests key two channels alike, pass boxes between them and
 * watch receiveSequence() to see which attempts count. The last test adds the frame reader, so
 * that sealing, framing, reading and opening run as one path. The token, session ID and nonces
 * below are shared by the tests, and the expected hex values depend on them.
 */
#include "KivoProtocol/remote/remote_crypto.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "KivoProtocol/remote/remote_frame.h"
#include "KivoProtocol/remote/remote_sealed_channel.h"
#include "Platform/crypto/crypto_error.h"
#include "Support/hex/hex.h"
#include "Support/json/error.h"

namespace kivo {
namespace {

namespace crypto = platform::crypto;

// Given in lower case on purpose or not, it must come out in upper case in the transcript, as the
// expected text of the transcript test shows.
const support::Uuid sessionID = *support::Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
const support::Bytes clientNonce(32, 0x01);
const support::Bytes serverNonce(32, 0x02);
constexpr std::string_view token = "correct-horse-battery-staple-42";

std::string hex(crypto::ByteView bytes) { return support::hex::encodeHex(bytes); }

// Returns the code of the CryptoError that opening throws. If the box opens, the test is marked as
// failed, and the returned libraryFailure matches none of the codes the callers expect. An
// exception of another type is not caught here.
crypto::CryptoErrorCode openFailure(crypto::ByteView box, std::uint64_t sequence, crypto::ByteView key) {
  try {
    (void)RemoteCrypto::open(box, sequence, key);
  } catch (const crypto::CryptoError& error) {
    return error.code();
  }
  ADD_FAILURE() << "opened";
  return crypto::CryptoErrorCode::libraryFailure;
}

TEST(RemoteCrypto, FixedWordsHaveTheirWidthsAndDiffer) {
  EXPECT_EQ(RemoteCrypto::remoteKeyDerivationLabel.size(), 19u);
  EXPECT_EQ(RemoteCrypto::serverProofRole.size(), 6u);
  EXPECT_EQ(RemoteCrypto::clientProofRole.size(), 6u);
  EXPECT_NE(RemoteCrypto::serverProofRole, RemoteCrypto::clientProofRole);
}

TEST(RemoteCrypto, ProofTranscriptIsTheConcatenation) {
  const support::Bytes transcript =
      RemoteCrypto::proofTranscript(RemoteCrypto::serverProofRole, sessionID, clientNonce, serverNonce);
  // 6 role bytes + 36 UUID characters + 32 + 32 nonce bytes = 106. It is an ASSERT because
  // comparing contents of the wrong length would tell little.
  ASSERT_EQ(transcript.size(), 106u);
  const std::string expected =
      "serverE621E1F8-C36C-495A-93FC-0C247A3E6E5F" + std::string(32, '\x01') + std::string(32, '\x02');
  EXPECT_EQ(transcript.view(), expected);
}

TEST(RemoteCrypto, SessionKeyAndProofForAFixedTokenAndNonces) {
  const auto key = RemoteCrypto::deriveSessionKey(token, clientNonce, serverNonce);
  // A fixed answer: a change to the label, the salt order or the key size shows up here, even
  // though two ends changed together would still agree with each other.
  EXPECT_EQ(hex(key), "a251f063aa3f1856426deef0d002b4d697364b3db2282439decceb6725452af6");
  const auto transcript =
      RemoteCrypto::proofTranscript(RemoteCrypto::serverProofRole, sessionID, clientNonce, serverNonce);
  const auto proof = RemoteCrypto::makeProof(key, transcript);
  EXPECT_EQ(hex(proof), "0d48dffbafaee933d741bf8d42a00f2665814fe3eac5508e2d7540e2b384c707");
  EXPECT_TRUE(RemoteCrypto::isValidProof(proof, key, transcript));
  // The first 31 bytes of the right proof are still refused, so a matching prefix is not enough.
  EXPECT_FALSE(RemoteCrypto::isValidProof(crypto::ByteView(proof).first(31), key, transcript));
  // A token differing in one character gives a key under which the proof fails.
  const auto other = RemoteCrypto::deriveSessionKey("correct-horse-battery-staple-43", clientNonce, serverNonce);
  EXPECT_FALSE(RemoteCrypto::isValidProof(proof, other, transcript));
  // The client's transcript differs from the host's.
  EXPECT_FALSE(RemoteCrypto::isValidProof(
      proof, key, RemoteCrypto::proofTranscript(RemoteCrypto::clientProofRole, sessionID, clientNonce, serverNonce)));
}

TEST(RemoteCrypto, SealAndOpenAreBoundToKeyAndSequence) {
  const auto key = RemoteCrypto::deriveSessionKey(token, clientNonce, serverNonce);
  const auto plaintext = support::Bytes::fromString("hello");
  const auto first = RemoteCrypto::seal(plaintext, 5, key);
  const auto second = RemoteCrypto::seal(plaintext, 5, key);
  // 12 nonce bytes, 5 bytes of "hello" and a 16-byte tag: 33 in all.
  ASSERT_EQ(first.size(), 12 + 5 + 16u);
  EXPECT_NE(first, second);  // fresh nonce
  EXPECT_EQ(RemoteCrypto::open(first, 5, key), plaintext);
  EXPECT_EQ(RemoteCrypto::open(second, 5, key), plaintext);
  // The box itself is unchanged; only the sequence given to open() differs, and that alone changes
  // the associated data and fails the tag.
  EXPECT_EQ(openFailure(first, 6, key), crypto::CryptoErrorCode::authenticationFailure);
  const auto otherKey = RemoteCrypto::deriveSessionKey("another-token-of-enough-length", clientNonce, serverNonce);
  EXPECT_EQ(openFailure(first, 5, otherKey), crypto::CryptoErrorCode::authenticationFailure);
  auto altered = first;
  // Byte 14 lies in the ciphertext, which takes bytes 12 to 16 here, after the nonce and before
  // the tag.
  altered[14] ^= 1;
  EXPECT_EQ(openFailure(altered, 5, key), crypto::CryptoErrorCode::authenticationFailure);
  // One byte below the 28-byte minimum, so the length check answers before any decryption is
  // tried; hence a different code from the cases above.
  EXPECT_EQ(openFailure(support::Bytes(27, 0), 5, key), crypto::CryptoErrorCode::incorrectParameterSize);
  const auto empty = RemoteCrypto::seal(support::Bytes{}, 1, key);
  ASSERT_EQ(empty.size(), 28u);
  EXPECT_TRUE(RemoteCrypto::open(empty, 1, key).empty());
}

TEST(RemoteCrypto, SequenceBytesAreBigEndian) {
  EXPECT_EQ(hex(RemoteCrypto::sequenceBytes(0x0102030405060708ULL)), "0102030405060708");
  EXPECT_EQ(hex(RemoteCrypto::sequenceBytes(1)), "0000000000000001");
}

TEST(RemoteSealedChannel, NonceIsTheCutCodeOfTheSequence) {
  support::Bytes secret;
  // The secret is the bytes 0 to 31, and the expected nonce is 12 bytes, written as 24 hex digits.
  for (int i = 0; i < 32; ++i) secret.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(hex(RemoteSealedChannel::sealNonce(secret, 7)), "dd064900a7cde6828368481f");
}

// Two ends of one connection, keyed alike.
struct KeyedEnds {
  // The two channels are set up identically and nothing tells either one which end it is; only the
  // member names differ.
  KeyedEnds() {
    host.installSessionKey(RemoteCrypto::deriveSessionKey(token, clientNonce, serverNonce));
    client.installSessionKey(RemoteCrypto::deriveSessionKey(token, clientNonce, serverNonce));
  }
  RemoteSealedChannel host;
  RemoteSealedChannel client;
};

// True only for a DomainError of this domain and code. A box that opens and any other exception
// both give false, so a cryptographic or decoding failure cannot pass for a refusal.
bool refusedWith52(RemoteSealedChannel& channel, const RemoteSealed& packet) {
  try {
    (void)channel.open(packet.sequence, packet.payload);
  } catch (const support::DomainError& error) {
    return error.domain() == "KivoTransport" && error.code() == 52;
  } catch (...) {
    return false;
  }
  return false;
}

// The host's counter goes 0, 0, 1, 1, 2 through this test: a refused packet leaves it alone, so
// the packet that was due can still be opened afterwards. That is why the second box, refused at
// first, opens at the end.
TEST(RemoteSealedChannel, SequencesStartAtOneAndMustFollowEachOther) {
  KeyedEnds ends;
  const RemotePayload payload = RemoteEnvelopePayload{support::Bytes::fromString("{}")};
  const auto first = ends.client.seal(payload);
  const auto second = ends.client.seal(payload);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->sequence, 1u);
  EXPECT_EQ(second->sequence, 2u);
  EXPECT_TRUE(refusedWith52(ends.host, *second));  // skipped ahead
  EXPECT_EQ(ends.host.receiveSequence(), 0u);
  EXPECT_EQ(ends.host.open(first->sequence, first->payload), payload);
  EXPECT_TRUE(refusedWith52(ends.host, *first));  // replay
  EXPECT_EQ(ends.host.receiveSequence(), 1u);
  EXPECT_EQ(ends.host.open(second->sequence, second->payload), payload);
}

TEST(RemoteSealedChannel, ABoxOpensAtThePeerButNotBackAtItsSealer) {
  KeyedEnds ends;
  const RemotePayload payload = RemoteStreamDataPayload{"s", support::Bytes{1, 2, 3}};
  const auto sealed = ends.client.seal(payload);
  ASSERT_TRUE(sealed);
  // The peer, or anyone with the key, opens it with the plain operation.
  const auto key = RemoteCrypto::deriveSessionKey(token, clientNonce, serverNonce);
  // Sequence 1 is the number the client's first seal used; the plain operation keeps no counter
  // and has to be told it.
  EXPECT_EQ(decodeRemotePayload(RemoteCrypto::open(sealed->payload, 1, key).view()), payload);
  // Sent back to the end that sealed it, it is refused although it authenticates.
  EXPECT_TRUE(refusedWith52(ends.client, *sealed));
  EXPECT_EQ(ends.client.receiveSequence(), 0u);
  // A box the peer seals for the same sequence still opens there.
  const auto reply = ends.host.seal(payload);
  ASSERT_TRUE(reply);
  // The refused box did not use up sequence 1 at the client, so the host's first box, also number
  // 1, is accepted.
  EXPECT_EQ(ends.client.open(reply->sequence, reply->payload), payload);
}

TEST(RemoteSealedChannel, UnkeyedRefusesAndTheOpenFailuresKeepTheCounter) {
  RemoteSealedChannel unkeyed;
  EXPECT_FALSE(unkeyed.seal(RemoteEnvelopePayload{}).has_value());
  // 40 bytes is more than the 28-byte minimum, so the box's length is not what gets it refused.
  EXPECT_TRUE(refusedWith52(unkeyed, RemoteSealed{1, support::Bytes(40, 0)}));

  KeyedEnds ends;
  EXPECT_THROW((void)ends.host.open(1, support::Bytes(27, 0)), crypto::CryptoError);
  const auto key = RemoteCrypto::deriveSessionKey(token, clientNonce, serverNonce);
  // Sealed with the right key and sequence, so it authenticates; "[]" then fails to decode as a
  // payload. The counter must still read 0 below, which shows that authentication alone does not
  // advance it.
  const auto notAPayload = RemoteCrypto::seal(support::Bytes::fromString("[]"), 1, key);
  EXPECT_THROW((void)ends.host.open(1, notAPayload), support::json::DecodingError);
  EXPECT_EQ(ends.host.receiveSequence(), 0u);
}

TEST(RemoteSealedChannel, FramesOfAStreamOpenAtThePeerThroughOneReader) {
  // Chunks that grow, shrink and change kind go out as frames and come back through one frame
  // reader and one channel whose buffers are kept between them; each frame is exactly the
  // sealed packet's frame, and each payload opens unchanged.
  KeyedEnds ends;
  RemoteFrameReader reader;
  std::vector<RemotePayload> payloads;
  for (const std::size_t size : {std::size_t{65536}, std::size_t{3}, std::size_t{200000}, std::size_t{0},
                                 std::size_t{65536}, std::size_t{4097}}) {
    support::Bytes chunk(size);
    // Varied bytes instead of one repeated value, so that data left in a kept buffer by an earlier
    // frame, or moved out of place, would show in the comparison.
    for (std::size_t i = 0; i < size; ++i) chunk[i] = static_cast<std::uint8_t>(i * 2654435761u >> 9);
    // This payload takes a copy of the chunk and the next one moves it, so the two lines cannot be
    // swapped.
    payloads.push_back(RemoteStreamDataPayload{"kivo.screen.stream.v1", chunk});
    payloads.push_back(RemoteEnvelopePayload{std::move(chunk)});
  }
  std::uint64_t sequence = 0;
  for (const RemotePayload& payload : payloads) {
    const std::optional<support::Bytes> frame = ends.client.sealFrame(payload);
    ASSERT_TRUE(frame);
    ++sequence;
    const std::span<const std::uint8_t> bytes(frame->data(), frame->size());
    // Feeds the frame as the read loop would: the 4 length bytes first, which give no packet yet,
    // then the whole body.
    ASSERT_EQ(reader.take(bytes.first(4), false, false, true).next, RemoteFrameReader::Next::readMore);
    auto step = reader.take(bytes.subspan(4), false, false, true);
    ASSERT_TRUE(step.packet);
    const auto& sealed = std::get<RemoteSealed>(*step.packet);
    EXPECT_EQ(sealed.sequence, sequence);
    EXPECT_EQ(makeRemotePacketFrame(*step.packet), *frame);
    EXPECT_EQ(ends.host.open(sealed.sequence, sealed.payload), payload);
    // Has to come last in the loop: `sealed` refers into step.packet, and recycle() moves the box
    // out and empties it.
    reader.recycle(std::move(step.packet));
  }
  // Six sizes with two payloads each: 12 frames, each counted once.
  EXPECT_EQ(ends.host.receiveSequence(), sequence);
  RemoteSealedChannel unkeyed;
  EXPECT_FALSE(unkeyed.sealFrame(RemoteEnvelopePayload{}).has_value());
}

}  // namespace
}  // namespace kivo
