/*
 * Tests that both chat outcomes normalise the session id when constructed but not when decoded,
 * and pins their JSON form and decoding errors. The same table of ids runs through both
 * constructors, so the two types cannot drift apart unnoticed.
 */
#include "KivoProtocol/wire/chat_outcomes.h"

#include <gtest/gtest.h>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Uuid;
using support::json::DecodingErrorKind;
using Status = KivoChatCancelResult::Status;

// Two different ids, so that swapping operationID and requestID would show in the expected JSON.
const Uuid kA = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid kB = *Uuid::parse("11111111-2222-4333-8444-555555555555");

TEST(ChatOutcomeInit, NormalisesTheSessionID) {
  struct Row {
    std::string given;
    std::string stored;
  };
  // Ids are trimmed and then cut to 128 characters. The last row proves that order: its leading
  // space goes first, leaving room for 127 letters and the accented one, whereas cutting first
  // would lose the accented letter. Whitespace alone becomes an empty id.
  const Row rows[] = {
      {" abc \n", "abc"},
      {std::string(200, 'x'), std::string(128, 'x')},
      {"\t\n", ""},
      // One character of two scalars counts once.
      {std::string(" ") + std::string(130, 'a').replace(127, 1, "e\xCC\x81"), std::string(127, 'a') + "e\xCC\x81"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KivoChatCancelResult(kA, row.given, kB, Status::stopped).sessionID, row.stored) << row.given;
    EXPECT_EQ(KivoChatSessionCreatedResult(kA, row.given).sessionID, row.stored) << row.given;
  }
}

TEST(ChatOutcomeCoding, WritesEveryFieldAndDecodesAsReceived) {
  const KivoChatCancelResult result(kA, "s-1", kB, Status::uncertain);
  EXPECT_EQ(encodeWire(result), R"({"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                                R"("requestID":"11111111-2222-4333-8444-555555555555","sessionID":"s-1",)"
                                R"("status":"uncertain"})");
  EXPECT_EQ(wireRoundTrip(result), result);
  // Covers every status, including cases added to the enum later.
  for (Status status : support::json::allCases<Status>()) {
    const KivoChatCancelResult each(kA, "s", kB, status);
    EXPECT_EQ(wireRoundTrip(each), each);
  }
  const std::string longID(200, 'y');
  // The id is 202 characters with its two spaces, and it must arrive whole; the constructor would
  // have trimmed it and cut it to 128.
  const auto decoded = decodeWire<KivoChatSessionCreatedResult>(
      R"({"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":" )" + longID + R"( "})");
  EXPECT_EQ(decoded.sessionID, " " + longID + " ");
  EXPECT_EQ(encodeWire(KivoChatSessionCreatedResult(kA, "s")),
            R"({"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":"s"})");
}

TEST(ChatOutcomeCoding, RefusesMissingAndMalformedValues) {
  // Both valid ids, shared by the rows whose fault lies in another field.
  const std::string ids =
      R"("operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","requestID":"11111111-2222-4333-8444-555555555555")";
  expectDecodingFailures<KivoChatCancelResult>({
      {"{" + ids + R"(,"sessionID":"s","status":"cancelled"})", DecodingErrorKind::dataCorrupted, "status"},
      {"{" + ids + R"(,"sessionID":"s","status":"Stopped"})", DecodingErrorKind::dataCorrupted, "status"},
      {"{" + ids + R"(,"sessionID":"s"})", DecodingErrorKind::keyNotFound, "status"},
      {"{" + ids + R"(,"status":"stopped"})", DecodingErrorKind::keyNotFound, "sessionID"},
      {R"({"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":"s","status":"stopped"})",
       DecodingErrorKind::keyNotFound, "requestID"},
  });
  expectDecodingFailures<KivoChatSessionCreatedResult>({
      {R"({"sessionID":"s"})", DecodingErrorKind::keyNotFound, "operationID"},
      {R"({"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":7})", DecodingErrorKind::typeMismatch,
       "sessionID"},
  });
}

}  // namespace
}  // namespace kivo
