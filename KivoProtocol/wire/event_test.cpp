/*
 * Checks the JSON form of Event in both directions, and its equality. Decoding runs through two
 * tables: texts with the event each must yield, and texts with the error kind and key path each
 * must raise. Encoding starts from events built in code, compares the top-level keys written, then
 * decodes the result and expects the same event back. The tests share two constant ids and no
 * other state, so they can run in any order.
 */
#include "KivoProtocol/wire/event.h"

#include <gtest/gtest.h>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Uuid;
using support::json::DecodingErrorKind;

const Uuid kA = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
// Same id as the intentId text in the JSON literals below, so a decoded ack must equal Ack{kB}.
const Uuid kB = *Uuid::parse("11111111-2222-4333-8444-555555555555");

TEST(EventDecoding, KindDecidesAndTypeStandsInWhenKindIsMissingOrNull) {
  struct Case {
    std::string json;
    Event expected;
  };
  // A non-null kind wins outright: the error row ignores its type and intentId. The malformed
  // intentId "x" in a chatReply row does no harm, because that key belongs to another kind and is
  // not read. A null optional reads as absent.
  const Case cases[] = {
      {R"({"type":"ack","intentId":"11111111-2222-4333-8444-555555555555"})", {Event::Ack{kB}}},
      {R"({"kind":null,"type":"ack","intentId":"11111111-2222-4333-8444-555555555555"})", {Event::Ack{kB}}},
      {R"({"kind":"error","type":"ack","message":"m","intentId":"11111111-2222-4333-8444-555555555555"})",
       {Event::Error{"m"}}},
      {R"({"kind":"chatReply","text":"t","intentId":"x"})", {Event::ChatReply{"t", std::nullopt}}},
      {R"({"kind":"chatReply","text":"t","reasoning":null})", {Event::ChatReply{"t", std::nullopt}}},
      {R"({"kind":"chatReplyDelta","reasoning":null})", {Event::ChatReplyDelta{}}},
      {R"({"kind":"chatReplyDelta","reasoning":"r"})", {Event::ChatReplyDelta{"r", std::nullopt}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeWire<Event>(c.json), c.expected) << c.json;
  }
}

TEST(EventDecoding, FailsWithTheKindAndPathOfTheFault) {
  const std::string ack = R"("intentId":"11111111-2222-4333-8444-555555555555")";
  // Stops right after the status key, so each row supplies the value and closes both the inner and
  // the outer object.
  const std::string cancel =
      R"("chatCancelResult":{"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":"s",)"
      R"("requestID":"11111111-2222-4333-8444-555555555555","status":)";
  // A kind that is unknown, wrongly cased or not text fails at kind, even with a usable type
  // beside it. With kind missing or null, the fault is reported at type instead. Faults inside a
  // payload give a dotted path, and a null required value is valueNotFound where a missing one is
  // keyNotFound.
  expectDecodingFailures<Event>({
      {"{" + ack + "}", DecodingErrorKind::keyNotFound, "type"},
      {R"({"kind":null,)" + ack + "}", DecodingErrorKind::keyNotFound, "type"},
      {R"({"kind":"nope","type":"ack",)" + ack + "}", DecodingErrorKind::dataCorrupted, "kind"},
      {R"({"kind":"Ack",)" + ack + "}", DecodingErrorKind::dataCorrupted, "kind"},
      {R"({"kind":null,"type":"nope"})", DecodingErrorKind::dataCorrupted, "type"},
      {R"({"kind":3,"type":"ack",)" + ack + "}", DecodingErrorKind::typeMismatch, "kind"},
      {R"({"kind":"error","type":"ack",)" + ack + "}", DecodingErrorKind::keyNotFound, "message"},
      {R"({"kind":"chatReply","reasoning":"r"})", DecodingErrorKind::keyNotFound, "text"},
      {R"({"kind":"ack","intentId":"x"})", DecodingErrorKind::dataCorrupted, "intentId"},
      {R"({"kind":"ack"})", DecodingErrorKind::keyNotFound, "intentId"},
      {R"({"kind":"chatCancelResult",)" + cancel + R"("cancelled"}})", DecodingErrorKind::dataCorrupted,
       "chatCancelResult.status"},
      {R"({"kind":"chatCancelResult",)" + cancel + R"(null}})", DecodingErrorKind::valueNotFound,
       "chatCancelResult.status"},
      {R"({"kind":"hostCapabilities","capabilities":{"remoteAccessMode":"off"}})", DecodingErrorKind::keyNotFound,
       "capabilities.terminalSupported"},
      {R"({"kind":"kivoDesktop","capabilities":{}})", DecodingErrorKind::keyNotFound, "desktop"},
  });
}

TEST(EventEncoding, WritesEachPayloadUnderItsKey) {
  KivoDesktopUpdate desktop;
  desktop.detail = "idle";
  KivoHostCapabilities capabilities;
  capabilities.remoteAccessMode = "off";
  struct Case {
    Event event;
    std::vector<std::string> keys;
  };
  // Expected keys stand in alphabetical order, so kind is not always first. Absent optionals leave
  // no key: an empty ChatReplyDelta writes kind alone.
  const Case cases[] = {
      {{Event::Error{"m"}}, {"kind", "message"}},
      {{Event::ChatReplyDelta{}}, {"kind"}},
      {{Event::ChatReply{"t", std::nullopt}}, {"kind", "text"}},
      {{Event::Ack{kA}}, {"intentId", "kind"}},
      {{Event::KivoDesktop{desktop}}, {"desktop", "kind"}},
      {{Event::HostCapabilities{capabilities}}, {"capabilities", "kind"}},
      {{Event::VoicePlaybackUpdate{}}, {"kind", "voicePlayback"}},
      {{Event::TerminalUpdate{}}, {"kind", "terminal"}},
      {{Event::ChatCancelResult{}}, {"chatCancelResult", "kind"}},
      {{Event::ChatSessionCreated{}}, {"chatSessionCreated", "kind"}},
      {{Event::ChatContinuityResult{}}, {"chatContinuityResult", "kind"}},
      {{Event::PlatformUpdate{}}, {"kind", "platform"}},
      {{Event::StateUpdate{}}, {"kind", "state"}},
      {{Event::PlatformCommandUpdate{}}, {"kind", "platformCommand"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wireKeys(c.event), c.keys) << c.event.kind();
    EXPECT_EQ(wireRoundTrip(c.event), c.event) << c.event.kind();
  }
}

TEST(EventEquality, ComparesTheCaseThenItsValues) {
  // Composed U+00E9 against "e" plus combining U+0301: different bytes, canonically equal text.
  EXPECT_EQ(Event{Event::Error{"caf\xC3\xA9"}}, Event{Event::Error{"cafe\xCC\x81"}});
  // Absent is not the same as empty text. The extra parentheses keep the commas inside the braces
  // from splitting the macro's arguments.
  EXPECT_NE((Event{Event::ChatReply{"t", std::nullopt}}), (Event{Event::ChatReply{"t", ""}}));
  EXPECT_NE((Event{Event::ChatReplyDelta{std::nullopt, "t"}}), (Event{Event::ChatReplyDelta{"t", std::nullopt}}));
  EXPECT_NE(Event{Event::Ack{kA}}, Event{Event::Ack{kB}});
}

}  // namespace
}  // namespace kivo
