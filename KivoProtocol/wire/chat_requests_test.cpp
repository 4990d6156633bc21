/*
 * Pins down the chat requests' raw spellings, session id normalisation, JSON form, equality and
 * the rule for stopping a reply. The tests share fixed ids, so a row can differ from a matching
 * case in a single value. Where a session id must stay unnormalised, it comes from decoding or
 * from assigning the field, because the constructors would clean it.
 */
#include "KivoProtocol/wire/chat_requests.h"

#include <gtest/gtest.h>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Uuid;
using support::json::DecodingErrorKind;

// Parsed during static initialisation and dereferenced without a check, so these literals have to
// be well-formed ids.
const Uuid kOperation = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid kRequest = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kOther = *Uuid::parse("99999999-2222-4333-8444-555555555555");

// Appends whole pieces, so a multi-byte character is not split; 130 emoji give 520 bytes but 130
// characters.
std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(ChatEnumerations, RawValuesMatchExactly) {
  // Compares the full list in declaration order, so adding, removing or reordering an action shows
  // up here.
  EXPECT_EQ(support::json::allCases<QuickAction>(),
            (std::array{QuickAction::park, QuickAction::quiet, QuickAction::muteToggle, QuickAction::clipboard}));
  EXPECT_EQ(support::json::rawValue(QuickAction::muteToggle), "muteToggle");
  // Raw values match by exact letter case: the direct lookup answers nothing for "Park", and
  // decoding it reports corrupted data.
  EXPECT_EQ(support::json::fromRawValue<QuickAction>("Park"), std::nullopt);
  EXPECT_EQ(decodeWire<KivoChatDeliveryMode>(R"("steer")"), KivoChatDeliveryMode::steer);
  EXPECT_TRUE(failsToDecodeWith<QuickAction>(R"("Park")", DecodingErrorKind::dataCorrupted, ""));
  EXPECT_TRUE(failsToDecodeWith<KivoChatDeliveryMode>(R"("Steer")", DecodingErrorKind::dataCorrupted, ""));
}

TEST(KivoChatCancelRequestInit, NormalisesTheSessionID) {
  struct Row {
    std::string given;
    std::string stored;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, four bytes
  // The emoji rows tell a character limit from a byte limit: 128 of them take 512 bytes and must
  // survive whole, whereas a limit of 128 bytes would leave 32. A text made only of white space,
  // the wide U+3000 space included, ends up empty.
  const Row rows[] = {
      {"  session-1 \n", "session-1"},
      {"\u3000\t\r\n", ""},
      {std::string(200, 'a'), std::string(128, 'a')},
      {repeated(emoji, 128), repeated(emoji, 128)},
      {repeated(emoji, 130), repeated(emoji, 128)},
      // A letter with a combining mark is one character.
      {repeated("e\xCC\x81", 129), repeated("e\xCC\x81", 128)},
  };
  for (const Row& row : rows) {
    // Each row goes through both constructors, because authorization compares their results and
    // would refuse a genuine owner if they normalised differently.
    EXPECT_EQ(KivoChatCancelRequest(kOperation, row.given, kRequest).sessionID, row.stored) << row.given;
    EXPECT_EQ(KivoChatCancelOwner(row.given, kRequest, "peer").sessionID, row.stored) << row.given;
  }
}

TEST(KivoChatCancelRequestCoding, RoundTripsAndDecodesValuesAsReceived) {
  const KivoChatCancelRequest request(kOperation, "s-1", kRequest);
  // The encoder writes keys in alphabetical order, so requestID precedes sessionID although the
  // struct declares them the other way round.
  EXPECT_EQ(encodeWire(request), R"({"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                                 R"("requestID":"11111111-2222-4333-8444-555555555555","sessionID":"s-1"})");
  EXPECT_EQ(wireRoundTrip(request), request);

  const std::string padded = "  " + std::string(200, 'x') + "\n";
  // The \n sits in a raw literal, so it reaches the decoder as a JSON escape and becomes the line
  // break that ends the expected text. The lower-case id still equals the upper-case constant, and
  // the unknown key is ignored.
  const auto decoded = decodeWire<KivoChatCancelRequest>(
      R"({"operationID":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","sessionID":")" + std::string("  ") +
      std::string(200, 'x') + R"(\n","requestID":"11111111-2222-4333-8444-555555555555","extra":1})");
  EXPECT_EQ(decoded.sessionID, padded);
  EXPECT_EQ(decoded.operationID, kOperation);

  // Four kinds of bad input stay distinct: a missing key, a null, a string that is no id, and a
  // number where text belongs. Each failure also names the field at fault.
  expectDecodingFailures<KivoChatCancelRequest>({
      {R"({"sessionID":"s","requestID":"11111111-2222-4333-8444-555555555555"})", DecodingErrorKind::keyNotFound,
       "operationID"},
      {R"({"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":null,)"
       R"("requestID":"11111111-2222-4333-8444-555555555555"})",
       DecodingErrorKind::valueNotFound, "sessionID"},
      {R"({"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":"s","requestID":"not-a-uuid"})",
       DecodingErrorKind::dataCorrupted, "requestID"},
      {R"({"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":7,)"
       R"("requestID":"11111111-2222-4333-8444-555555555555"})",
       DecodingErrorKind::typeMismatch, "sessionID"},
  });
}

// The accented letter is one code point in the first text and a letter plus a combining mark in
// the second, so the bytes differ while the requests are equal. Letter case and the ids still
// count.
TEST(KivoChatCancelRequestEquality, CanonicallyEquivalentTextsAreEqual) {
  const KivoChatCancelRequest composed(kOperation, "caf\xC3\xA9", kRequest);
  const KivoChatCancelRequest decomposed(kOperation, "cafe\xCC\x81", kRequest);
  EXPECT_EQ(composed, decomposed);
  EXPECT_NE(composed, KivoChatCancelRequest(kOperation, "Caf\xC3\xA9", kRequest));
  EXPECT_NE(composed, KivoChatCancelRequest(kOther, "caf\xC3\xA9", kRequest));
}

// Each refusing row changes one input of the matching first row, so its false answer can be traced
// to that input.
TEST(KivoChatCancelAuthorizationRule, AnswersEachStepInOrder) {
  const KivoChatCancelOwner owner(" chat-7 ", kRequest, "peer-A");
  const KivoChatCancelRequest request(kOperation, "chat-7", kRequest);
  struct Row {
    const char* name;
    KivoChatCancelRequest request;
    Uuid envelope;
    std::optional<std::string> sender;
    KivoChatCancelOwner owner;
    bool expected;
  };
  KivoChatCancelRequest padded = request;
  // Assigning the field bypasses the constructor's trimming; the owner's id was trimmed to
  // "chat-7", so this one no longer matches.
  padded.sessionID = " chat-7 ";  // as decoded, not normalised
  KivoChatCancelRequest otherRequest = request;
  otherRequest.requestID = kOther;
  KivoChatCancelOwner emptyOwnerPeer = owner;
  emptyOwnerPeer.authenticatedPeerID = "";
  // Session and peer are composed here and decomposed in the request and sender, so the last row
  // passes only if both comparisons are canonical.
  KivoChatCancelOwner decomposedOwner(" caf\xC3\xA9 ", kRequest, "pe\xC3\xA9r");
  const KivoChatCancelRequest decomposedRequest(kOperation, "cafe\xCC\x81", kRequest);
  const Row rows[] = {
      {"all match", request, kOperation, "peer-A", owner, true},
      {"no sender peer", request, kOperation, std::nullopt, owner, false},
      {"empty sender peer", request, kOperation, "", owner, false},
      {"owner without peer", request, kOperation, "peer-A", emptyOwnerPeer, false},
      {"envelope differs", request, kOther, "peer-A", owner, false},
      {"session as received", padded, kOperation, "peer-A", owner, false},
      {"other chat request", otherRequest, kOperation, "peer-A", owner, false},
      {"peer letter case", request, kOperation, "Peer-A", owner, false},
      {"peer trailing space", request, kOperation, "peer-A ", owner, false},
      {"canonically equivalent texts", decomposedRequest, kOperation, "pee\xCC\x81r", decomposedOwner, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KivoChatCancelAuthorization::authorizes(row.request, row.envelope, row.sender, row.owner), row.expected)
        << row.name;
  }
}

}  // namespace
}  // namespace kivo
