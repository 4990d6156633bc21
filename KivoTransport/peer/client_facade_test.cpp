/*
 * Runs the client over a real hub whose local and remote paths are fakes, so a test reads what
 * went out from the fakes' records and plays the Mac by calling the local fake. Outgoing requests
 * come from one table of sender cases, walked once with a Mac connected and once without. Incoming
 * envelopes are encoded and passed in through the local fake, while screen frames are handed to
 * the hub's callback directly. Captured log lines are compared alongside the callbacks, because a
 * relay is expected to log even when nobody listens.
 */
#include "KivoTransport/peer/client_facade.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KivoTransport/peer/transport_hub_test_support.h"
#include "Platform/log/unified_log.h"
#include "Support/time/date.h"

namespace kivo::transport {
namespace {

using platform::log::LogCapture;
using platform::log::LogEntry;
using platform::log::LogLevel;
using platform::log::maskedHash;
using platform::multipeer::MCPeerID;
using support::Uuid;
using testing::FakeMultipeerPath;
using testing::FakeRemotePath;

// Dereferences the parse result unchecked, so the text must be a well-formed UUID literal.
Uuid uuid(const char* text) { return *Uuid::parse(text); }

// The three ids differ, so an envelope id, correlation id or request id put in another's place
// shows up as a mismatch.
const Uuid givenID = uuid("11111111-2222-4333-8444-555555555555");
const Uuid otherID = uuid("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
const Uuid requestID = uuid("0F0F0F0F-1E1E-4D2D-8C3C-4B4B4B4B4B4B");

// The request's own id and the id of the reply it refers to differ on purpose: an envelope sent
// under replyRequestID would fail the IdRule::request check.
KivoVoicePlaybackRequest voiceRequest() {
  KivoVoicePlaybackRequest request;
  request.requestID = requestID;
  request.replyRequestID = otherID;
  request.text = "Read this aloud";
  request.profileID = "warm";
  request.requestedAt = support::Date::fromTimeIntervalSince1970(1772357400);
  return request;
}

// The answer is a refusal, so a sender that picked its intent by looking at `approve` would be
// caught.
KivoPlatformApprovalResolution refusal() {
  KivoPlatformApprovalResolution resolution;
  resolution.approvalId = "approval-7";
  resolution.approve = false;
  resolution.reason = "not now";
  return resolution;
}

// A client over a hub whose two paths are fakes, with a fixed clock and the log captured.
class ClientFacade : public ::testing::Test {
 protected:
  // Decodes the bytes of one recorded send. A missing index throws from at(). A send that is not
  // an intent marks the test failed and yields a default envelope, because gtest's fatal ASSERT
  // macros cannot be used in a function that returns a value.
  WireEnvelope::IntentEnvelope sentIntent(std::size_t index) const {
    const WireEnvelope wire = decodeWire<WireEnvelope>(mpc->sends.at(index).data.view());
    EXPECT_NE(wire.intentEnvelope(), nullptr);
    return wire.intentEnvelope() ? *wire.intentEnvelope() : WireEnvelope::IntentEnvelope{};
  }
  // The client's own log lines, as "<level>:<message>".
  std::vector<std::string> clientLines() const {
    std::vector<std::string> lines;
    for (const LogEntry& entry : logs.entries()) {
      // Lines of other categories are skipped, so tests can compare the whole list exactly
      // whatever else was logged.
      if (entry.category == clientLogCategory)
        lines.push_back(std::string(describe(entry.level)) + ":" + entry.message);
    }
    return lines;
  }
  // Encodes the envelope first, so the hub has to decode it as it would real traffic. The sender
  // is `mac`, whether or not a test has connected it.
  void receive(const WireEnvelope& envelope) { mpc->receive(support::Bytes::fromString(encodeWire(envelope)), mac); }

  // Members are built in this order and destroyed in reverse, so the capture is in place before
  // the hub and client exist and outlasts them.
  LogCapture logs;
  // Set five seconds after the voice request's requestedAt (1772357405 against 1772357400), so an
  // envelope stamped with the request's time instead of the clock's would not match.
  support::ManualClock clock{support::Date::fromTimeIntervalSince1970(1772357405)};
  std::shared_ptr<FakeMultipeerPath> mpc = std::make_shared<FakeMultipeerPath>();
  std::shared_ptr<FakeRemotePath> link = std::make_shared<FakeRemotePath>();
  // The hub is given the clock's address, so the clock has to be declared before it and outlive
  // it.
  std::shared_ptr<KivoTransport> hub = KivoTransport::create(mpc, link, {.clock = &clock, .queue = std::nullopt});
  // The fixture keeps its own pointer to the hub, which lets a test release the client and still
  // drive the hub.
  std::shared_ptr<KivoClient> client = KivoClient::create(hub);
  MCPeerID mac{"Ada's Mac"};
};

// Says which envelope id two identical calls in a row must produce: givenID both times, two
// different ids, or the voice request's own id both times.
enum class IdRule { given, fresh, request };

// One way of calling a sender and the envelope expected from it.
struct SenderCase {
  const char* name;
  // A callable rather than a result, so that a row can be run twice in one test and expected to
  // throw in another.
  std::function<Uuid(KivoClient&)> call;
  Intent intent;  // what goes out, payload unchanged
  IdRule id;
  // An empty value is checked too: the envelope must then carry no correlation id.
  std::optional<Uuid> correlationId;
};

// Builds the table afresh for each caller. Rows that use the locals below capture them by value,
// since the rows are run after this function has returned and references would dangle.
std::vector<SenderCase> senderCases() {
  // Serves as the sample payload for the general sender, which takes a ready-made intent.
  const Intent stop{Intent::ScreenStreamStop{}};
  TerminalCommandRequest terminal{"ls -la", "/tmp", 30};
  KivoPlatformCommandRequest command{"status", "/work", std::nullopt};
  KivoPlatformModelActionRequest model;
  model.action = KivoPlatformModelAction::download;
  model.modelID = "small";
  model.activateAfterDownload = true;
  KivoSettingsPatch patch;
  patch.muted = true;
  const KivoOutfitChange outfit = KivoOutfitSetItem{KivoOutfitSlot::hat, std::string("beret")};
  // The two sendChat rows check different things: the first passes every argument, the second
  // relies on the defaults and must produce mode `send` with no session id. Likewise the two
  // cancelVoicePlayback rows differ in the envelope id, but both must correlate with requestID.
  return {
      {"sendIntent given ids", [=](KivoClient& c) { return c.sendIntent(stop, givenID, otherID); }, stop, IdRule::given,
       otherID},
      {"sendIntent fresh", [=](KivoClient& c) { return c.sendIntent(stop); }, stop, IdRule::fresh, std::nullopt},
      {"requestState", [](KivoClient& c) { return c.requestState(); }, Intent{Intent::RequestState{}}, IdRule::fresh,
       std::nullopt},
      {"sendChat", [](KivoClient& c) { return c.sendChat("hi", KivoChatDeliveryMode::steer, givenID, "s-1"); },
       Intent{Intent::ChatSend{"hi", KivoChatDeliveryMode::steer, "s-1"}}, IdRule::given, std::nullopt},
      {"sendChat fresh", [](KivoClient& c) { return c.sendChat("hi"); },
       Intent{Intent::ChatSend{"hi", KivoChatDeliveryMode::send, std::nullopt}}, IdRule::fresh, std::nullopt},
      {"sendQuickAction", [](KivoClient& c) { return c.sendQuickAction(QuickAction::quiet); },
       Intent{Intent::QuickAction{QuickAction::quiet}}, IdRule::fresh, std::nullopt},
      {"requestCapabilities", [](KivoClient& c) { return c.requestCapabilities(); },
       Intent{Intent::RequestCapabilities{}}, IdRule::fresh, std::nullopt},
      {"sendSettingsUpdate", [=](KivoClient& c) { return c.sendSettingsUpdate(patch, givenID); },
       Intent{Intent::SettingsUpdate{patch}}, IdRule::given, std::nullopt},
      {"sendOutfitChange", [=](KivoClient& c) { return c.sendOutfitChange(outfit, givenID); },
       Intent{Intent::OutfitChange{outfit}}, IdRule::given, std::nullopt},
      {"requestVoicePlayback", [](KivoClient& c) { return c.requestVoicePlayback(voiceRequest()); },
       Intent{Intent::VoicePlaybackRequest{voiceRequest()}}, IdRule::request, std::nullopt},
      {"cancelVoicePlayback", [](KivoClient& c) { return c.cancelVoicePlayback(requestID, givenID); },
       Intent{Intent::VoicePlaybackCancel{requestID}}, IdRule::given, requestID},
      {"cancelVoicePlayback fresh", [](KivoClient& c) { return c.cancelVoicePlayback(requestID); },
       Intent{Intent::VoicePlaybackCancel{requestID}}, IdRule::fresh, requestID},
      {"runTerminalCommand", [=](KivoClient& c) { return c.runTerminalCommand(terminal, givenID); },
       Intent{Intent::TerminalRun{terminal}}, IdRule::given, std::nullopt},
      {"cancelTerminalCommand", [](KivoClient& c) { return c.cancelTerminalCommand(requestID); },
       Intent{Intent::TerminalCancel{requestID}}, IdRule::fresh, requestID},
      {"requestPlatformStatus", [](KivoClient& c) { return c.requestPlatformStatus(); },
       Intent{Intent::PlatformStatusRequest{}}, IdRule::fresh, std::nullopt},
      {"runPlatformCommand", [=](KivoClient& c) { return c.runPlatformCommand(command, givenID); },
       Intent{Intent::PlatformRunCommand{command}}, IdRule::given, std::nullopt},
      // A refusal still goes out as the authorized resolution, carried unchanged.
      {"resolvePlatformApproval", [](KivoClient& c) { return c.resolvePlatformApproval(refusal()); },
       Intent{Intent::PlatformResolveApprovalAuthorized{refusal()}}, IdRule::fresh, std::nullopt},
      {"sendModelAction", [=](KivoClient& c) { return c.sendModelAction(model); },
       Intent{Intent::PlatformModelAction{model}}, IdRule::fresh, std::nullopt},
  };
}

// Makes each call twice, since one call cannot tell a fresh id from a constant one.
TEST_F(ClientFacade, EachSenderBuildsItsIntentUnderTheRightIdsToEveryConnectedMac) {
  mpc->connect(mac);
  for (const SenderCase& row : senderCases()) {
    SCOPED_TRACE(row.name);
    // Drops the previous row's sends, so that indexes 0 and 1 below belong to this row.
    mpc->sends.clear();
    const Uuid first = row.call(*client);
    const Uuid second = row.call(*client);
    // Fatal on purpose: the lines below index into the list.
    ASSERT_EQ(mpc->sends.size(), 2u);
    EXPECT_FALSE(mpc->sends[0].recipients.has_value());  // every connected host
    const auto envelope = sentIntent(0);
    // The id returned to the caller has to be the one on the wire, as callers use it to match
    // later replies.
    EXPECT_EQ(envelope.id, first);
    EXPECT_EQ(sentIntent(1).id, second);
    EXPECT_EQ(envelope.payload, row.intent);
    EXPECT_EQ(envelope.correlationId, row.correlationId);
    EXPECT_EQ(envelope.kind, EnvelopeKind::intent);
    EXPECT_EQ(envelope.version, ProtocolVersion::current);
    EXPECT_EQ(envelope.ts, clock.now());
    // The checks above tie returned ids to envelopes; this one ties them to the row's rule.
    switch (row.id) {
      case IdRule::given:
        EXPECT_EQ(first, givenID);
        EXPECT_EQ(second, givenID);
        break;
      case IdRule::fresh:
        // Two unequal ids rule out a fixed one, and the next check rules out the sample id.
        EXPECT_NE(first, second);
        EXPECT_NE(first, givenID);
        break;
      case IdRule::request:
        EXPECT_EQ(first, requestID);
        EXPECT_EQ(second, requestID);
        break;
    }
  }
  // The only connected Mac is on the local path, so after every row the remote path must still
  // have seen nothing.
  EXPECT_TRUE(link->sends.empty());
}

// No Mac is connected here, so each row must fail at the call itself and not leave a message
// waiting on either path.
TEST_F(ClientFacade, EverySenderWithoutAConnectedMacThrowsNoRecipientAndSendsNothing) {
  for (const SenderCase& row : senderCases()) {
    SCOPED_TRACE(row.name);
    try {
      (void)row.call(*client);
      // Reached only if the sender returned normally; without it, a sender that silently dropped
      // the message would pass. An exception of another type is not caught here and fails the test
      // through gtest.
      ADD_FAILURE() << "sent without a recipient";
    } catch (const KivoTransportError& error) {
      EXPECT_EQ(error, KivoTransportError::noRecipient());
      EXPECT_EQ(std::string(error.errorDescription()), "Your Mac isn't connected, so the message didn't send.");
    }
  }
  EXPECT_TRUE(mpc->sends.empty());
  EXPECT_TRUE(link->sends.empty());
}

// Covers an explicit `intentID` on both sides of the rule: equal to the request's id it is
// accepted, different from it is refused.
TEST_F(ClientFacade, VoicePlaybackGoesOutOnlyUnderItsRequestID) {
  mpc->connect(mac);
  EXPECT_EQ(client->requestVoicePlayback(voiceRequest(), requestID), requestID);
  ASSERT_EQ(mpc->sends.size(), 1u);
  EXPECT_EQ(sentIntent(0).id, requestID);

  try {
    (void)client->requestVoicePlayback(voiceRequest(), otherID);
    ADD_FAILURE() << "a foreign intent id was accepted";
  } catch (const KivoTransportError& error) {
    // Order matters in this comparison: the request's id is the expected one and the caller's id
    // the actual one.
    EXPECT_EQ(error, KivoTransportError::invalidIntentIdentity(requestID, otherID));
    EXPECT_EQ(std::string(error.errorDescription()),
              "That reply belongs to a different request, so it wasn't attached.");
  }
  // Still the one send from the accepted call, so the refusal came before anything went out.
  EXPECT_EQ(mpc->sends.size(), 1u);
}

// Feeds in an intent, a state and an event in turn and checks after each step that no other
// callback has fired.
TEST_F(ClientFacade, ReceivedEnvelopesReachOnlyTheirOwnCallbacks) {
  std::vector<Envelope<Event>> events;
  std::vector<KivoState> states;
  client->onEvent = [&](Envelope<Event> event) { events.push_back(std::move(event)); };
  client->onState = [&](KivoState state) { states.push_back(std::move(state)); };
  // 405 seconds before the fixture's clock, so an event restamped on arrival would differ from the
  // one sent.
  const support::Date ts = support::Date::fromTimeIntervalSince1970(1772357000);

  receive(WireEnvelope::intent(Intent{Intent::RequestState{}}, givenID, std::nullopt, ts));
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(states.empty());
  // The doubled word belongs to the expected text. The Mac's name may appear only as its masked
  // hash.
  EXPECT_EQ(clientLines(),
            (std::vector<std::string>{"Debug:ignoring host-only intent intent from " + maskedHash("Ada's Mac")}));

  KivoState snapshot;
  snapshot.behavior = "idle";
  snapshot.mood = 3;
  // Carries ids as well, though only the snapshot reaches onState.
  receive(WireEnvelope::state(snapshot, givenID, otherID, ts));
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], snapshot);

  const WireEnvelope event = WireEnvelope::event(Event{Event::ChatReply{"hello", std::nullopt}}, givenID, otherID, ts);
  receive(event);
  // Exactly one, which also shows that the state before it did not arrive as an event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], *event.eventEnvelope());  // ids, time stamp, version and payload as sent
  EXPECT_EQ(states.size(), 1u);
  EXPECT_EQ(clientLines().size(), 1u);  // events and states are not logged
}

// All four callbacks write to one list, so the test checks the order across them as well as the
// content of each.
TEST_F(ClientFacade, RelaysLogThenPassOnWhatTheHubReports) {
  std::vector<std::string> seen;
  client->onConnectionUpdate = [&](KivoConnectionUpdate update) {
    seen.push_back("update:" + std::string(rawValue(update.status)) + ":" + update.peerDisplayName + ":" +
                   std::string(rawValue(update.transport)));
  };
  client->onError = [&](std::string text) { seen.push_back("error:" + text); };
  client->onDiscoveredPeersChanged = [&](std::vector<MCPeerID> peers) {
    seen.push_back("discovered:" + std::to_string(peers.size()));
  };
  client->onScreenStreamFrame = [&](KivoScreenStreamFramePacket, MCPeerID peer) {
    seen.push_back("frame:" + peer.displayName());
  };
  MCPeerID other("Bo's Mac");
  mpc->discover({mac, other});
  EXPECT_EQ(client->discoveredPeers(), (std::vector<MCPeerID>{mac, other}));
  mpc->connect(mac);
  EXPECT_EQ(client->connectedPeers(), (std::vector<MCPeerID>{mac}));
  mpc->onError("Client browser is not running");
  // Calls the callback the client installed in the hub, bypassing both fake paths.
  hub->onScreenStreamFrame(KivoScreenStreamFramePacket{}, mac);

  EXPECT_EQ(seen, (std::vector<std::string>{"discovered:2", "update:connected:Ada's Mac:local",
                                            "error:Client browser is not running", "frame:Ada's Mac"}));
  // Three lines for four reports, as a screen frame is not logged. The discovered names are joined
  // with a comma and hashed as one text, not name by name.
  EXPECT_EQ(clientLines(), (std::vector<std::string>{"Debug:discovered peers: " + maskedHash("Ada's Mac, Bo's Mac"),
                                                     "Info:connection connected: " + maskedHash("Ada's Mac"),
                                                     "Error:Client browser is not running"}));
}

// Checks which path each call lands on: start and connect go to the local one, connectRemote to
// the remote one, and stop to both.
TEST_F(ClientFacade, SessionOperationsPassStraightToTheHub) {
  client->start("Ada's iPhone");
  client->connect(mac);
  client->connectRemote("127.0.0.1", 7000, "Ada's iPhone", "a-token-of-enough-length-123");
  client->stop();
  EXPECT_EQ(mpc->calls, (std::vector<std::string>{"startClient:Ada's iPhone", "invite:Ada's Mac", "stop"}));
  EXPECT_EQ(link->calls,
            (std::vector<std::string>{"connect:127.0.0.1:7000:Ada's iPhone:a-token-of-enough-length-123", "stop"}));
  // The hub keeps the name given to start.
  EXPECT_EQ(hub->localDisplayName(), "Ada's iPhone");
  // Starting reports an empty list of Macs, as the session does.
  EXPECT_EQ(clientLines(),
            (std::vector<std::string>{"Info:browsing as Ada's iPhone", "Debug:discovered peers: " + maskedHash("")}));
}

// Before a callback is set, the relay from create() answers and logs. Setting one replaces the
// relay, so the log line goes away with it.
TEST_F(ClientFacade, ThePairingCallbackOnceSetIsCalledDirectlyWithoutTheRelayLine) {
  mpc->onPairingProofRequired(mac);
  EXPECT_EQ(clientLines(),
            (std::vector<std::string>{"Info:explicit host approval required for " + maskedHash("Ada's Mac")}));

  std::vector<std::string> named;
  client->setOnPairingProofRequired([&](MCPeerID peer) { named.push_back(peer.displayName()); });
  std::vector<std::string> notices;
  client->setOnDiscoveryNotice([&](std::string text) { notices.push_back(text); });
  // Fatal on purpose: calling an empty std::function throws std::bad_function_call.
  ASSERT_TRUE(mpc->onPairingProofRequired && mpc->onDiscoveryNotice);
  // Clears the relay's earlier line, so the emptiness check below covers only the direct calls.
  logs.clear();
  mpc->onPairingProofRequired(mac);
  mpc->onDiscoveryNotice(
      "Invitation to Ada's Mac sent without identity proof: no key. Approval on the Mac will be "
      "one-time.");
  EXPECT_EQ(named, std::vector<std::string>{"Ada's Mac"});
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_TRUE(clientLines().empty());
  // The client keeps its own copy, so the getter still reports a callback after it was passed
  // down.
  EXPECT_TRUE(client->onPairingProofRequired());

  // Emptying them empties the session's too.
  client->setOnPairingProofRequired(nullptr);
  client->setOnDiscoveryNotice(nullptr);
  EXPECT_FALSE(mpc->onPairingProofRequired);
  EXPECT_FALSE(mpc->onDiscoveryNotice);
  EXPECT_FALSE(hub->onPairingProofRequired());
}

// Drives every relay once after the client is gone, with the hub still alive.
TEST_F(ClientFacade, AReleasedClientsRelaysOnlyLog) {
  // One counter serves all six callbacks, so a single stray call is enough to fail.
  int calls = 0;
  client->onConnectionUpdate = [&](KivoConnectionUpdate) { ++calls; };
  client->onError = [&](std::string) { ++calls; };
  client->onEvent = [&](Envelope<Event>) { ++calls; };
  client->onState = [&](KivoState) { ++calls; };
  client->onDiscoveredPeersChanged = [&](std::vector<MCPeerID>) { ++calls; };
  client->onScreenStreamFrame = [&](KivoScreenStreamFramePacket, MCPeerID) { ++calls; };
  const std::weak_ptr<KivoClient> weak = client;
  // The fixture holds the only expected owner, so the weak pointer must expire at once; a relay
  // holding the client strongly would keep it alive.
  client.reset();
  EXPECT_TRUE(weak.expired());  // the hub's relays do not keep it alive

  mpc->discover({mac});
  mpc->connect(mac);
  mpc->onError("MCSession not available");
  mpc->onPairingProofRequired(mac);
  const support::Date ts = clock.now();
  receive(WireEnvelope::event(Event{Event::Ack{givenID}}, givenID, std::nullopt, ts));
  receive(WireEnvelope::state(KivoState{}, givenID, std::nullopt, ts));
  receive(WireEnvelope::intent(Intent{Intent::RequestState{}}, givenID, std::nullopt, ts));
  hub->onScreenStreamFrame(KivoScreenStreamFramePacket{}, mac);

  EXPECT_EQ(calls, 0);
  // Eight reports leave five lines: the event, the state and the frame are silent, just as with a
  // live client.
  EXPECT_EQ(clientLines(), (std::vector<std::string>{
                               "Debug:discovered peers: " + maskedHash("Ada's Mac"),
                               "Info:connection connected: " + maskedHash("Ada's Mac"), "Error:MCSession not available",
                               "Info:explicit host approval required for " + maskedHash("Ada's Mac"),
                               "Debug:ignoring host-only intent intent from " + maskedHash("Ada's Mac")}));
}

}  // namespace
}  // namespace kivo::transport
