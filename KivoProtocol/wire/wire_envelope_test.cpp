/*
 * Pins the exact wire text of the envelope for intents, events and snapshots, and the errors that
 * malformed messages give. Two tables pair an envelope built in code with JSON written by hand;
 * one test runs both tables through encoding and decoding and then compares the types it met with
 * the lists the payload classes publish. The remaining tests cover the accessors, equality, a
 * stored kind that disagrees with the case, and numbers JSON cannot hold. The row builders share
 * the ids and the time below, which the handwritten text repeats literally.
 */
#include "KivoProtocol/wire/wire_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Bytes;
using support::Date;
using support::Uuid;
using support::json::DecodingError;
using support::json::DecodingErrorKind;

// In the row tables kA is the envelope id and kC the correlation id, while kA and kB also serve as
// ids inside payloads. wireBytes and the payload texts spell these values out, so a change here
// needs the same change there.
const Uuid kA = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid kB = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kC = *Uuid::parse("99999999-AAAA-4BBB-8CCC-DDDDDDDDDDDD");
// 2025-01-02T03:04:05Z
const Date kTs = Date::fromTimeIntervalSince1970(1735787045);

// The whole message as it travels, around a payload written by hand.
std::string wireBytes(std::string_view kind, std::string_view payload, bool correlated = true) {
  // Keys are laid out in sorted order, which is how the encoder is expected to write them. The
  // version 1.3.0 has to equal ProtocolVersion::current, because the rows are built with the
  // factories' default version; raising the current version means editing this text too.
  std::string out = "{";
  // Without a correlation id the key is left out altogether, matching what an empty optional
  // encodes to.
  if (correlated) out += R"("correlationId":"99999999-AAAA-4BBB-8CCC-DDDDDDDDDDDD",)";
  out += R"("id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","kind":")";
  out += kind;
  out += R"(","payload":)";
  out += payload;
  out += R"(,"ts":"2025-01-02T03:04:05Z","version":{"major":1,"minor":3,"patch":0}})";
  return out;
}

// An envelope and the exact text it must encode to and decode from.
struct Row {
  WireEnvelope envelope;
  std::string bytes;
};

Row intentRow(Intent intent, std::string_view payload) {
  // The payload text is the inner object alone; wireBytes adds the surrounding fields. The kind is
  // given there as a plain word, so a factory that stored the wrong kind would show up as a
  // difference in the bytes.
  return {WireEnvelope::intent(std::move(intent), kA, kC, kTs), wireBytes("intent", payload)};
}

Row eventRow(Event event, std::string_view payload) {
  return {WireEnvelope::event(std::move(event), kA, kC, kTs), wireBytes("event", payload)};
}

// A snapshot with a nested record, an escaped "/" and fields left out.
KivoState snapshot() {
  KivoState state;
  state.behavior = "idle";
  state.mood = 3;
  state.energy = 80;
  state.heartbeat = 12;
  // The three empty optionals write no keys, so the outfit comes out as {"hat":"cap"}.
  state.outfit = KivoStateOutfit{"cap", std::nullopt, std::nullopt, std::nullopt};
  state.hostName = "mac/mini";
  return state;
}
// Has to stay in step with snapshot(). The same text serves as the payload of a state envelope and
// as the "state" member of a stateUpdate event.
const char* const kSnapshotBytes =
    R"({"behavior":"idle","energy":80,"heartbeat":12,"hostName":"mac\/mini","mood":3,"outfit":{"hat":"cap"}})";

RemotePointerPoint point(double x, double y) { return RemotePointerPoint(x, y); }

KivoPlatformApprovalResolution resolution() {
  // Shared by the two approval intents, whose payloads then differ in their "type" alone. The
  // empty optional in third place writes no key, and explicit_ is written as "explicit", a word
  // C++ reserves.
  return {"ap-1", true, std::nullopt, KivoApprovalDecisionSource::notification, KivoApprovalConfirmation::explicit_};
}

// One row for each intent form under test. A type listed by Intent::allTypes() needs at least one
// row here, or the coverage comparison in the first test fails. Payloads with many fields are
// built up front by assignment, the rest inline by position.
std::vector<Row> intentRows() {
  using I = Intent;
  KivoChatContinuityRequest continuity;
  continuity.action = KivoChatContinuityRequest::Action::appendDraft;
  continuity.sessionID = "S-1";
  continuity.draftText = "more";
  continuity.previewedAt = kTs;
  // A patch writes just the fields that were set, so these two assignments give a two-key object.
  KivoSettingsPatch patch;
  patch.muted = true;
  patch.remoteAccessMode = "tailscale";
  // As with the patch, desktop fields left unset do not appear in the expected text.
  KivoDesktopRequest desktop;
  desktop.action = KivoDesktopRequest::Action::click;
  desktop.sessionID = kA;
  desktop.frameID = 7;
  desktop.x = 0.25;
  desktop.y = 0.5;
  KivoBrowserSpotlightDecisionRequest spotlight;
  spotlight.approvalID = "ap";
  spotlight.actionID = "act";
  spotlight.sessionID = "s";
  spotlight.tabID = "t";
  spotlight.decision = KivoBrowserSpotlightDecision::stop;
  // Several rows pin a rule besides their layout. The send mode is left out while steer is
  // written, so a message without "mode" reads back as send. The 500 passed to the screen stream
  // builder appears as a requestedMaxFramesPerSecond of 120. An empty modifier list is written as
  // [], unlike an empty optional, and a filled one keeps its order. Whole doubles carry no decimal
  // point: -2 is written for a dy of -2, next to 3.5 for dx. Model action names use underscores,
  // as in use_for_chat, where other enums use camel case.
  return {
      intentRow({I::ChatSend{"hi/there", KivoChatDeliveryMode::send, std::nullopt}},
                R"({"text":"hi\/there","type":"chatSend"})"),
      intentRow({I::ChatSend{"go", KivoChatDeliveryMode::steer, "s-1"}},
                R"({"mode":"steer","sessionID":"s-1","text":"go","type":"chatSend"})"),
      intentRow({I::ChatCreateSession{}}, R"({"type":"chatCreateSession"})"),
      intentRow({I::ChatContinuity{continuity}},
                R"({"request":{"action":"appendDraft","draftText":"more","previewedAt":"2025-01-02T03:04:05Z",)"
                R"("sessionID":"S-1"},"type":"chatContinuity"})"),
      intentRow({I::ChatCancel{KivoChatCancelRequest(kA, "s-1", kB)}},
                R"({"chatCancel":{"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                R"("requestID":"11111111-2222-4333-8444-555555555555","sessionID":"s-1"},"type":"chatCancel"})"),
      intentRow({I::QuickAction{QuickAction::muteToggle}}, R"({"action":"muteToggle","type":"quickAction"})"),
      intentRow({I::RequestState{}}, R"({"type":"requestState"})"),
      intentRow({I::RequestCapabilities{}}, R"({"type":"requestCapabilities"})"),
      intentRow({I::SettingsUpdate{patch}},
                R"({"patch":{"muted":true,"remoteAccessMode":"tailscale"},"type":"settingsUpdate"})"),
      intentRow({I::OutfitChange{KivoOutfitSetItem{KivoOutfitSlot::shirt, "tee/red"}}},
                R"({"change":{"setItem":{"assetName":"tee\/red","slot":"shirt"}},"type":"outfitChange"})"),
      intentRow({I::OutfitChange{KivoOutfitRandomize{}}}, R"({"change":{"randomize":{}},"type":"outfitChange"})"),
      intentRow({I::VoicePlaybackRequest{{kA, kB, "Hello", "default", kTs}}},
                R"({"type":"voicePlaybackRequest","voicePlayback":{"profileID":"default",)"
                R"("replyRequestID":"11111111-2222-4333-8444-555555555555",)"
                R"("requestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","requestedAt":"2025-01-02T03:04:05Z",)"
                R"("text":"Hello"}})"),
      intentRow({I::VoicePlaybackCancel{kA}},
                R"({"type":"voicePlaybackCancel","voicePlaybackRequestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"})"),
      intentRow({I::TerminalRun{{"ls -la", "/tmp", 30}}},
                R"({"request":{"command":"ls -la","timeoutSeconds":30,"workingDirectory":"\/tmp"},)"
                R"("type":"terminalRun"})"),
      intentRow({I::TerminalCancel{kB}},
                R"({"requestId":"11111111-2222-4333-8444-555555555555","type":"terminalCancel"})"),
      intentRow({I::PlatformStatusRequest{}}, R"({"type":"platformStatusRequest"})"),
      intentRow({I::PlatformRunCommand{{"git status", "~/repo", std::nullopt}}},
                R"({"platformCommand":{"command":"git status","workingDirectory":"~\/repo"},)"
                R"("type":"platformRunCommand"})"),
      intentRow({I::PlatformResolveApproval{resolution()}},
                R"({"platformApproval":{"approvalId":"ap-1","approve":true,"confirmation":"explicit",)"
                R"("source":"notification"},"type":"platformResolveApproval"})"),
      intentRow({I::PlatformResolveApprovalAuthorized{resolution()}},
                R"({"platformApproval":{"approvalId":"ap-1","approve":true,"confirmation":"explicit",)"
                R"("source":"notification"},"type":"platformResolveApprovalAuthorized"})"),
      intentRow({I::PlatformModelAction{{KivoPlatformModelAction::useForChat, "m-1", std::nullopt, "h/1", true}}},
                R"({"platformModel":{"action":"use_for_chat","activateAfterDownload":true,"hostID":"h\/1",)"
                R"("modelID":"m-1"},"type":"platformModelAction"})"),
      intentRow({I::ScreenStreamStart{KivoScreenStreamRequest::make(
                    KivoScreenStreamMode::activeWindow, KivoLiveFrameSource::kivoBrowser, "tab-1", 30, 1280, "hevc",
                    true, std::nullopt, std::nullopt, 500, std::nullopt)}},
                R"({"request":{"allowHardwareEncoding":true,"browserTabID":"tab-1","maxDimension":1280,)"
                R"("mode":"activeWindow","preferredCodec":"hevc","requestedMaxFramesPerSecond":120,)"
                R"("source":"kivoBrowser","targetFramesPerSecond":30},"type":"screenStreamStart"})"),
      intentRow({I::ScreenStreamStop{}}, R"({"type":"screenStreamStop"})"),
      intentRow({I::KivoDesktop{desktop}},
                R"({"request":{"action":"click","frameID":7,"sessionID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                R"("x":0.25,"y":0.5},"type":"kivoDesktop"})"),
      intentRow({I::KivoBrowserAction{{KivoBrowserAction::back, "s", std::nullopt}}},
                R"({"browserAction":{"action":"back","sessionID":"s"},"type":"kivoBrowserAction"})"),
      intentRow({I::KivoBrowserSpotlightDecision{spotlight}},
                R"({"browserSpotlightDecision":{"actionID":"act","approvalID":"ap","decision":"stop",)"
                R"("sessionID":"s","tabID":"t"},"type":"kivoBrowserSpotlightDecision"})"),
      intentRow({I::KivoBrowserOpen{{kA, "https://example.com/a", KivoBrowserHandoffSource::deepLink, kTs}}},
                R"({"browserOpen":{"requestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                R"("requestedAt":"2025-01-02T03:04:05Z","source":"deepLink","url":"https:\/\/example.com\/a"},)"
                R"("type":"kivoBrowserOpen"})"),
      intentRow({I::KivoBrowserTap{KivoBrowserTapRequest("s", "t", 0.5, 0.75)}},
                R"({"browserTap":{"sessionID":"s","tabID":"t","x":0.5,"y":0.75},"type":"kivoBrowserTap"})"),
      intentRow({I::KivoBrowserType{{"s", "t", "hello", true}}},
                R"({"browserType":{"sessionID":"s","submit":true,"tabID":"t","text":"hello"},)"
                R"("type":"kivoBrowserType"})"),
      intentRow({I::KivoBrowserScroll{KivoBrowserScrollRequest("s", "t", -120.5)}},
                R"({"browserScroll":{"deltaY":-120.5,"sessionID":"s","tabID":"t"},"type":"kivoBrowserScroll"})"),
      intentRow({I::RemotePointerMove{3.5, -2}}, R"({"dx":3.5,"dy":-2,"type":"remotePointerMove"})"),
      intentRow({I::RemotePointerClick{RemotePointerButton::right, 2}},
                R"({"button":"right","clickCount":2,"type":"remotePointerClick"})"),
      intentRow({I::RemoteKeyText{"a/b"}}, R"({"text":"a\/b","type":"remoteKeyText"})"),
      intentRow({I::RemoteKeyCommand{RemoteKeyCommand::escape}}, R"({"key":"escape","type":"remoteKeyCommand"})"),
      intentRow({I::RemotePointerMoveNormalized{point(0.25, 0.75)}},
                R"({"point":{"x":0.25,"y":0.75},"type":"remotePointerMoveNormalized"})"),
      intentRow({I::RemotePointerClickNormalized{point(1, 0), RemotePointerButton::left, 1}},
                R"({"button":"left","clickCount":1,"point":{"x":1,"y":0},"type":"remotePointerClickNormalized"})"),
      intentRow({I::RemotePointerDragNormalized{point(0, 0.5), point(1, 0.5)}},
                R"({"from":{"x":0,"y":0.5},"to":{"x":1,"y":0.5},"type":"remotePointerDragNormalized"})"),
      intentRow({I::RemoteScroll{0, -40}}, R"({"dx":0,"dy":-40,"type":"remoteScroll"})"),
      intentRow({I::RemoteKeyChord{"c", {RemoteKeyModifier::command, RemoteKeyModifier::shift}}},
                R"({"key":"c","modifiers":["command","shift"],"type":"remoteKeyChord"})"),
      intentRow({I::RemoteKeyChord{"k", {}}}, R"({"key":"k","modifiers":[],"type":"remoteKeyChord"})"),
      intentRow({I::RemoteAttentionMark{point(0.5, 0.5)}},
                R"({"point":{"x":0.5,"y":0.5},"type":"remoteAttentionMark"})"),
  };
}

// Event payloads name their form under "kind", where intents use "type". That inner "kind" is
// separate from the envelope's own, which reads "event" for these rows. A kind listed by
// Event::allKinds() needs at least one row here.
std::vector<Row> eventRows() {
  using E = Event;
  KivoChatContinuityResult continuity;
  continuity.operationID = kA;
  continuity.sessionID = "S-1";
  continuity.status = KivoChatContinuityResult::Status::staged;
  continuity.message = "Draft staged";
  continuity.draftText = "more";
  KivoVoicePlaybackUpdate voice;
  voice.requestID = kA;
  voice.replyRequestID = kB;
  voice.phase = KivoVoicePlaybackPhase::ready;
  voice.profileID = "default";
  // Three bytes fill one base64 group exactly, so the expected AQID has no padding.
  voice.audioData = Bytes{0x01, 0x02, 0x03};
  voice.updatedAt = kTs;
  // terminalRequiresLocalApproval is not set here and still appears as false in the bytes: a plain
  // bool is written even at its default, unlike an empty optional.
  KivoHostCapabilities capabilities;
  capabilities.remoteAccessMode = "off";
  capabilities.terminalSupported = true;
  capabilities.terminalMaxTimeoutSeconds = 120;
  TerminalCommandUpdate terminal;
  terminal.requestId = kB;
  terminal.command = "ls";
  // The expected text also carries "isFinal":false, although no line here sets it.
  terminal.status = TerminalCommandStatus::output;
  // The line break travels as the two characters \n. The expected text is a raw string, so it
  // holds that escape exactly as it is sent.
  terminal.outputChunk = "a\n";
  KivoDesktopUpdate desktop;
  desktop.status = KivoDesktopUpdate::Status::running;
  desktop.sessionID = kA;
  desktop.frameID = 42;
  desktop.frameAt = kTs;
  // Base64 text follows the same string escaping as other text, so the slashes in the encoded form
  // of these four bytes appear as \/. One byte is left over after the first group of three, which
  // gives the == at the end.
  desktop.jpeg = Bytes{0xFF, 0xD8, 0xFF, 0xE0};
  desktop.detail = "ok";
  desktop.width = 1280;
  desktop.height = 800;
  // pendingApprovals stays empty and is still expected as [], because lists are written even when
  // they hold nothing.
  KivoPlatformState platform;
  platform.workspace = "~/proj";
  platform.taskId = "t-1";
  platform.runningTools = {"swift"};
  platform.syncStatus = "synced";
  platform.remoteConnection.connectedClients = 1;
  platform.remoteConnection.sshSession = "none";
  platform.performanceMode.mode = "balanced";
  platform.performanceMode.visualIntensity = 0.5;
  platform.performanceMode.idleHeartbeatSeconds = 30;
  platform.visualState = KivoPlatformVisualState::coding;
  platform.updatedAt = kTs;
  // An empty ChatReplyDelta is a valid event and writes nothing but its kind. Its fields are
  // positional with reasoning first, so the third row needs the nullopt to put "par" under "text";
  // ChatReply takes its text first. The stateUpdate row wraps the snapshot text by concatenation,
  // so the state there and in a state envelope are held to the same bytes. In the platform command
  // row, the nullopt writes no key and the final true is written as isFinal.
  return {
      eventRow({E::ChatReply{"Hi", "because"}}, R"({"kind":"chatReply","reasoning":"because","text":"Hi"})"),
      eventRow({E::ChatReplyDelta{}}, R"({"kind":"chatReplyDelta"})"),
      eventRow({E::ChatReplyDelta{std::nullopt, "par"}}, R"({"kind":"chatReplyDelta","text":"par"})"),
      eventRow({E::ChatCancelResult{KivoChatCancelResult(kA, "s-1", kB, KivoChatCancelResult::Status::notActive)}},
               R"({"chatCancelResult":{"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
               R"("requestID":"11111111-2222-4333-8444-555555555555","sessionID":"s-1","status":"notActive"},)"
               R"("kind":"chatCancelResult"})"),
      eventRow({E::ChatSessionCreated{KivoChatSessionCreatedResult(kA, "s-2")}},
               R"({"chatSessionCreated":{"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":"s-2"},)"
               R"("kind":"chatSessionCreated"})"),
      eventRow({E::ChatContinuityResult{continuity}},
               R"({"chatContinuityResult":{"draftText":"more","message":"Draft staged",)"
               R"("operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","sessionID":"S-1","status":"staged"},)"
               R"("kind":"chatContinuityResult"})"),
      eventRow({E::StateUpdate{snapshot()}}, std::string(R"({"kind":"stateUpdate","state":)") + kSnapshotBytes + "}"),
      eventRow({E::Ack{kB}}, R"({"intentId":"11111111-2222-4333-8444-555555555555","kind":"ack"})"),
      eventRow({E::VoicePlaybackUpdate{voice}},
               R"({"kind":"voicePlaybackUpdate","voicePlayback":{"audioData":"AQID","phase":"ready",)"
               R"("profileID":"default","replyRequestID":"11111111-2222-4333-8444-555555555555",)"
               R"("requestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","updatedAt":"2025-01-02T03:04:05Z"}})"),
      eventRow({E::Error{"no/such"}}, R"({"kind":"error","message":"no\/such"})"),
      eventRow({E::HostCapabilities{capabilities}},
               R"({"capabilities":{"remoteAccessMode":"off","terminalMaxTimeoutSeconds":120,)"
               R"("terminalRequiresLocalApproval":false,"terminalSupported":true},"kind":"hostCapabilities"})"),
      eventRow({E::TerminalUpdate{terminal}},
               R"({"kind":"terminalUpdate","terminal":{"command":"ls","isFinal":false,"outputChunk":"a\n",)"
               R"("requestId":"11111111-2222-4333-8444-555555555555","status":"output"}})"),
      eventRow({E::KivoDesktop{desktop}},
               R"({"desktop":{"detail":"ok","frameAt":"2025-01-02T03:04:05Z","frameID":42,"height":800,)"
               R"("jpeg":"\/9j\/4A==","sessionID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","status":"running",)"
               R"("width":1280},"kind":"kivoDesktop"})"),
      eventRow({E::PlatformCommandUpdate{{kB, "git status", KivoPlatformCommandStatus::completed, std::nullopt, true}}},
               R"({"kind":"platformCommandUpdate","platformCommand":{"command":"git status","isFinal":true,)"
               R"("requestId":"11111111-2222-4333-8444-555555555555","status":"completed"}})"),
      eventRow({E::PlatformUpdate{platform}},
               R"({"kind":"platformUpdate","platform":{"pendingApprovals":[],"performanceMode":)"
               R"({"idleHeartbeatSeconds":30,"mode":"balanced","visualIntensity":0.5},)"
               R"("remoteConnection":{"connectedClients":1,"sshSession":"none"},"runningTools":["swift"],)"
               R"("syncStatus":"synced","taskId":"t-1","updatedAt":"2025-01-02T03:04:05Z","visualState":"coding",)"
               R"("workspace":"~\/proj"}})"),
  };
}

// Runs each row in both directions and collects the payload names seen on the way. The collected
// names are then compared as sets with the published lists, so a second row for the same type,
// such as the two chatSend rows, does no harm.
TEST(WireEnvelopeForms, EveryIntentTypeAndEventKindWritesItsBytesAndReadsBack) {
  std::vector<Row> rows = intentRows();
  // The vector returned by eventRows() lives until the loop ends, so its rows can be moved out.
  for (Row& row : eventRows()) rows.push_back(std::move(row));
  // Snapshots answer no message: no correlation id.
  rows.push_back({WireEnvelope::state(snapshot(), kA, std::nullopt, kTs), wireBytes("state", kSnapshotBytes, false)});
  // These sets outlive the envelope decoded in each pass, so the names they view must not be
  // stored inside that envelope.
  std::set<std::string_view> types, kinds;
  for (const Row& row : rows) {
    const std::string bytes = encodeWire(row.envelope);
    EXPECT_EQ(bytes, row.bytes);
    // Decoding starts from the handwritten text, not from the encoder's output, so matching
    // mistakes in encoder and decoder cannot cancel out.
    const WireEnvelope back = decodeWire<WireEnvelope>(row.bytes);
    EXPECT_EQ(back, row.envelope) << row.bytes;
    // The name is taken from the decoded envelope, so it counts as covered after a trip through
    // the decoder.
    if (const auto* inner = back.intentEnvelope()) types.insert(inner->payload.type());
    if (const auto* inner = back.eventEnvelope()) kinds.insert(inner->payload.kind());
  }
  const auto allTypes = Intent::allTypes();
  const auto allKinds = Event::allKinds();
  // Fails when a type is added to Intent without a row in intentRows(), and also when a decoded
  // type is absent from the published list.
  EXPECT_EQ(types, std::set<std::string_view>(allTypes.begin(), allTypes.end()));
  EXPECT_EQ(kinds, std::set<std::string_view>(allKinds.begin(), allKinds.end()));
}

TEST(WireEnvelopeForms, AnAbsentCorrelationIdWritesNoKey) {
  // The same omission is checked in both directions: an empty optional writes no key, and a
  // message without the key decodes to an equal envelope.
  const WireEnvelope envelope = WireEnvelope::event({Event::Error{"x"}}, kA, std::nullopt, kTs);
  EXPECT_EQ(encodeWire(envelope), wireBytes("event", R"({"kind":"error","message":"x"})", false));
  EXPECT_EQ(decodeWire<WireEnvelope>(wireBytes("event", R"({"kind":"error","message":"x"})", false)), envelope);
}

TEST(WireEnvelopeDecoding, FailsWithTheKindAndPathOfTheFault) {
  const std::string good = wireBytes("intent", R"({"type":"requestState"})");
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string json = good;
    // Replaces the first match. The searched text has to occur in the good message: find would
    // otherwise return npos, and replace throws std::out_of_range for that position.
    json.replace(json.find(from), from.size(), to);
    return json;
  };
  // Each row damages one place in a valid message and names the error kind and the dotted path
  // expected. Four faults of the top-level kind are told apart: a missing key, a number, a null,
  // and a name that is unknown or wrongly capitalized. A valid but wrong kind passes that first
  // step and fails inside the payload, as with "state", which stops at payload.behavior. Nested
  // faults carry the full path, down to payload.chatCancel.requestID. An array fails before a
  // member is looked up, so its path is empty.
  expectDecodingFailures<WireEnvelope>({
      {replaced(R"("kind":"intent",)", ""), DecodingErrorKind::keyNotFound, "kind"},
      {replaced(R"("kind":"intent")", R"("kind":5)"), DecodingErrorKind::typeMismatch, "kind"},
      {replaced(R"("kind":"intent")", R"("kind":null)"), DecodingErrorKind::valueNotFound, "kind"},
      {replaced(R"("kind":"intent")", R"("kind":"command")"), DecodingErrorKind::dataCorrupted, "kind"},
      {replaced(R"("kind":"intent")", R"("kind":"Intent")"), DecodingErrorKind::dataCorrupted, "kind"},
      // An intent payload read as an event: its "type" stands in for the missing "kind".
      {replaced(R"("kind":"intent")", R"("kind":"event")"), DecodingErrorKind::dataCorrupted, "payload.type"},
      {replaced(R"("kind":"intent")", R"("kind":"state")"), DecodingErrorKind::keyNotFound, "payload.behavior"},
      {replaced(R"(,"patch":0)", ""), DecodingErrorKind::keyNotFound, "version.patch"},
      {replaced(R"("ts":"2025-01-02T03:04:05Z")", R"("ts":"yesterday")"), DecodingErrorKind::dataCorrupted, "ts"},
      {replaced(R"({"type":"requestState"})",
                R"({"type":"chatCancel","chatCancel":{"operationID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                R"("sessionID":"s","requestID":"not-a-uuid"}})"),
       DecodingErrorKind::dataCorrupted, "payload.chatCancel.requestID"},
      {replaced(R"({"type":"requestState"})", R"({"kind":"error","message":"m"})"), DecodingErrorKind::keyNotFound,
       "payload.type"},
      {"[]", DecodingErrorKind::typeMismatch, ""},
  });
}

TEST(WireEnvelopeAccessors, ReportTheCaseAndTheInnerFields) {
  const WireEnvelope intent = WireEnvelope::intent({Intent::RequestState{}}, kA, kC, kTs);
  // Uses another id, no correlation id and a version other than the default, so an accessor
  // returning a fixed or default value would be caught.
  const WireEnvelope event = WireEnvelope::event({Event::Ack{kA}}, kB, std::nullopt, kTs, ProtocolVersion{9, 0, 0});
  EXPECT_EQ(intent.kind(), EnvelopeKind::intent);
  EXPECT_EQ(intent.id(), kA);
  EXPECT_EQ(intent.correlationId(), kC);
  EXPECT_EQ(intent.ts(), kTs);
  EXPECT_EQ(intent.version(), ProtocolVersion::current);
  // kind() looks at the variant's case, while this reads the field stored by the factory; the two
  // checks together show that they agree.
  EXPECT_EQ(intent.intentEnvelope()->kind, EnvelopeKind::intent);
  // Asking for a case that is not held gives null, not an exception.
  EXPECT_EQ(intent.eventEnvelope(), nullptr);
  EXPECT_EQ(event.kind(), EnvelopeKind::event);
  EXPECT_EQ(event.id(), kB);
  EXPECT_EQ(event.correlationId(), std::nullopt);
  EXPECT_EQ(event.version(), (ProtocolVersion{9, 0, 0}));
  EXPECT_EQ(event.eventEnvelope()->kind, EnvelopeKind::event);
  // The time is moved by five seconds so that ts() is seen to return this envelope's own value.
  const WireEnvelope state = WireEnvelope::state(snapshot(), kC, std::nullopt, kTs.addingTimeInterval(5));
  EXPECT_EQ(state.kind(), EnvelopeKind::state);
  EXPECT_EQ(state.id(), kC);
  EXPECT_EQ(state.correlationId(), std::nullopt);
  EXPECT_EQ(state.ts(), kTs.addingTimeInterval(5));
  EXPECT_EQ(state.stateEnvelope()->kind, EnvelopeKind::state);
  EXPECT_EQ(state.stateEnvelope()->payload, snapshot());
  EXPECT_EQ(state.intentEnvelope(), nullptr);
}

// The first pair shares id, correlation id, time and version, leaving the case and what it holds
// as the difference. The later lines change one thing at a time: the snapshot, the intent, the
// correlation id, then the time by one second. One pair is built separately from equal values and
// must compare equal.
TEST(WireEnvelopeEquality, DifferentCasesOrFieldsAreUnequal) {
  const WireEnvelope intent = WireEnvelope::intent({Intent::RequestState{}}, kA, kC, kTs);
  const WireEnvelope event = WireEnvelope::event({Event::ChatReplyDelta{}}, kA, kC, kTs);
  EXPECT_NE(intent, event);
  EXPECT_NE(WireEnvelope::state(KivoState{}, kA, kC, kTs), event);
  EXPECT_NE(WireEnvelope::state(KivoState{}, kA, kC, kTs), WireEnvelope::state(snapshot(), kA, kC, kTs));
  EXPECT_EQ(intent, WireEnvelope::intent({Intent::RequestState{}}, kA, kC, kTs));
  EXPECT_NE(intent, WireEnvelope::intent({Intent::RequestCapabilities{}}, kA, kC, kTs));
  EXPECT_NE(intent, WireEnvelope::intent({Intent::RequestState{}}, kA, std::nullopt, kTs));
  EXPECT_NE(intent, WireEnvelope::intent({Intent::RequestState{}}, kA, kC, kTs.addingTimeInterval(1)));
}

TEST(WireEnvelopeForms, ACaseBuiltWithAnotherInnerKindWritesTheStoredKind) {
  WireEnvelope odd = WireEnvelope::intent({Intent::RequestState{}}, kA, kC, kTs);
  // Writes past the factory straight into the variant, which is public. The case stays an intent
  // while the stored kind now says event.
  std::get<WireEnvelope::IntentEnvelope>(odd.value).kind = EnvelopeKind::event;
  EXPECT_EQ(odd.kind(), EnvelopeKind::intent);
  // The encoder follows the stored kind, so this text does not read back as the same envelope:
  // decoding picks the event case and then fails at payload.type, as in the decoding failures
  // above.
  EXPECT_EQ(encodeWire(odd), wireBytes("event", R"({"type":"requestState"})"));
}

// JSON has no form for NaN or infinity, so encoding must throw for them wherever they sit in a
// message.
TEST(WireEnvelopeEncoding, NonFiniteNumbersFailAndYieldNoBytes) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  RemotePointerPoint nanPoint;
  // The coordinates of these two points are assigned directly, so the values reach the encoder
  // without passing through the two-argument constructor.
  nanPoint.x = nan;
  RemotePointerPoint infPoint;
  infPoint.y = -inf;
  // The bad number sits in different places: as the first or second field, inside a nested point,
  // and in the second point of a drag whose first point is fine. Both signs of infinity occur.
  const Intent intents[] = {
      {Intent::RemotePointerMove{nan, 0}},
      {Intent::RemotePointerMove{1, inf}},
      {Intent::RemoteScroll{-inf, 0}},
      {Intent::RemotePointerMoveNormalized{RemotePointerPoint(nan, 0.5)}},
      {Intent::RemotePointerClickNormalized{nanPoint, RemotePointerButton::left, 1}},
      {Intent::RemotePointerDragNormalized{point(0, 0), infPoint}},
      {Intent::RemoteAttentionMark{infPoint}},
  };
  for (const Intent& intent : intents) {
    std::string out = "untouched";
    // The assignment runs after encodeWire returns, so a throw skips it and the marker text stays.
    // The check below confirms that the caller is left with no partial output.
    EXPECT_THROW(out = encodeWire(WireEnvelope::intent(intent, kA, kC, kTs)), support::json::EncodingError)
        << intent.type();
    EXPECT_EQ(out, "untouched");
  }
}

}  // namespace
}  // namespace kivo
