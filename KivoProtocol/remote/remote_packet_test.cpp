/*
 * Checks the JSON texts of the remote link from both sides: what the encoders write, and what the
 * decoders accept or refuse. Frames written by hand and round trips pin the format, then the
 * hand-shaped encoders and the direct reading are compared with the codec as the reference. For
 * decoding, outcome() folds a value or an error into one string by way of describe(), so success
 * and failure are compared alike. The tests share no changing state and can run in any order.
 */
#include "KivoProtocol/remote/remote_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KivoProtocol/remote/remote_frame.h"
#include "Support/json/error.h"

namespace kivo {
namespace {

// The hand-written clientHello frame below repeats this text, so a change here must be made there
// too.
const support::Uuid sessionID = *support::Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

std::string frameText(const std::string& json) {
  const support::Bytes frame = makeRemoteFrame(json);
  return std::string(frame.view());
}

struct EncodedCase {
  const char* name;
  std::string encoded;
  std::string expectedFrame;  // length prefix, then the JSON, written out by hand
};

// The prefix is the JSON's length in four big-endian bytes: the clientProof text has 37
// characters, hence 00 00 00 25. The prefix strings are given their size of 4, since a plain C
// string would end at the first zero byte. The bytes FB FF encode to "+/8=", which covers a plus
// sign, an escaped slash and padding at once.
TEST(RemotePacket, EncodesTheWireBytesWithLengthPrefix) {
  const EncodedCase cases[] = {
      {"clientHello", encodeRemotePacket(RemoteClientHello{2, "Ada/Mac", sessionID, support::Bytes{0xFB, 0xFF}}),
       std::string("\x00\x00\x00\x84", 4) +
           R"({"kind":"clientHello","version":2,"displayName":"Ada\/Mac","sessionID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","clientNonce":"+\/8="})"},
      {"serverHello",
       encodeRemotePacket(RemoteServerHello{2, "Kivo", support::Bytes{0, 1, 2}, support::Bytes{0xFB, 0xFF}}),
       std::string("\x00\x00\x00\x5c", 4) +
           R"({"kind":"serverHello","version":2,"displayName":"Kivo","serverNonce":"AAEC","proof":"+\/8="})"},
      {"clientProof", encodeRemotePacket(RemoteClientProof{support::Bytes{1, 2, 3}}),
       std::string("\x00\x00\x00\x25", 4) + R"({"kind":"clientProof","proof":"AQID"})"},
      {"sealed", encodeRemotePacket(RemoteSealed{UINT64_MAX, support::Bytes{0, 1, 2}}),
       std::string("\x00\x00\x00\x42", 4) + R"({"kind":"sealed","sequence":18446744073709551615,"payload":"AAEC"})"},
      {"envelope", encodeRemotePayload(RemoteEnvelopePayload{support::Bytes::fromString("{}")}),
       std::string("\x00\x00\x00\x24", 4) + R"({"kind":"envelope","payload":"e30="})"},
      {"streamData", encodeRemotePayload(RemoteStreamDataPayload{"kivo.screen.stream.v1", support::Bytes{0xFB, 0xFF}}),
       std::string("\x00\x00\x00\x4c", 4) +
           R"({"kind":"streamData","streamName":"kivo.screen.stream.v1","payload":"+\/8="})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frameText(c.encoded), c.expectedFrame);
  }
}

// The handshake packets come back through the codec, as the direct reading matches sealed packets
// alone. Variant equality compares the case as well as its fields.
TEST(RemotePacket, RoundTripsEveryCase) {
  const RemotePacket packets[] = {
      RemoteClientHello{2, "Ada", sessionID, support::Bytes(32, 7)},
      RemoteServerHello{2, "Mac", support::Bytes(32, 8), support::Bytes(32, 9)},
      RemoteClientProof{support::Bytes(32, 1)},
      RemoteSealed{0, support::Bytes{}},
  };
  for (const auto& packet : packets) EXPECT_EQ(decodeRemotePacket(encodeRemotePacket(packet)), packet);
  const RemotePayload payloads[] = {RemoteEnvelopePayload{support::Bytes{1}},
                                    RemoteStreamDataPayload{"s", support::Bytes(100, 3)}};
  for (const auto& payload : payloads) EXPECT_EQ(decodeRemotePayload(encodeRemotePayload(payload)), payload);
}

TEST(RemotePacket, HandShapedEncodingMatchesTheDerivedForm) {
  // Every length class of base64 (no, one and two padding characters), slashes included.
  std::vector<RemotePacket> packets;
  std::vector<RemotePayload> payloads;
  for (std::size_t n = 0; n < 70; ++n) {
    support::Bytes bytes(n);
    // Starting at FF brings slashes in early: one byte gives "/w==", three give "//z5". The
    // largest i is 68, which gives 51, so the value does not wrap.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xFF - i * 3);
    packets.push_back(RemoteSealed{n * 1000003, bytes});
    packets.push_back(RemoteClientProof{bytes});
    payloads.push_back(RemoteEnvelopePayload{bytes});
    payloads.push_back(RemoteStreamDataPayload{"a/b \"quoted\" \u00e9", bytes});
  }
  packets.push_back(RemoteClientHello{-7, "name/with \n", sessionID, support::Bytes(32, 0xFF)});
  packets.push_back(RemoteServerHello{2, "", support::Bytes{}, support::Bytes(33, 0xFC)});
  // Nearly every base64 character here is a slash, written as two characters: over 13,000 are
  // needed where encodeRemotePacket reserves 6,832, so the buffer must grow midway.
  packets.push_back(RemoteSealed{UINT64_MAX, support::Bytes(5000, 0xFF)});
  for (const auto& packet : packets) {
    EXPECT_EQ(encodeRemotePacket(packet), encodeRemotePacketDerived(packet));
    EXPECT_EQ(makeRemotePacketFrame(packet), makeRemoteFrame(encodeRemotePacketDerived(packet)));
  }
  for (const auto& payload : payloads) EXPECT_EQ(encodeRemotePayload(payload), encodeRemotePayloadDerived(payload));
}

// The direct reading turns all of these down, so the error comes from the codec. For 2^64 it stops
// before the last digit: 1844674407370955161 is above (UINT64_MAX - 6) / 10, which is
// 1844674407370955160, so the sequence cannot wrap to 0.
TEST(RemotePacket, DecodingRefusesWhatIsNotExactlyACase) {
  const struct {
    const char* name;
    const char* json;
  } cases[] = {
      {"kind outside the table", R"({"kind":"hello","proof":"AQID"})"},
      {"kind missing", R"({"proof":"AQID"})"},
      {"missing key", R"({"kind":"serverHello","version":2,"displayName":"Kivo","serverNonce":"AAEC"})"},
      {"wrong type",
       R"({"kind":"serverHello","version":"2","displayName":"Kivo","serverNonce":"AAEC","proof":"AQID"})"},
      {"null value", R"({"kind":"clientProof","proof":null})"},
      {"unpadded base64", R"({"kind":"clientProof","proof":"AQI"})"},
      {"base64 with white space", R"({"kind":"clientProof","proof":"AQ ID"})"},
      {"bad UUID",
       R"({"kind":"clientHello","version":2,"displayName":"A","sessionID":"E621E1F8C36C495A93FC0C247A3E6E5F","clientNonce":"AQID"})"},
      {"sequence -1", R"({"kind":"sealed","sequence":-1,"payload":"AQID"})"},
      {"sequence 2^64", R"({"kind":"sealed","sequence":18446744073709551616,"payload":"AQID"})"},
      {"sequence fractional", R"({"kind":"sealed","sequence":1.5,"payload":"AQID"})"},
      {"not an object", R"(["sealed"])"},
      {"not JSON", R"({"kind":)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW((void)decodeRemotePacket(c.json), support::json::DecodingError);
  }
  EXPECT_THROW((void)decodeRemotePayload(R"({"kind":"streamData","payload":"AQID"})"), support::json::DecodingError);
  EXPECT_THROW((void)decodeRemotePayload(R"({"kind":"sealed","payload":"AQID"})"), support::json::DecodingError);
}

// Uses the derived encoder, so that a mistake in the hand-shaped one cannot hide a difference in
// decoding.
std::string describe(const RemotePacket& packet) { return encodeRemotePacketDerived(packet); }
std::string describe(const RemotePayload& payload) { return encodeRemotePayloadDerived(payload); }

// The outcome of one decoding: the value's text, or the error's.
template <class T>
std::string outcome(T (*decode)(std::string_view), std::string_view json) {
  // Of the two decodeRemotePacket overloads, just the one taking a single view fits the pointer
  // type, which settles T. An exception of another type is not caught here and fails the test.
  try {
    return "value " + describe(decode(json));
  } catch (const support::json::DecodingError& e) {
    return std::string("error ") + e.what();
  }
}

TEST(RemotePacket, DirectReadingOfTheLinksOwnTextsMatchesTheCodec) {
  // The link's own texts, read without a JSON parse, and texts that differ from them by a byte
  // or a form the direct reading leaves to the codec: each decodes, or fails with the same error,
  // exactly as through the codec.
  std::vector<std::string> packets;
  std::vector<std::string> payloads;
  for (const std::size_t n : {0, 1, 2, 3, 47, 48, 49, 95, 96, 200, 1000}) {
    support::Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xFF - i * 7);
    packets.push_back(encodeRemotePacket(RemoteSealed{n * 1000003, bytes}));
    payloads.push_back(encodeRemotePayload(RemoteEnvelopePayload{bytes}));
    payloads.push_back(encodeRemotePayload(RemoteStreamDataPayload{"kivo.screen.stream.v1", bytes}));
    payloads.push_back(encodeRemotePayload(RemoteStreamDataPayload{"a/b \"q\" \u00e9", bytes}));
  }
  const auto variants = [](std::vector<std::string>& texts) {
    // The loop walks a copy because it appends to texts: that may move the storage, and the
    // altered texts would themselves be altered without end.
    const std::vector<std::string> originals = texts;
    for (const std::string& text : originals) {
      // At every third position seven characters are tried and the text is also cut off. The
      // 43-character sealed text with an empty box has 15 such positions, so it yields 120 altered
      // texts, and two more from the added spaces.
      for (std::size_t at = 0; at < text.size(); at += 3) {
        for (const char c : {'/', '\\', '"', '=', 'A', ' ', '}'}) {
          std::string changed = text;
          changed[at] = c;
          texts.push_back(changed);
        }
        texts.push_back(text.substr(0, at));
      }
      texts.push_back(text + " ");
      texts.push_back(" " + text);
    }
  };
  variants(packets);
  variants(payloads);
  // A lone 0 is read directly, while 007 goes to the codec for its leading zeros. A second payload
  // key leaves quotes inside what should be base64, so that text goes to the codec as well.
  for (const std::string extra :
       {R"({"kind":"sealed","sequence":007,"payload":"AQID"})", R"({"kind":"sealed","sequence":0,"payload":"AQID"})",
        R"({"kind":"sealed","sequence":18446744073709551616,"payload":"AQID"})",
        R"({"kind":"sealed","sequence":18446744073709551615,"payload":"AQ\u0049D"})",
        R"({"kind":"sealed","sequence":1,"payload":"AQID","payload":"AAAA"})",
        R"({"kind":"sealed","sequence":1,"payload":"AQID\/"})",
        R"({"kind":"sealed","sequence":1,"payload":"\/\/\/\/"})"}) {
    packets.push_back(extra);
  }
  // The escaped tab sends this name to the codec; the empty name after it is matched directly,
  // with a length of zero.
  payloads.push_back(R"({"kind":"streamData","streamName":"a\tb","payload":"AQID"})");
  payloads.push_back(R"({"kind":"streamData","streamName":"","payload":"AQID"})");
  payloads.push_back(R"({"kind":"envelope","payload":"\/\/8="})");
  for (const std::string& json : packets) {
    EXPECT_EQ(outcome(decodeRemotePacket, json), outcome(decodeRemotePacketWithCodec, json)) << json;
  }
  for (const std::string& json : payloads) {
    EXPECT_EQ(outcome(decodeRemotePayload, json), outcome(decodeRemotePayloadWithCodec, json)) << json;
  }
}

// The packet does not begin with "kind", and the envelope has a member after its payload, so both
// fall to the codec, which must pick the case whatever the key order.
TEST(RemotePacket, KeysOfOtherCasesAreIgnored) {
  const RemotePacket packet =
      decodeRemotePacket(R"({"sequence":5,"kind":"clientProof","payload":"AAEC","proof":"AQID"})");
  ASSERT_TRUE(std::holds_alternative<RemoteClientProof>(packet));
  // The parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(std::get<RemoteClientProof>(packet).proof, (support::Bytes{1, 2, 3}));
  const RemotePayload payload = decodeRemotePayload(R"({"kind":"envelope","payload":"AQID","streamName":"x"})");
  EXPECT_EQ(payload, RemotePayload(RemoteEnvelopePayload{support::Bytes{1, 2, 3}}));
}

}  // namespace
}  // namespace kivo
