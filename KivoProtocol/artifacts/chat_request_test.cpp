/*
 * Tests that limits count characters rather than bytes, that they act in the constructor and not
 * in decoding, and that bad JSON is refused with the right kind and path. Requests go through the
 * plain JSON codec and the wire helpers, and single fields are then replaced or removed to reach
 * values the constructor wouldn't produce.
 */
#include "KivoProtocol/artifacts/chat_request.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/text/graphemes.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;
using Status = KivoAutonomyChatRequest::Status;

// A family emoji of five code points, one character.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";

// Fills each optional except error, so round trips cover present and absent fields together.
KivoAutonomyChatRequest request(std::string requestID) {
  return KivoAutonomyChatRequest(std::move(requestID), "mac", Status::completed, "Hi", "Hi there", "entry-1", "local",
                                 std::nullopt, Date::fromTimeIntervalSinceReferenceDate(700'000'000));
}

TEST(KivoAutonomyChatRequest, ConstructorCutsEachTextToItsBoundInCharacters) {
  EXPECT_EQ(request(std::string(200, 'a')).requestID, std::string(128, 'a'));
  EXPECT_EQ(request(std::string(128, 'a')).requestID, std::string(128, 'a'));
  std::string longText;
  // One character over the limit, at 18 bytes each, so a cut that counted bytes would fail the two
  // size checks below.
  for (int i = 0; i < 64'001; ++i) longText += kFamily;
  // The preview is exactly at its limit and must come back unchanged, while the other bounded
  // optionals are over theirs.
  const KivoAutonomyChatRequest cut("q", std::string(5000, 's'), Status::streaming, std::string(16'000, 'p'), longText,
                                    std::string(129, 'e'), std::string(119, 'x') + kFamily + "tail",
                                    std::string(1500, 'r'), Date());
  EXPECT_EQ(support::text::characterCount(*cut.replyText), 64'000u);
  EXPECT_EQ(cut.replyText->size(), 64'000 * kFamily.size());
  EXPECT_EQ(cut.replyPreview, std::string(16'000, 'p'));
  EXPECT_EQ(cut.replyEntryID, std::string(128, 'e'));
  EXPECT_EQ(cut.replyProvider, std::string(119, 'x') + kFamily);  // the emoji at place 120 stays whole
  EXPECT_EQ(cut.error, std::string(1000, 'r'));
  EXPECT_EQ(cut.sourceSurface.size(), 5000u);
  const KivoAutonomyChatRequest within("q", "s", Status::failed, {}, {}, {}, {}, std::string(300, 'r'), Date());
  // Under the limit of 1000, so nothing is cut.
  EXPECT_EQ(within.error->size(), 300u);
  EXPECT_FALSE(within.replyText.has_value());
  EXPECT_EQ(within.id(), "q");
}

TEST(KivoAutonomyChatRequest, RoundTripsAndDecodingKeepsLength) {
  const KivoAutonomyChatRequest sparse("q", "cli", Status::accepted, {}, {}, {}, {}, {}, Date());
  for (const KivoAutonomyChatRequest& r : {request("q1"), sparse}) {
    EXPECT_EQ(support::json::decode<KivoAutonomyChatRequest>(support::json::encode(r)), r);
    EXPECT_EQ(decodeWire<KivoAutonomyChatRequest>(encodeWire(r)), r);
  }
  // Absent optionals are omitted, and the default date is written as the number 0.
  EXPECT_EQ(support::json::encode(sparse),
            R"({"requestID":"q","sourceSurface":"cli","status":"accepted","updatedAt":0})");
  Value json = toValue(sparse);
  // Editing the JSON bypasses the constructor, so 200 and 1500 characters survive decoding
  // although the limits are 128 and 1000.
  json = replacing(json, {"requestID"}, Value(std::string(200, 'a')));
  json = replacing(json, {"error"}, Value(std::string(1500, 'r')));
  const auto decoded = fromValue<KivoAutonomyChatRequest>(json);
  EXPECT_EQ(decoded.requestID.size(), 200u);
  EXPECT_EQ(decoded.error->size(), 1500u);
  // Null is accepted for an optional field and reads as absent.
  EXPECT_FALSE(fromValue<KivoAutonomyChatRequest>(replacing(json, {"error"}, Value())).error.has_value());
}

TEST(KivoAutonomyChatRequest, RefusalsCarryKindAndPath) {
  const Value json = toValue(request("q"));
  EXPECT_EQ(fromValue<KivoAutonomyChatRequest>(replacing(json, {"status"}, Value("streaming"))).status,
            Status::streaming);
  // Status names are case-sensitive.
  EXPECT_TRUE(failsToDecode<KivoAutonomyChatRequest>(replacing(json, {"status"}, Value("Streaming")),
                                                     DecodingErrorKind::dataCorrupted, "status"));
  EXPECT_TRUE(failsToDecode<KivoAutonomyChatRequest>(without(json, {"sourceSurface"}), DecodingErrorKind::keyNotFound,
                                                     "sourceSurface"));
  // A required field set to null is valueNotFound, whereas a missing one, as above, is
  // keyNotFound.
  EXPECT_TRUE(failsToDecode<KivoAutonomyChatRequest>(replacing(json, {"updatedAt"}, Value()),
                                                     DecodingErrorKind::valueNotFound, "updatedAt"));
  EXPECT_TRUE(failsToDecode<KivoAutonomyChatRequest>(replacing(json, {"replyText"}, Value(1)),
                                                     DecodingErrorKind::typeMismatch, "replyText"));
}

}  // namespace
}  // namespace kivo
