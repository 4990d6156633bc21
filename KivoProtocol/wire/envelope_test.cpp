/*
 * Pins the JSON form of the message envelope: the exact bytes written, what a reader tolerates and
 * how it fails. Most tests start from one fixed envelope, encode it, edit the text and decode it
 * again, so the fragments they search for must match the compact, key-sorted output. Failures are
 * checked by error kind and by the dotted path to the offending key.
 */
#include "KivoProtocol/wire/envelope.h"

#include <gtest/gtest.h>

#include "Support/json/value.h"

namespace kivo {
namespace {

using support::Date;
using support::Uuid;
using support::json::DecodingError;
using support::json::DecodingErrorKind;
using support::json::Value;

// The payload has a kind of its own, so the tests also show that it stays apart from the
// envelope's kind.
struct ErrorEvent {
  std::string kind;
  std::string message;
  friend bool operator==(const ErrorEvent&, const ErrorEvent&) = default;
};
BOOST_DESCRIBE_STRUCT(ErrorEvent, (), (kind, message))

const Uuid kId = *Uuid::parse("0A1B2C3D-4E5F-4a6b-8c7d-9e0f1a2b3c4d");
const Uuid kCorrelation = *Uuid::parse("11111111-2222-3333-4444-555555555555");
// 2025-01-02T03:04:05Z
const Date kWholeSecond = Date::fromTimeIntervalSince1970(1735787045);

// The slash in the message exercises the escaping that the wire settings ask for.
Envelope<ErrorEvent> errorEnvelope() {
  return {kId,
          kCorrelation,
          kWholeSecond,
          ProtocolVersion::current,
          EnvelopeKind::event,
          ErrorEvent{"error", "no/such thing"}};
}

// Keys are sorted inside the payload and the version too, and the id comes out in upper case
// although kId was parsed from mixed case.
TEST(WireEnvelope, WritesTheByteExactWireForm) {
  EXPECT_EQ(encodeWire(errorEnvelope()),
            R"({"correlationId":"11111111-2222-3333-4444-555555555555",)"
            R"("id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","kind":"event",)"
            R"("payload":{"kind":"error","message":"no\/such thing"},"ts":"2025-01-02T03:04:05Z",)"
            R"("version":{"major":1,"minor":3,"patch":0}})");
}

TEST(WireEnvelope, AbsentCorrelationIsLeftOutAndNullReadsAsAbsent) {
  auto envelope = errorEnvelope();
  envelope.correlationId.reset();
  const std::string json = encodeWire(envelope);
  EXPECT_EQ(json.find("correlationId"), std::string::npos);
  std::string withNull = json;
  // Position 1 is just after the opening brace, and the trailing comma joins the new members to
  // the old ones. The unknown key "extra" must be skipped, array and all.
  withNull.insert(1, R"("correlationId":null,"extra":[1,2],)");
  EXPECT_EQ(decodeWire<Envelope<ErrorEvent>>(withNull), envelope);
}

TEST(WireEnvelope, WholeSecondTimesRoundTripAndFractionsAreCut) {
  auto envelope = errorEnvelope();
  EXPECT_EQ(decodeWire<Envelope<ErrorEvent>>(encodeWire(envelope)), envelope);
  // 0.9 s past 03:04:05 is still written as 03:04:05Z, so the envelope read back differs in its
  // time alone.
  envelope.ts = kWholeSecond.addingTimeInterval(0.9);
  const auto back = decodeWire<Envelope<ErrorEvent>>(encodeWire(envelope));
  EXPECT_NE(back, envelope);
  EXPECT_EQ(back.ts, kWholeSecond);
}

TEST(WireEnvelope, AnyVersionIsAcceptedButEveryNumberIsRequired) {
  const std::string base = encodeWire(errorEnvelope());
  std::string nine = base;
  // 31 is the length of the version object being replaced.
  nine.replace(nine.find(R"({"major":1,"minor":3,"patch":0})"), 31, R"({"major":9,"minor":0,"patch":0})");
  EXPECT_EQ(decodeWire<Envelope<ErrorEvent>>(nine).version, (ProtocolVersion{9, 0, 0}));

  // One edit of a good message: "from" is replaced by "to", and decoding must then fail with this
  // kind at this path.
  struct Case {
    std::string from, to;
    DecodingErrorKind kind;
    const char* path;
  };
  const Case cases[] = {
      {R"(,"patch":0)", "", DecodingErrorKind::keyNotFound, "version.patch"},
      {R"("kind":"event")", R"("kind":"command")", DecodingErrorKind::dataCorrupted, "kind"},
      {R"("ts":"2025-01-02T03:04:05Z")", R"("ts":757479845)", DecodingErrorKind::typeMismatch, "ts"},
      {R"("ts":"2025-01-02T03:04:05Z")", R"("ts":"2025-01-02 03:04:05Z")", DecodingErrorKind::dataCorrupted, "ts"},
      {R"("id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)", "", DecodingErrorKind::keyNotFound, "id"},
      {R"("message":"no\/such thing")", R"("message":1)", DecodingErrorKind::typeMismatch, "payload.message"},
  };
  for (const Case& c : cases) {
    std::string json = base;
    const auto at = json.find(c.from);
    // A fragment that is not in the encoded text would make replace throw std::out_of_range, so
    // the test stops here and names the fragment.
    ASSERT_NE(at, std::string::npos) << c.from;
    json.replace(at, c.from.size(), c.to);
    try {
      decodeWire<Envelope<ErrorEvent>>(json);
      // Reached only when decoding succeeds; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << json;
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(e.codingPath(), c.path) << e.what();
    }
  }
}

TEST(WireEnvelope, OffsetTimesAndLowerCaseIdsAreRead) {
  std::string json = encodeWire(errorEnvelope());
  // 05:04:05 at +02:00 is the same instant as 03:04:05Z. The lengths 20 and 36 cover the whole
  // time and the whole id.
  json.replace(json.find("2025-01-02T03:04:05Z"), 20, "2025-01-02T05:04:05+02:00");
  json.replace(json.find("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"), 36, "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  EXPECT_EQ(decodeWire<Envelope<ErrorEvent>>(json), errorEnvelope());
}

TEST(WireEnvelope, OpaquePayloadSurvivesUnchanged) {
  const std::string json = R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","kind":"state",)"
                           R"("payload":{"a":[1,2.5,"x\/y",null,{"b":true}],"z":-7},"ts":"2025-01-02T03:04:05Z",)"
                           R"("version":{"major":1,"minor":3,"patch":0}})";
  // The input is already compact, sorted and escaped, so encoding it again must give the same
  // text, with no correlationId added.
  const auto envelope = decodeWire<Envelope<Value>>(json);
  EXPECT_EQ(envelope.kind, EnvelopeKind::state);
  EXPECT_EQ(encodeWire(envelope), json);
}

TEST(ProtocolVersionTest, CurrentIsOneThreeZero) {
  EXPECT_EQ(ProtocolVersion::current.stringValue(), "1.3.0");
  EXPECT_EQ(std::hash<ProtocolVersion>{}(ProtocolVersion{1, 3, 0}),
            std::hash<ProtocolVersion>{}(ProtocolVersion::current));
  EXPECT_EQ(support::json::rawValue(EnvelopeKind::state), "state");
}

}  // namespace
}  // namespace kivo
