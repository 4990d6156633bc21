/*
 * Drives the host facade through a real hub whose two paths, the multipeer session and the remote
 * link, are recording fakes. Encoded envelopes, connections and errors are fed into a fake path
 * and followed up through the hub and the host's relays to the callbacks. In the other direction
 * the host is called and the fakes show what reached each path, decoded again to compare ids,
 * correlation and payload. A manual clock and a captured log make timestamps and log lines exact.
 * A companion has to be connected on a path before the host can send to it.
 */
#include "KivoTransport/peer/host_facade.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KivoProtocol/screen/packet_codec.h"
#include "KivoTransport/peer/transport_hub_test_support.h"
#include "Platform/log/unified_log.h"
#include "Support/error/domain_error.h"
#include "Support/time/date.h"

namespace kivo::transport {
namespace {

using platform::log::LogCapture;
using platform::log::LogEntry;
using platform::log::maskedHash;
using platform::multipeer::MCPeerID;
using support::Uuid;
using testing::FakeMultipeerPath;
using testing::FakeRemotePath;
using Transport = KivoConnectionUpdate::Transport;

const Uuid correlation = *Uuid::parse("11111111-2222-4333-8444-555555555555");

// A host over a hub whose two paths are fakes, with a fixed clock and the log captured; one
// companion on each path.
class HostFacade : public ::testing::Test {
 protected:
  // Keeps just the host's category, since the hub logs into the same capture, and puts the level
  // in front, as in "Info:advertising as Ada's Mac". One string comparison then covers level, text
  // and order.
  std::vector<std::string> hostLines() const {
    std::vector<std::string> lines;
    for (const LogEntry& entry : logs.entries()) {
      if (entry.category == hostLogCategory) lines.push_back(std::string(describe(entry.level)) + ":" + entry.message);
    }
    return lines;
  }
  static support::Bytes encoded(const WireEnvelope& envelope) {
    return support::Bytes::fromString(encodeWire(envelope));
  }
  // Each call draws a new envelope id while correlation and time stay fixed, so a test that
  // compares ids has to keep the envelope it sent instead of building a second one.
  WireEnvelope intentEnvelope() const {
    return WireEnvelope::intent(Intent{Intent::ChatSend{"hello", KivoChatDeliveryMode::send, std::nullopt}},
                                Uuid::random(), correlation, clock.now());
  }
  static WireEnvelope decoded(const testing::RecordedSend& send) { return decodeWire<WireEnvelope>(send.data.view()); }

  // Members are built in this order and destroyed in reverse. The capture and the clock come
  // before the hub because the hub is given the clock's address, and because lines logged while
  // the hub and the host are built or torn down should still find the capture in place.
  LogCapture logs;
  support::ManualClock clock{support::Date::fromTimeIntervalSince1970(1772357405)};
  std::shared_ptr<FakeMultipeerPath> mpc = std::make_shared<FakeMultipeerPath>();
  std::shared_ptr<FakeRemotePath> link = std::make_shared<FakeRemotePath>();
  std::shared_ptr<KivoTransport> hub = KivoTransport::create(mpc, link, {.clock = &clock, .queue = std::nullopt});
  std::shared_ptr<KivoHost> host = KivoHost::create(hub);
  MCPeerID phone{"Ada's iPhone"};
  MCPeerID tablet{"Bo's iPad"};
};

TEST_F(HostFacade, AnIntentReachesTheTransportAwareCallbackFirstWithItsPath) {
  struct Row {
    const char* name;
    Transport path;
    bool withTransport;
    bool plain;
    std::string expected;
  };
  // With both callbacks set only the transport-aware one may run, so an intent is never handled
  // twice; the plain one is a fallback. The last row has no callback at all and expects no call,
  // yet its log line is still checked below.
  const std::vector<Row> rows = {
      {"both set, local", Transport::local, true, true, "withTransport:local"},
      {"both set, remote", Transport::remote, true, true, "withTransport:remote"},
      {"only the plain one", Transport::remote, false, true, "plain"},
      {"neither", Transport::local, false, false, ""},
  };
  mpc->connect(phone);
  link->connect(tablet);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> calls;
    std::vector<std::pair<Envelope<Intent>, MCPeerID>> received;
    // Both callbacks are emptied first because the lambdas of the row before capture that row's
    // calls and received by reference, and those are gone by now.
    host->onIntentWithTransport = nullptr;
    host->onIntent = nullptr;
    if (row.withTransport) {
      host->onIntentWithTransport = [&](Envelope<Intent> intent, MCPeerID peer, Transport transport) {
        calls.push_back("withTransport:" + std::string(rawValue(transport)));
        received.emplace_back(std::move(intent), std::move(peer));
      };
    }
    if (row.plain) {
      host->onIntent = [&](Envelope<Intent> intent, MCPeerID peer) {
        calls.push_back("plain");
        received.emplace_back(std::move(intent), std::move(peer));
      };
    }
    logs.clear();
    const WireEnvelope sent = intentEnvelope();
    // The sender follows the path: the phone is connected on the multipeer fake, the tablet on the
    // link.
    const MCPeerID& from = row.path == Transport::local ? phone : tablet;
    if (row.path == Transport::local) {
      mpc->receive(encoded(sent), from);
    } else {
      link->receive(encoded(sent), from);
    }
    // Comparing the whole list, not just its first entry, also catches a second callback firing
    // for the same intent.
    EXPECT_EQ(calls, row.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.expected});
    if (!received.empty()) {
      EXPECT_EQ(received[0].first, *sent.intentEnvelope());
      EXPECT_EQ(received[0].second, from);
    }
    // One line is expected in every row, the one without callbacks included, so logging does not
    // depend on anyone listening. The companion's name appears only as a masked hash.
    EXPECT_EQ(hostLines(), (std::vector<std::string>{"Debug:received " + std::string(rawValue(row.path)) +
                                                     " intent intent from " + maskedHash(from.displayName())}));
  }
}

TEST_F(HostFacade, ThePlainRelayServesOnlyWhenTheHubHasNoTransportAwareCallback) {
  int withTransport = 0;
  std::vector<Uuid> plain;
  host->onIntentWithTransport = [&](Envelope<Intent>, MCPeerID, Transport) { ++withTransport; };
  host->onIntent = [&](Envelope<Intent> intent, MCPeerID) { plain.push_back(intent.id); };
  // Emptying the hub's own transport-aware callback makes the hub fall back to its plain one,
  // where the host has a second relay. That relay knows no path, so it calls onIntent although
  // onIntentWithTransport is set, and its log line has no "local" or "remote" in it.
  hub->onReceiveEnvelopeWithTransport = nullptr;
  const WireEnvelope sent = intentEnvelope();
  mpc->receive(encoded(sent), phone);
  EXPECT_EQ(withTransport, 0);
  EXPECT_EQ(plain, std::vector<Uuid>{sent.id()});
  EXPECT_EQ(hostLines(), (std::vector<std::string>{"Debug:received intent intent from " + maskedHash("Ada's iPhone")}));
}

TEST_F(HostFacade, EventsAndStatesFromACompanionLeaveNoTrace) {
  int calls = 0;
  host->onIntentWithTransport = [&](Envelope<Intent>, MCPeerID, Transport) { ++calls; };
  host->onIntent = [&](Envelope<Intent>, MCPeerID) { ++calls; };
  const auto event = WireEnvelope::event(Event{Event::Ack{correlation}}, Uuid::random(), std::nullopt, clock.now());
  const auto state = WireEnvelope::state(KivoState{}, Uuid::random(), std::nullopt, clock.now());
  // The first pass goes through the transport-aware relay, the second through the plain one,
  // because each relay has to drop non-intents by itself. Neither pass may leave a host log line.
  for (bool plainOnly : {false, true}) {
    if (plainOnly) hub->onReceiveEnvelopeWithTransport = nullptr;
    mpc->receive(encoded(event), phone);
    link->receive(encoded(state), tablet);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(hostLines().empty());
}

TEST_F(HostFacade, RepliesGoToTheNamedCompanionOrToEveryOneEachUnderAFreshID) {
  mpc->connect(phone);
  link->connect(tablet);
  const Event reply{Event::ChatReply{"hi", std::nullopt}};

  host->send(reply, correlation);  // everyone: the multipeer session's peers and the link's
  host->send(reply, correlation, phone);
  host->send(reply, std::nullopt, tablet);
  // Three sends make two per path: the one to everyone reaches both, then the phone's goes to
  // multipeer only and the tablet's to the link only.
  ASSERT_EQ(mpc->sends.size(), 2u);
  ASSERT_EQ(link->sends.size(), 2u);
  // On the multipeer path "everyone" is an absent recipient list, which leaves the choice to the
  // session, while the link is handed its connected companions by name.
  EXPECT_FALSE(mpc->sends[0].recipients.has_value());
  EXPECT_EQ(link->sends[0].recipients, std::vector<MCPeerID>{tablet});
  EXPECT_EQ(mpc->sends[1].recipients, std::vector<MCPeerID>{phone});
  EXPECT_EQ(link->sends[1].recipients, std::vector<MCPeerID>{tablet});
  EXPECT_EQ(mpc->sends[0].data, link->sends[0].data);  // one encoding for both paths

  const WireEnvelope toAll = decoded(mpc->sends[0]);
  const WireEnvelope toPhone = decoded(mpc->sends[1]);
  const WireEnvelope toTablet = decoded(link->sends[1]);
  for (const WireEnvelope* sent : {&toAll, &toPhone, &toTablet}) {
    ASSERT_NE(sent->eventEnvelope(), nullptr);
    EXPECT_EQ(sent->eventEnvelope()->payload, reply);
    EXPECT_EQ(sent->ts(), clock.now());
  }
  EXPECT_EQ(toAll.correlationId(), correlation);
  EXPECT_EQ(toPhone.correlationId(), correlation);
  EXPECT_EQ(toTablet.correlationId(), std::nullopt);
  // The first two sends carry the same event and correlation, so differing ids show that the id
  // belongs to the send and not to the content.
  EXPECT_NE(toAll.id(), toPhone.id());
  EXPECT_NE(toPhone.id(), toTablet.id());

  KivoState snapshot;
  snapshot.behavior = "focused";
  host->broadcast(snapshot);
  host->send(snapshot, phone);
  // The broadcast adds one send to each path and the state for the phone adds one to multipeer
  // alone, so the counts go from 2 and 2 to 4 and 3.
  ASSERT_EQ(mpc->sends.size(), 4u);
  ASSERT_EQ(link->sends.size(), 3u);
  EXPECT_FALSE(mpc->sends[2].recipients.has_value());
  EXPECT_EQ(mpc->sends[3].recipients, std::vector<MCPeerID>{phone});
  for (const auto* send : {&mpc->sends[2], &mpc->sends[3], &link->sends[2]}) {
    const WireEnvelope sent = decoded(*send);
    ASSERT_NE(sent.stateEnvelope(), nullptr);
    EXPECT_EQ(sent.stateEnvelope()->payload, snapshot);
    // States are not answers to an intent, so they carry no correlation id.
    EXPECT_EQ(sent.correlationId(), std::nullopt);
  }
  EXPECT_NE(decoded(mpc->sends[2]).id(), decoded(mpc->sends[3]).id());
}

TEST_F(HostFacade, SendingWithNoCompanionConnectedThrowsNoRecipient) {
  const std::vector<std::pair<const char*, std::function<void()>>> sends = {
      {"broadcast", [&] { host->broadcast(KivoState{}); }},
      {"event to everyone", [&] { host->send(Event{Event::Ack{correlation}}); }},
      {"event to a departed companion", [&] { host->send(Event{Event::Ack{correlation}}, correlation, phone); }},
      {"state to a departed companion", [&] { host->send(KivoState{}, tablet); }},
  };
  // The phone connects and leaves again, so a hub that remembered old peers would fail here; the
  // tablet is never connected at all.
  mpc->connect(phone);
  mpc->disconnect(phone);
  for (const auto& [name, call] : sends) {
    SCOPED_TRACE(name);
    try {
      // Only KivoTransportError is caught. Any other exception leaves the loop and fails the test,
      // which holds the host to rethrowing the hub's error unchanged.
      call();
      ADD_FAILURE() << "sent without a recipient";
    } catch (const KivoTransportError& error) {
      EXPECT_EQ(error, KivoTransportError::noRecipient());
    }
  }
  // The refusal comes before either path is touched, so no companion can get half of a broadcast.
  EXPECT_TRUE(mpc->sends.empty());
  EXPECT_TRUE(link->sends.empty());
}

TEST_F(HostFacade, TheScreenStreamOpensOnThePathThatHoldsTheCompanion) {
  mpc->connect(phone);
  link->connect(tablet);
  const std::string channel(KivoScreenStreamCodec::channelName);
  // The cast yields null if the stream did not come from a fake, and the assertion below stops the
  // test before that null is used.
  auto local = std::dynamic_pointer_cast<testing::RecordingOutputStream>(host->openScreenStream(channel, phone));
  auto remote = std::dynamic_pointer_cast<testing::RecordingOutputStream>(host->openScreenStream(channel, tablet));
  ASSERT_TRUE(local && remote);
  EXPECT_EQ(local->path, "local");
  EXPECT_EQ(remote->path, "remote");
  EXPECT_EQ(remote->name, channel);

  // A peer on neither path is tried over multipeer, so an error planted there is the one that must
  // come out, with its domain and code 2 intact.
  mpc->streamError = mpcSessionError(2);
  try {
    (void)host->openScreenStream(channel, MCPeerID("Someone else"));
    ADD_FAILURE() << "a stream opened without a session";
  } catch (const support::DomainError& error) {
    EXPECT_EQ(error.domain(), "KivoTransport");
    EXPECT_EQ(error.code(), 2);
  }
}

TEST_F(HostFacade, OperationsPassToTheHubAndLogNeitherPortNorToken) {
  const std::string token = "a-token-of-enough-length-123";
  host->start("Ada's Mac");
  host->startRemoteAccess("Ada's Mac", 7443, token);
  host->stopRemoteAccess();
  host->stop();
  EXPECT_EQ(mpc->calls, (std::vector<std::string>{"startHost:Ada's Mac", "stop"}));
  // The link sees "stopHost" from stopRemoteAccess() and then "stop" from stop(): ending remote
  // access leaves multipeer running, while stop() ends both paths.
  EXPECT_EQ(link->calls, (std::vector<std::string>{"startHost:Ada's Mac:7443:" + token, "stopHost", "stop"}));
  EXPECT_EQ(hostLines(), (std::vector<std::string>{"Info:advertising as Ada's Mac",
                                                   "Info:starting remote access listener as Ada's Mac"}));
  // This walks the entries of every category, not only the host's, so a port or token logged by
  // the hub on the way would be found as well.
  for (const LogEntry& entry : logs.entries()) {
    EXPECT_EQ(entry.message.find(token), std::string::npos) << entry.message;
    EXPECT_EQ(entry.message.find("7443"), std::string::npos) << entry.message;
  }
}

TEST_F(HostFacade, TheTwoForwardedCallbacksReachThePathsEvenWhenSetLate) {
  // Remote access is already running when the callbacks are set, so setting them has to reach a
  // path in use and not just be stored for the next start.
  host->startRemoteAccess("Ada's Mac", 0, "a-token-of-enough-length-123");
  std::vector<bool> states;
  host->setOnRemoteListenerStateChange([&](bool ready) { states.push_back(ready); });
  // Calling an empty std::function throws, so the test stops here if the callback did not get
  // through to the link.
  ASSERT_TRUE(link->onListenerStateChange);
  link->onListenerStateChange(true);
  link->onListenerStateChange(false);
  EXPECT_EQ(states, (std::vector<bool>{true, false}));

  std::vector<std::string> asked;
  host->setOnInvitationDecision(
      [&](MCPeerID peer, std::optional<KivoPeerIdentity> identity, MPCSession::DecideFunction decide) {
        asked.push_back(peer.displayName() + ":" + (identity ? "identity" : "none"));
        decide(true);
      });
  ASSERT_TRUE(mpc->onInvitationDecision);
  bool accepted = false;
  mpc->onInvitationDecision(phone, std::nullopt, [&](bool accept) { accepted = accept; });
  EXPECT_EQ(asked, std::vector<std::string>{"Ada's iPhone:none"});
  EXPECT_TRUE(accepted);

  // Clearing has to travel the same way down. A callback left behind in a path would go on calling
  // into lambdas whose captured locals end with their scope.
  host->setOnRemoteListenerStateChange(nullptr);
  host->setOnInvitationDecision(nullptr);
  EXPECT_FALSE(link->onListenerStateChange);
  EXPECT_FALSE(mpc->onInvitationDecision);
  EXPECT_FALSE(hub->onRemoteListenerStateChange());
}

TEST_F(HostFacade, RelaysLogConnectionUpdatesAndErrorsBeforePassingThemOn) {
  std::vector<std::string> seen;
  host->onConnectionUpdate = [&](KivoConnectionUpdate update) {
    seen.push_back(std::string(rawValue(update.status)) + ":" + update.peerDisplayName + ":" +
                   std::string(rawValue(update.transport)));
  };
  host->onError = [&](std::string text) { seen.push_back("error:" + text); };
  link->connect(tablet);
  link->onError("Remote host authentication failed.");
  EXPECT_EQ(seen, (std::vector<std::string>{"connected:Bo's iPad:remote", "error:Remote host authentication failed."}));
  // The log shows the name only as a masked hash, whereas the callback above received it in plain
  // text.
  EXPECT_EQ(hostLines(), (std::vector<std::string>{"Info:connection connected: " + maskedHash("Bo's iPad"),
                                                   "Error:Remote host authentication failed."}));
}

TEST_F(HostFacade, AReleasedHostsRelaysOnlyLog) {
  int calls = 0;
  host->onIntentWithTransport = [&](Envelope<Intent>, MCPeerID, Transport) { ++calls; };
  host->onIntent = [&](Envelope<Intent>, MCPeerID) { ++calls; };
  host->onConnectionUpdate = [&](KivoConnectionUpdate) { ++calls; };
  host->onError = [&](std::string) { ++calls; };
  // The hub is still held by the fixture when the host is released. If a relay held the host
  // strongly, the hub would keep it alive and this pointer would not expire.
  const std::weak_ptr<KivoHost> weak = host;
  host.reset();
  EXPECT_TRUE(weak.expired());

  mpc->connect(phone);
  mpc->receive(encoded(intentEnvelope()), phone);
  mpc->onError("Advertiser failed");
  EXPECT_EQ(calls, 0);
  // The relays still run and log in full, then find no host to pass anything to, so the call count
  // stays zero.
  EXPECT_EQ(hostLines(),
            (std::vector<std::string>{"Info:connection connected: " + maskedHash("Ada's iPhone"),
                                      "Debug:received local intent intent from " + maskedHash("Ada's iPhone"),
                                      "Error:Advertiser failed"}));
}

}  // namespace
}  // namespace kivo::transport
