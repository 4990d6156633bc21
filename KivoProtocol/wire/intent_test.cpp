/*
 * Checks how an Intent is read from its JSON text, written back and compared. Tables of documents
 * go through the decodeWire and encodeWire helpers: accepted ones must give an expected intent and
 * an expected text, refused ones an expected error kind and coding path. The remaining tests cover
 * key spelling, the two approval kinds and equality. The tests share no mutable state and can run
 * in any order.
 */
#include "KivoProtocol/wire/intent.h"

#include <gtest/gtest.h>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Uuid;
using support::json::DecodingErrorKind;

// The same id appears as literal text in the documents below, so both spellings must change
// together. Dereferencing the parse result at start-up relies on the text being a well-formed
// UUID.
const Uuid kB = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// Each document must yield the expected intent even when it carries keys that belong to other
// types. In the remoteKeyText row, mode, sessionID and button have no effect on the result and are
// gone from the text written back.
TEST(IntentDecoding, ReadsOnlyTheKeysOfItsTypeAndTheirDefaults) {
  using I = Intent;
  using M = RemoteKeyModifier;
  // The written text is a field of its own because it often differs from the input: keys come out
  // sorted, and ignored keys are dropped.
  struct Case {
    std::string json;
    Intent expected;
    std::string reencoded;
  };
  // Defaults are not all written alike. A chatSend whose mode is null, missing or "send" decodes
  // to send and is written without a mode, whereas a remoteKeyChord with no modifiers is still
  // written with an empty list. Values are not tidied either: a repeated "shift" stays repeated,
  // and a clickCount of -3 is kept.
  const Case cases[] = {
      {R"({"type":"chatSend","text":"t","mode":null,"sessionID":null})",
       {I::ChatSend{"t", KivoChatDeliveryMode::send, std::nullopt}},
       R"({"text":"t","type":"chatSend"})"},
      {R"({"type":"chatSend","text":"t","mode":"send"})",
       {I::ChatSend{"t", KivoChatDeliveryMode::send, std::nullopt}},
       R"({"text":"t","type":"chatSend"})"},
      {R"({"type":"remoteKeyChord","key":"k"})",
       {I::RemoteKeyChord{"k", {}}},
       R"({"key":"k","modifiers":[],"type":"remoteKeyChord"})"},
      {R"({"type":"remoteKeyChord","key":"k","modifiers":null})",
       {I::RemoteKeyChord{"k", {}}},
       R"({"key":"k","modifiers":[],"type":"remoteKeyChord"})"},
      {R"({"type":"remoteKeyChord","key":"k","modifiers":["shift","shift"]})",
       {I::RemoteKeyChord{"k", {M::shift, M::shift}}},
       R"({"key":"k","modifiers":["shift","shift"],"type":"remoteKeyChord"})"},
      {R"({"type":"remoteKeyText","text":"x","mode":"steer","sessionID":"s","button":"left"})",
       {I::RemoteKeyText{"x"}},
       R"({"text":"x","type":"remoteKeyText"})"},
      {R"({"type":"remotePointerClick","button":"left","clickCount":-3})",
       {I::RemotePointerClick{RemotePointerButton::left, -3}},
       R"({"button":"left","clickCount":-3,"type":"remotePointerClick"})"},
      // Keys that name no edit are not counted.
      {R"({"type":"outfitChange","change":{"clear":{"x":1},"note":"n"}})",
       {I::OutfitChange{KivoOutfitClear{}}},
       R"({"change":{"clear":{}},"type":"outfitChange"})"},
      {R"({"type":"requestState","text":"ignored","request":{}})", {I::RequestState{}}, R"({"type":"requestState"})"},
      // Decoding keeps a point as received; only the initializer clamps.
      {R"({"type":"remoteAttentionMark","point":{"x":1.5,"y":-2}})",
       {I::RemoteAttentionMark{decodeWire<RemotePointerPoint>(R"({"x":1.5,"y":-2})")}},
       R"({"point":{"x":1.5,"y":-2},"type":"remoteAttentionMark"})"},
  };
  for (const Case& c : cases) {
    // Decoding once and using the result for both checks ties the written text to the very intent
    // that was compared.
    const Intent intent = decodeWire<Intent>(c.json);
    EXPECT_EQ(intent, c.expected) << c.json;
    // Comparing intents alone would not show whether a default was written or left out, so the
    // exact text is checked too.
    EXPECT_EQ(encodeWire(intent), c.reencoded);
  }
}

// The error kinds follow a pattern: a missing required key is keyNotFound, null in a required
// place is valueNotFound, a value of the wrong JSON type is typeMismatch, and a well-typed value
// outside the allowed set is dataCorrupted. Type names are case-sensitive, so "chatsend" is
// refused.
TEST(IntentDecoding, FailsWithTheKindAndPathOfTheFault) {
  // The quotation marks are part of this string, so it can be spliced into the documents below as
  // a complete JSON value.
  const std::string uuid = R"("11111111-2222-4333-8444-555555555555")";
  // Paths lead from the top of the document to the fault: "modifiers[1]" is the second element,
  // "hyper", and "to.y" is the coordinate missing from the second point. An outfitChange must name
  // exactly one edit; both two edits and none are reported as typeMismatch at "change" itself.
  expectDecodingFailures<Intent>({
      {R"({"text":"t"})", DecodingErrorKind::keyNotFound, "type"},
      {R"({"type":null,"text":"t"})", DecodingErrorKind::valueNotFound, "type"},
      {R"({"type":7})", DecodingErrorKind::typeMismatch, "type"},
      {R"({"type":"chatsend","text":"t"})", DecodingErrorKind::dataCorrupted, "type"},
      {R"({"type":"chatSend"})", DecodingErrorKind::keyNotFound, "text"},
      {R"({"type":"chatSend","text":"t","mode":"push"})", DecodingErrorKind::dataCorrupted, "mode"},
      {R"({"type":"remoteKeyChord","key":"k","modifiers":["shift","hyper"]})", DecodingErrorKind::dataCorrupted,
       "modifiers[1]"},
      {R"({"type":"remoteKeyChord","key":"k","modifiers":"shift"})", DecodingErrorKind::typeMismatch, "modifiers"},
      {R"({"type":"remoteKeyChord","modifiers":[]})", DecodingErrorKind::keyNotFound, "key"},
      {R"({"type":"kivoBrowserTap","browserType":{"sessionID":"s","tabID":"t","text":"x","submit":false}})",
       DecodingErrorKind::keyNotFound, "browserTap"},
      {R"({"type":"remotePointerClick","button":"left","clickCount":2.5})", DecodingErrorKind::typeMismatch,
       "clickCount"},
      {R"({"type":"remotePointerClick","button":"middle","clickCount":1})", DecodingErrorKind::dataCorrupted, "button"},
      {R"({"type":"remotePointerMove","dx":1,"dy":null})", DecodingErrorKind::valueNotFound, "dy"},
      {R"({"type":"remotePointerMove","dx":"1","dy":0})", DecodingErrorKind::typeMismatch, "dx"},
      {R"({"type":"terminalCancel","requestID":)" + uuid + "}", DecodingErrorKind::keyNotFound, "requestId"},
      {R"({"type":"voicePlaybackCancel","voicePlaybackRequestId":)" + uuid + "}", DecodingErrorKind::keyNotFound,
       "voicePlaybackRequestID"},
      {R"({"type":"quickAction","action":"Park"})", DecodingErrorKind::dataCorrupted, "action"},
      {R"({"type":"settingsUpdate","patch":null})", DecodingErrorKind::valueNotFound, "patch"},
      {R"({"type":"remoteKeyCommand","key":"c"})", DecodingErrorKind::dataCorrupted, "key"},
      {R"({"type":"remotePointerDragNormalized","from":{"x":0,"y":0},"to":{"x":1}})", DecodingErrorKind::keyNotFound,
       "to.y"},
      {R"({"type":"chatCancel","chatCancel":{"operationID":)" + uuid + R"(,"sessionID":"s","requestID":"x"}})",
       DecodingErrorKind::dataCorrupted, "chatCancel.requestID"},
      {R"({"type":"outfitChange","change":{"clear":{},"randomize":{}}})", DecodingErrorKind::typeMismatch, "change"},
      {R"({"type":"outfitChange","change":{}})", DecodingErrorKind::typeMismatch, "change"},
      {R"({"type":"outfitChange","change":{"applyPreset":{}}})", DecodingErrorKind::keyNotFound,
       "change.applyPreset.id"},
      {R"({"type":"platformRunCommand","platformCommand":{"workingDirectory":"\/"}})", DecodingErrorKind::keyNotFound,
       "platformCommand.command"},
      {R"({"type":"screenStreamStart","request":{"mode":"tv"}})", DecodingErrorKind::dataCorrupted, "request.mode"},
      {R"({"type":"platformResolveApproval","platformApproval":{"approvalId":"a"}})", DecodingErrorKind::keyNotFound,
       "platformApproval.approve"},
  });
}

TEST(IntentDecoding, KeysMatchExactlyWhatTheTypeNames) {
  // The spelling differs between types: this one wants requestId, and the failure table shows that
  // requestID does not stand in for it.
  EXPECT_EQ(decodeWire<Intent>(R"({"type":"terminalCancel","requestId":"11111111-2222-4333-8444-555555555555"})"),
            Intent{Intent::TerminalCancel{kB}});
  // Here the capital "D" is the required form, the reverse of terminalCancel, so the two keys
  // cannot be made uniform without breaking documents.
  EXPECT_EQ(decodeWire<Intent>(
                R"({"type":"voicePlaybackCancel","voicePlaybackRequestID":"11111111-2222-4333-8444-555555555555"})"),
            Intent{Intent::VoicePlaybackCancel{kB}});
}

TEST(IntentApprovals, TheTwoKindsStayApart) {
  // Both intents carry this same resolution, so the inequality below can come only from which
  // alternative is held.
  const KivoPlatformApprovalResolution resolution{"a", false, "no", std::nullopt, std::nullopt};
  const Intent plain{Intent::PlatformResolveApproval{resolution}};
  const Intent authorized{Intent::PlatformResolveApprovalAuthorized{resolution}};
  EXPECT_NE(plain, authorized);
  EXPECT_EQ(wireRoundTrip(plain), plain);
  EXPECT_EQ(wireRoundTrip(authorized), authorized);
  // The type name has to survive the round trip, since it is all that separates the two approvals
  // in the written text.
  EXPECT_EQ(wireRoundTrip(authorized).type(), "platformResolveApprovalAuthorized");
}

TEST(IntentEquality, ComparesTheCaseThenItsValues) {
  // The two texts differ in bytes: the first holds the single character U+00E9, the second an "e"
  // followed by the combining accent U+0301. They are canonically equivalent, so the intents must
  // be equal.
  EXPECT_EQ(Intent{Intent::RemoteKeyText{"caf\xC3\xA9"}}, Intent{Intent::RemoteKeyText{"cafe\xCC\x81"}});
  EXPECT_NE(Intent{Intent::RemoteKeyText{"a"}}, Intent{Intent::RemoteKeyText{"A"}});
  // Both sides hold the numbers 1 and 2, so comparing values without the alternative would wrongly
  // make them equal.
  EXPECT_NE((Intent{Intent::RemoteScroll{1, 2}}), (Intent{Intent::RemotePointerMove{1, 2}}));
  // Neither side is given any values here, leaving the alternative as the sole difference.
  EXPECT_NE(Intent{Intent::RequestState{}}, Intent{Intent::RequestCapabilities{}});
  EXPECT_NE((Intent{Intent::ChatSend{"t", KivoChatDeliveryMode::send, std::nullopt}}),
            (Intent{Intent::ChatSend{"t", KivoChatDeliveryMode::steer, std::nullopt}}));
}

}  // namespace
}  // namespace kivo
