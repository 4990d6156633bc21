/*
 * Pins how KivoHostCapabilities reads, writes and compares. A fragment holding just the required
 * keys is the base for hand-written JSON, while a fully populated record is the base for round
 * trips and equality. Tests extend the fragment or change a fresh copy of the record, so a
 * difference in the outcome comes from the one thing changed.
 */
#include "KivoProtocol/wire/host_capabilities.h"

#include <gtest/gtest.h>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;

// Has no braces, so tests can append further keys before closing the object. Its keys are in
// alphabetical order without spaces, because one test compares the encoder's output with this
// exact text.
const std::string kRequired =
    R"("remoteAccessMode":"tailnet","terminalMaxTimeoutSeconds":300,"terminalRequiresLocalApproval":true,)"
    R"("terminalSupported":true)";

// Sets every field of the record. A field added to the struct needs a value here too, and the key
// count in the round-trip test must grow with it.
KivoHostCapabilities full() {
  KivoHostCapabilities c;
  c.remoteAccessMode = "tailnet";
  c.terminalSupported = true;
  c.terminalRequiresLocalApproval = true;
  c.terminalMaxTimeoutSeconds = 300;
  c.remoteAccessProviderHint = "tailscale";
  c.tailscaleHostnameHint = "mac.tail";
  c.remoteEndpointHint = "https://mac.tail:8443/";
  // The ellipsis puts non-ASCII text through the round trip.
  c.remoteAccessTokenHint = "token-…abcd";
  c.remoteTransportStatus = "connected";
  c.pairedDeviceCount = 2;
  c.pairedKivoHubWakeSupported = true;
  c.pairedKivoHubWakeAllowed = false;
  c.pairedKivoHubWakeStartupRegistered = true;
  c.pairedKivoHubWakeDetail = "ready";
  c.screenStreamSupported = true;
  c.screenStreamModes = std::vector<std::string>{"desktop", "browser"};
  c.kivoDesktopSupported = true;
  c.browserLiveSupported = true;
  c.browserControlsSupported = false;
  c.browserPageInputSupported = true;
  c.screenStreamPreferredCodec = "h264";
  c.screenStreamCodecStatus = "hardware";
  c.cellularReconnectStatus = "idle";
  // A present zero, like the false flags here, must still be written: a key is left out for an
  // absent value, not for a zero or false one.
  c.queuedOfflineCommandCount = 0;
  c.proofCenterStatus = "clear";
  c.proofCenterNextAction = "none";
  c.manualQAStatus = "pending";
  c.distributionStatus = "beta";
  c.workpadSyncStatus = "synced";
  c.operatorPanicAvailable = true;
  c.rollbackAvailable = false;
  c.remoteInputAbsoluteSupported = true;
  c.remoteAttentionMarkSupported = true;
  c.workpadPresenceSupported = false;
  c.voicePlaybackSupported = true;
  c.voicePlaybackProfileID = "default";
  c.voicePlaybackMaxTextBytes = 4000;
  // A negative limit is carried unchanged, since decoding applies no range.
  c.voicePlaybackMaxAudioBytes = -1;
  c.outfitEditingSupported = true;
  c.outfitUnlocks = std::vector<KivoOutfitUnlockStatus>{{"hat-crown", true, "done"}, {"tee/red", false, "3 of 5"}};
  c.chatControlSupported = true;
  c.sharedChatSessionSupported = false;
  c.chatContinuitySupported = true;
  return c;
}

TEST(KivoHostCapabilitiesCoding, FourRequiredKeysAloneReadAndWriteAsFour) {
  const auto decoded = decodeWire<KivoHostCapabilities>("{" + kRequired + "}");
  KivoHostCapabilities expected;
  expected.remoteAccessMode = "tailnet";
  expected.terminalSupported = true;
  expected.terminalRequiresLocalApproval = true;
  expected.terminalMaxTimeoutSeconds = 300;
  EXPECT_EQ(decoded, expected);
  // Exact text, so an absent optional written as null would fail here.
  EXPECT_EQ(encodeWire(decoded), "{" + kRequired + "}");
}

TEST(KivoHostCapabilitiesCoding, EveryFieldRoundTrips) {
  const KivoHostCapabilities c = full();
  // 4 required and 39 optional fields. The count catches a field that is never written, which the
  // round trip alone would miss if that field were also left unset in full().
  EXPECT_EQ(wireKeys(c).size(), 43u);
  EXPECT_EQ(wireRoundTrip(c), c);
}

TEST(KivoHostCapabilitiesCoding, EmptyListsArePresentAndDistinctFromAbsent) {
  const auto decoded =
      decodeWire<KivoHostCapabilities>("{" + kRequired + R"(,"screenStreamModes":[],"outfitUnlocks":[]})");
  ASSERT_TRUE(decoded.screenStreamModes.has_value());
  EXPECT_TRUE(decoded.screenStreamModes->empty());
  ASSERT_TRUE(decoded.outfitUnlocks.has_value());
  EXPECT_TRUE(decoded.outfitUnlocks->empty());
  // An empty list and no list are different values, and the encoding below keeps the two empty
  // lists as [].
  EXPECT_NE(decoded, decodeWire<KivoHostCapabilities>("{" + kRequired + "}"));
  EXPECT_EQ(encodeWire(decoded), R"({"outfitUnlocks":[],"remoteAccessMode":"tailnet","screenStreamModes":[],)"
                                 R"("terminalMaxTimeoutSeconds":300,"terminalRequiresLocalApproval":true,)"
                                 R"("terminalSupported":true})");
}

TEST(KivoHostCapabilitiesCoding, NullIsAbsentButAWrongTypeFails) {
  const auto decoded =
      decodeWire<KivoHostCapabilities>("{" + kRequired + R"(,"pairedDeviceCount":null,"chatControlSupported":null})");
  EXPECT_EQ(decoded.pairedDeviceCount, std::nullopt);
  EXPECT_EQ(decoded.chatControlSupported, std::nullopt);

  std::string allButTimeout = encodeWire(full());
  // Cuts one required key out of an otherwise full record. The 32 is the exact length of the
  // searched text: 27 for the quoted name, 1 for the colon, 3 for 300 and 1 for the comma. If the
  // encoder's layout changed so that the text was not found, replace would throw.
  allButTimeout.replace(allButTimeout.find(R"("terminalMaxTimeoutSeconds":300,)"), 32, "");
  // Optional fields forgive null but not a wrong type: "3" and 2.5 are both refused for an
  // integer, with no parsing or truncation. List faults carry a zero-based index, as in
  // outfitUnlocks[1].progress for the second element. A required key that is null gives
  // valueNotFound, and one that is missing gives keyNotFound.
  expectDecodingFailures<KivoHostCapabilities>({
      {allButTimeout, DecodingErrorKind::keyNotFound, "terminalMaxTimeoutSeconds"},
      {"{" + kRequired + R"(,"pairedDeviceCount":"3"})", DecodingErrorKind::typeMismatch, "pairedDeviceCount"},
      {"{" + kRequired + R"(,"pairedDeviceCount":2.5})", DecodingErrorKind::typeMismatch, "pairedDeviceCount"},
      {"{" + kRequired + R"(,"screenStreamModes":["a",1]})", DecodingErrorKind::typeMismatch, "screenStreamModes[1]"},
      {"{" + kRequired +
           R"(,"outfitUnlocks":[{"assetName":"a","unlocked":true,"progress":"p"},)"
           R"({"assetName":"b","unlocked":false}]})",
       DecodingErrorKind::keyNotFound, "outfitUnlocks[1].progress"},
      {"{" + kRequired + R"(,"outfitUnlocks":[{"assetName":"a","unlocked":"no","progress":"p"}]})",
       DecodingErrorKind::typeMismatch, "outfitUnlocks[0].unlocked"},
      {"{" + kRequired + R"(,"outfitUnlocks":{}})", DecodingErrorKind::typeMismatch, "outfitUnlocks"},
      {"{" + kRequired + R"(,"kivoDesktopSupported":"yes"})", DecodingErrorKind::typeMismatch, "kivoDesktopSupported"},
      {R"({"remoteAccessMode":null,"terminalMaxTimeoutSeconds":1,"terminalRequiresLocalApproval":true,)"
       R"("terminalSupported":true})",
       DecodingErrorKind::valueNotFound, "remoteAccessMode"},
  });
}

TEST(KivoHostCapabilitiesEquality, ListsCompareInOrder) {
  KivoHostCapabilities a = full();
  KivoHostCapabilities b = full();
  b.screenStreamModes = std::vector<std::string>{"browser", "desktop"};
  EXPECT_NE(a, b);
  // Starts again from a fresh copy, so that each inequality rests on a single change.
  b = full();
  std::swap((*b.outfitUnlocks)[0], (*b.outfitUnlocks)[1]);
  EXPECT_NE(a, b);
  b = full();
  // Absent must differ from the -1 that full() stores.
  b.voicePlaybackMaxAudioBytes.reset();
  EXPECT_NE(a, b);
  // Two separately built records are equal, so the inequalities above come from the edits.
  EXPECT_EQ(a, full());
}

}  // namespace
}  // namespace kivo
