/*
 * Tests the envelope check and the JSON form of the command types. One builder returns an envelope
 * that passes at a fixed time, and each case spoils or varies a part of it, so a rejection can be
 * traced to that edit. A table covers the rejection reasons with values on both sides of each
 * limit, and a separate test feeds in times that are not numbers. The remaining tests pin exact
 * JSON text, the handling of missing or empty members, and the error kind and path for bad input.
 */
#include "KivoProtocol/state/platform_command.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using Rejection = KivoPlatformCommandEnvelopeRejection;
using support::json::Value;

// 2025-05-01T10:00:00Z
const support::Date kNow = *support::parseISO8601("2025-05-01T10:00:00Z");

// Valid at kNow for the command "status". The expiry and the expected state time stay empty, so
// those checks are skipped unless a case sets them.
KivoPlatformCommandActionEnvelope envelope() {
  KivoPlatformCommandActionEnvelope e;
  e.schemaVersion = 1;
  e.id = "env-1";
  e.sourceSurface = "kivo_hub";
  e.userVisibleLabel = "Show status";
  e.canonicalActionID = "status";
  e.targetKind = "command";
  e.targetID = "status";
  e.scope = "mac";
  e.riskTier = "low";
  e.approvalPolicy = "ask_every_step";
  // Must equal the default command of the table, or the unedited envelope would already be a
  // target mismatch.
  e.inputPayload = {{"command", "status"}};
  // The same instant as kNow, which gives an age of zero and leaves the whole range on both sides
  // to the cases.
  e.createdAt = "2025-05-01T10:00:00Z";
  e.correlationID = "c";
  e.receiptID = "r";
  e.expectedVerifierStrategy = "none";
  e.restrictedModeBehavior = "block";
  e.nextSafeStep = "none";
  return e;
}

TEST(CommandEnvelopePolicy, Validate) {
  struct Case {
    const char* name;
    // A plain function pointer suffices because the edits capture nothing; a capturing lambda
    // would not convert. The auto& of each lambda is deduced from this parameter type.
    void (*edit)(KivoPlatformCommandActionEnvelope&);
    // Initialization is positional, so a case expecting a rejection has to spell out the command
    // and the state before it, while a passing case can stop early.
    std::string command = "status";
    std::optional<support::Date> currentState = std::nullopt;
    std::optional<Rejection> rejection = std::nullopt;  // none: allowed
  };
  // This is 09:59:50Z, the time around which the expected-state cases are written.
  const support::Date state = kNow.addingTimeInterval(-10);
  // Each limit is tried at its edge and just past it: 30 s ahead passes and 30.5 s fails. The
  // "offset" case is 10:00:10Z in UTC, so 10 s ahead and allowed. Signed 64-bit nanoseconds span
  // about 292 years either way; 1700 and 2400 lie some 325 and 375 years from kNow, so there the
  // order of the two instants decides.
  const Case cases[] = {
      {"plain", [](auto&) {}},
      {"blank id", [](auto& e) { e.id = " \n\t"; }, "status", {}, Rejection::invalidID},
      {"blank id before a bad time",
       [](auto& e) {
         // Both the id and the time are bad, and the expected invalidID pins that the id is
         // checked first.
         e.id = "  ";
         e.createdAt = "nope";
       },
       "status",
       {},
       Rejection::invalidID},
      {"fraction", [](auto& e) { e.createdAt = "2025-05-01T10:00:00.250Z"; }},
      {"offset", [](auto& e) { e.createdAt = "2025-05-01T12:00:10+02:00"; }},
      {"space for T", [](auto& e) { e.createdAt = "2025-05-01 10:00:00Z"; }, "status", {}, Rejection::invalidTimestamp},
      {"no zone", [](auto& e) { e.createdAt = "2025-05-01T10:00:00"; }, "status", {}, Rejection::invalidTimestamp},
      {"30 s ahead", [](auto& e) { e.createdAt = "2025-05-01T10:00:30Z"; }},
      {"30.5 s ahead", [](auto& e) { e.createdAt = "2025-05-01T10:00:30.5Z"; }, "status", {}, Rejection::futureDated},
      {"300 s old", [](auto& e) { e.createdAt = "2025-05-01T09:55:00Z"; }},
      {"300.5 s old", [](auto& e) { e.createdAt = "2025-05-01T09:54:59.5Z"; }, "status", {}, Rejection::expired},
      {"centuries old", [](auto& e) { e.createdAt = "1700-01-01T00:00:00Z"; }, "status", {}, Rejection::expired},
      {"centuries ahead", [](auto& e) { e.createdAt = "2400-01-01T00:00:00Z"; }, "status", {}, Rejection::futureDated},
      {"expires now", [](auto& e) { e.expiresAt = "2025-05-01T10:00:00Z"; }, "status", {}, Rejection::expired},
      {"expires later", [](auto& e) { e.expiresAt = "2025-05-01T10:00:00.001Z"; }},
      {"expiry unreadable", [](auto& e) { e.expiresAt = "soon"; }, "status", {}, Rejection::invalidTimestamp},
      {"payload trimmed", [](auto& e) { e.inputPayload["command"] = " status "; }, " status\n"},
      {"payload other",
       [](auto& e) { e.inputPayload["command"] = "status --json"; },
       "status",
       {},
       Rejection::targetMismatch},
      {"payload case", [](auto& e) { e.inputPayload["command"] = "Status"; }, "status", {}, Rejection::targetMismatch},
      {"payload canonically equal", [](auto& e) { e.inputPayload["command"] = "caf\xC3\xA9"; }, "cafe\xCC\x81"},
      {"no payload command",
       [](auto& e) {
         // Replaces the whole map, so there is no "command" entry left and the unrelated command
         // text goes uncompared.
         e.inputPayload = {{"other", "x"}};
       },
       "anything"},
      {"state unreadable", [](auto& e) { e.expectedStateUpdatedAt = "then"; }, "status", state, Rejection::staleState},
      {"state without current",
       [](auto& e) { e.expectedStateUpdatedAt = "2025-05-01T09:59:50Z"; },
       "status",
       {},
       Rejection::staleState},
      {"state matches", [](auto& e) { e.expectedStateUpdatedAt = "2025-05-01T09:59:50Z"; }, "status", state},
      {"state a millisecond off", [](auto& e) { e.expectedStateUpdatedAt = "2025-05-01T09:59:50.001Z"; }, "status",
       state},
      {"state a millisecond before", [](auto& e) { e.expectedStateUpdatedAt = "2025-05-01T09:59:49.999Z"; }, "status",
       state},
      {"state past a millisecond", [](auto& e) { e.expectedStateUpdatedAt = "2025-05-01T09:59:50.0011Z"; }, "status",
       state, Rejection::staleState},
      {"state without current but not expected", [](auto&) {}, "status", {}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no edit carries over into the next.
    auto e = envelope();
    c.edit(e);
    const auto result = KivoPlatformCommandEnvelopePolicy::validate(e, c.command, kNow, c.currentState);
    // An empty rejection in the table stands for an allowed envelope.
    const auto expected = c.rejection ? KivoPlatformCommandEnvelopeValidation::rejected(*c.rejection)
                                      : KivoPlatformCommandEnvelopeValidation::allowed();
    EXPECT_EQ(result, expected) << c.name;
  }
}

TEST(CommandEnvelopePolicy, NonFiniteTimesFailClosed) {
  // A NaN compares false with everything, so plain comparisons against the limits would let this
  // through; the failed conversion to an instant is what stops it.
  EXPECT_EQ(KivoPlatformCommandEnvelopePolicy::validate(
                envelope(), "status", support::Date::fromTimeIntervalSinceReferenceDate(NAN), std::nullopt),
            KivoPlatformCommandEnvelopeValidation::rejected(Rejection::invalidTimestamp));
  auto e = envelope();
  // The envelope's own times are good, so the check gets as far as the state comparison. There a
  // NaN current time gives staleState, unlike the NaN now above.
  e.expectedStateUpdatedAt = "2025-05-01T10:00:00Z";
  EXPECT_EQ(KivoPlatformCommandEnvelopePolicy::validate(e, "status", kNow,
                                                        support::Date::fromTimeIntervalSinceReferenceDate(NAN)),
            KivoPlatformCommandEnvelopeValidation::rejected(Rejection::staleState));
}

TEST(PlatformCommandRequest, WireForm) {
  const KivoPlatformCommandRequest bare{"status"};
  // The empty optionals leave no key behind, not even a null.
  EXPECT_EQ(support::json::encode(bare), R"({"command":"status"})");
  expectRoundTrips(bare);
  auto withEnvelope = bare;
  withEnvelope.workingDirectory = "/tmp";
  withEnvelope.actionEnvelope = envelope();
  // Sets an optional inside the optional envelope, so the round trip covers both levels.
  withEnvelope.actionEnvelope->expiresAt = "2025-05-01T10:05:00Z";
  expectRoundTrips(withEnvelope);
  // The command is the one member that is not optional, so an empty object fails on it.
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformCommandRequest>(Value(Value::Object{}), Kind::keyNotFound, "command"));
}

TEST(PlatformCommandRequest, EnvelopeKeys) {
  const Value object = jsonObjectOf(envelope());
  // The struct describes 19 members; the two empty optionals, expiresAt and
  // expectedStateUpdatedAt, are not written, which leaves 17. A new required member changes this
  // number.
  EXPECT_EQ(object.asObject()->size(), 17u);
  const auto decoded = decodeStateCache<KivoPlatformCommandActionEnvelope>(withMember(object, "expiresAt", Value()));
  EXPECT_EQ(decoded.expiresAt, std::nullopt);
  // The builder uses 1, yet 99 decodes unchanged: an unfamiliar version is no decoding error.
  EXPECT_EQ(
      decodeStateCache<KivoPlatformCommandActionEnvelope>(withMember(object, "schemaVersion", Value(99))).schemaVersion,
      99);
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformCommandActionEnvelope>(withoutKey(object, "receiptID"), Kind::keyNotFound,
                                                                 "receiptID"));
  // The map holds only strings, so a number in it is a type mismatch, and the error path goes down
  // to the map's key.
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformCommandActionEnvelope>(
      withMember(object, "inputPayload", Value(Value::Object{{"command", Value(1)}})), Kind::typeMismatch,
      "inputPayload.command"));
  // A broken envelope fails the whole request. Reading it as absent would drop the limits the
  // sender put on the command.
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformCommandRequest>(
      Value(Value::Object{{"command", Value("status")}, {"actionEnvelope", withoutKey(object, "id")}}),
      Kind::keyNotFound, "actionEnvelope.id"));
}

TEST(PlatformCommandUpdate, WireForm) {
  // Parsed from lower case, so the upper case expected below shows a conversion and not an echo of
  // the input.
  const KivoPlatformCommandUpdate update{*support::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), "status",
                                         KivoPlatformCommandStatus::approvalRequired, std::nullopt, false};
  // Compared as text, so this also fixes the member order and the absence of a "message" key.
  EXPECT_EQ(support::json::encode(update),
            R"({"requestId":"0F8FAD5B-D9CB-469F-A165-70867728950E","command":"status","status":"approvalRequired",)"
            R"("isFinal":false})");
  EXPECT_EQ(support::json::decode<KivoPlatformCommandUpdate>(
                R"({"requestId":"0f8fad5b-d9cb-469f-a165-70867728950e","command":"status",)"
                R"("status":"approvalRequired","isFinal":false})"),
            update);
  auto withMessage = update;
  withMessage.message = "Waiting";
  expectRoundTrips(withMessage);
  const Value object = jsonObjectOf(update);
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformCommandUpdate>(withoutKey(object, "isFinal"), Kind::keyNotFound, "isFinal"));
  // These raw values are camel case, unlike the snake case of the rejection reasons, so this
  // spelling is unknown.
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformCommandUpdate>(withMember(object, "status", Value("approval_required")),
                                                         Kind::dataCorrupted, "status"));
  // The value has the right JSON type but is no UUID, hence dataCorrupted and not typeMismatch.
  EXPECT_TRUE(failsToDecodeAt<KivoPlatformCommandUpdate>(withMember(object, "requestId", Value("42")),
                                                         Kind::dataCorrupted, "requestId"));
}

TEST(CommandEnvelopeValidation, WireForm) {
  // An allowed result carries no rejection key, so a reader must go by isAllowed.
  EXPECT_EQ(support::json::encode(KivoPlatformCommandEnvelopeValidation::allowed()), R"({"isAllowed":true})");
  EXPECT_EQ(support::json::encode(KivoPlatformCommandEnvelopeValidation::rejected(Rejection::staleState)),
            R"({"isAllowed":false,"rejection":"stale_state"})");
  // Pins the size of the list, so adding or removing a reason fails here until the number is
  // updated.
  EXPECT_EQ(support::json::allCases<Rejection>().size(), 6u);
}

}  // namespace
}  // namespace kivo
