/*
 * Exercises the hub's routing, stamping, stopping and callback forwarding over two fake paths. A
 * test connects peers on the fakes, calls the hub, then compares what each fake recorded in its
 * calls, sends and streams with what was expected. The fixture holds the fakes as well as the hub,
 * so they can still be inspected, and can still report, after the hub is released. Time comes from
 * a manual clock, which makes the envelope timestamps predictable.
 */
#include "KivoTransport/peer/transport_hub.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KivoTransport/peer/transport_hub_test_support.h"

namespace kivo::transport {
namespace {

using platform::multipeer::MCPeerID;
using testing::FakeMultipeerPath;
using testing::FakeRemotePath;
using testing::HubRecorder;

// Members are public because the table's set-up lambdas run inside a derived test class and reach
// them through a TransportHubTest reference, which protected access would not allow.
class TransportHubTest : public ::testing::Test {
 public:
  // The hub is created in the body, once the member initialisers have made both fakes.
  TransportHubTest() : clock(*support::parseISO8601("2026-05-04T10:20:30Z")) {
    hub = KivoTransport::create(mpc, link, testing::fixedClock(clock));
  }

  // The timestamp is fixed but the id is random, so two calls with the same text give envelopes
  // that encode differently.
  static WireEnvelope chat(std::string text) {
    return WireEnvelope::intent(Intent{Intent::ChatSend{std::move(text)}}, support::Uuid::random(), std::nullopt,
                                *support::parseISO8601("2026-05-04T10:20:30Z"));
  }

  // Keeps an absent list apart from an empty one: no list gives {"<every>"}, an empty list gives
  // {}.
  static std::vector<std::string> names(const std::optional<std::vector<MCPeerID>>& peers) {
    if (!peers) return {"<every>"};
    std::vector<std::string> out;
    for (const MCPeerID& peer : *peers) out.push_back(peer.displayName());
    return out;
  }

  // Declared before the hub and so destroyed after it; the hub reads this clock whenever it stamps
  // an envelope.
  support::ManualClock clock;
  std::shared_ptr<FakeMultipeerPath> mpc = std::make_shared<FakeMultipeerPath>();
  std::shared_ptr<FakeRemotePath> link = std::make_shared<FakeRemotePath>();
  std::shared_ptr<KivoTransport> hub;
};

// Who receives a send: the peers given to each path, or a refusal.
TEST_F(TransportHubTest, SendPicksThePathThatHoldsEachPeer) {
  // Each MCPeerID made here is an identity of its own. The three called "Ada's iPad" share a name
  // but not a peer key, and several rows depend on that difference.
  const MCPeerID phone("Ada's iPhone");    // paired over the multipeer session
  const MCPeerID remote("Ada's iPad");     // a token holder over the link
  const MCPeerID stranger("Nobody");       // neither path knows it
  const MCPeerID lookalike("Ada's iPad");  // a multipeer peer announcing the remote one's name
  const MCPeerID redialled("Ada's iPad");  // the remote companion's second connection

  enum class Outcome { sent, noRecipient, sessionFailure };
  // The expected sends hold one inner list per call to a path, so {} means that the path was not
  // called at all.
  struct Row {
    const char* name;
    std::function<void(TransportHubTest&)> setUp;
    std::optional<std::vector<MCPeerID>> to;
    Outcome outcome;
    std::vector<std::vector<std::string>> multipeerSends;
    std::vector<std::vector<std::string>> remoteSends;
  };
  const std::vector<Row> rows = {
      {"an empty list reaches nobody, even while peers are connected",
       [&](TransportHubTest& t) {
         // The list is set but empty, so neither target list gains an entry and the peers
         // connected here make no difference.
         t.mpc->connect(phone);
         t.link->connect(remote);
       },
       std::vector<MCPeerID>{},
       Outcome::noRecipient,
       {},
       {}},
      {"no list while nothing is connected", [](TransportHubTest&) {}, std::nullopt, Outcome::noRecipient, {}, {}},
      {"a session that runs with nobody connected",
       [](TransportHubTest& t) { t.mpc->startHost("Mac"); },
       std::nullopt,
       Outcome::noRecipient,
       {},
       {}},
      {"one given peer per path",
       [&](TransportHubTest& t) {
         // The phone's key is in the session's set and goes there; the iPad's key is known only to
         // the link and goes to the link.
         t.mpc->connect(phone);
         t.link->connect(remote);
       },
       std::vector<MCPeerID>{phone, remote},
       Outcome::sent,
       {{"Ada's iPhone"}},
       {{"Ada's iPad"}}},
      {"no list: every multipeer peer and every link peer",
       [&](TransportHubTest& t) {
         // The session gets no list, hence "<every>", while the link is given its recipients by
         // name.
         t.mpc->connect(phone);
         t.link->connect(remote);
       },
       std::nullopt,
       Outcome::sent,
       {{"<every>"}},
       {{"Ada's iPad"}}},
      {"no list: a peer held by both paths goes over the session only",
       [&](TransportHubTest& t) {
         // The phone's key is among the session's, so the loop over the link's peers skips it and
         // the link is left with no target.
         t.mpc->connect(phone);
         t.link->connect(phone);
       },
       std::nullopt,
       Outcome::sent,
       {{"<every>"}},
       {}},
      {"a given peer that neither path holds is refused",
       [&](TransportHubTest& t) {
         t.mpc->connect(phone);
         t.link->connect(remote);
       },
       std::vector<MCPeerID>{stranger},
       Outcome::noRecipient,
       {},
       {}},
      {"a departed multipeer peer named like a remote connection gets nothing over the link",
       [&](TransportHubTest& t) {
         // After the disconnect the session no longer holds this peer, and the link never reported
         // its key. The link does have a connection under the same name, so a check by name alone
         // would wrongly send there.
         t.mpc->connect(lookalike);
         t.mpc->disconnect(lookalike);
         t.link->connect(remote);
       },
       std::vector<MCPeerID>{lookalike},
       Outcome::noRecipient,
       {},
       {}},
      {"a remote peer that re-dialled under its name is still sent to over the link",
       [&](TransportHubTest& t) {
         // The send names the first identity, whose key is still remembered after its disconnect;
         // the second connection satisfies the check by name.
         t.link->connect(remote);
         t.link->disconnect(remote);
         t.link->connect(redialled);
       },
       std::vector<MCPeerID>{remote},
       Outcome::sent,
       {},
       {{"Ada's iPad"}}},
      {"a remote peer whose name no connection announces any more is refused",
       [&](TransportHubTest& t) {
         // The key is still remembered, but the link has no connection under the name any more, so
         // the last test of isRemoteTarget fails.
         t.link->connect(remote);
         t.link->disconnect(remote);
       },
       std::vector<MCPeerID>{remote},
       Outcome::noRecipient,
       {},
       {}},
      {"a failing session send stops the remote half",
       [&](TransportHubTest& t) {
         // Both peers are valid targets, so an empty list of link sends shows that the exception
         // left send() before the link's turn.
         t.mpc->connect(phone);
         t.link->connect(remote);
         t.mpc->sendError = support::DomainError("MCSessionErrorDomain", 1, "The peer is not connected.");
       },
       std::vector<MCPeerID>{phone, remote},
       Outcome::sessionFailure,
       {},
       {}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TransportHubTest& t = *this;
    // Fresh fakes for each row keep sends, connections and the injected error from leaking into
    // the next one.
    t.mpc = std::make_shared<FakeMultipeerPath>();
    t.link = std::make_shared<FakeRemotePath>();
    // Replacing the hub destroys the previous row's, which stops its own old fakes and not the new
    // ones.
    t.hub = KivoTransport::create(t.mpc, t.link, testing::fixedClock(t.clock));
    row.setUp(t);

    // Kept in a variable because the expected bytes must come from this very envelope, random id
    // included.
    const WireEnvelope envelope = chat("hello");
    Outcome outcome = Outcome::sent;
    try {
      t.hub->send(envelope, row.to);
    } catch (const KivoTransportError& error) {
      // Pins the exact error, so another KivoTransportError would not pass as a missing recipient.
      EXPECT_EQ(error, KivoTransportError::noRecipient());
      outcome = Outcome::noRecipient;
    } catch (const support::DomainError& error) {
      EXPECT_EQ(error.domain(), "MCSessionErrorDomain");
      outcome = Outcome::sessionFailure;
    }
    EXPECT_EQ(outcome, row.outcome);

    std::vector<std::vector<std::string>> multipeerSends, remoteSends;
    // Encoded separately from the hub, to compare with the bytes each path received.
    const std::string expected = encodeWire(envelope);
    for (const auto& sent : t.mpc->sends) {
      multipeerSends.push_back(names(sent.recipients));
      EXPECT_EQ(sent.data.view(), expected);
    }
    for (const auto& sent : t.link->sends) {
      remoteSends.push_back(names(sent.recipients));
      EXPECT_EQ(sent.data.view(), expected);  // both paths carry the same bytes
    }
    EXPECT_EQ(multipeerSends, row.multipeerSends);
    EXPECT_EQ(remoteSends, row.remoteSends);
  }
}

TEST_F(TransportHubTest, RefusesBeforeEncodingAnEnvelopeThatCannotBeEncoded) {
  // NaN has no JSON form, so encoding this envelope must fail.
  const WireEnvelope unencodable = WireEnvelope::intent(Intent{Intent::RemoteScroll{std::nan(""), 0}},
                                                        support::Uuid::random(), std::nullopt, clock.now());
  // With nobody connected the recipient check throws first; an EncodingError here would mean the
  // order had been swapped.
  EXPECT_THROW(hub->send(unencodable), KivoTransportError);
  // One peer is enough to pass the recipient check, so the same envelope now gets as far as the
  // encoder, and nothing reaches the session.
  mpc->connect(MCPeerID("Ada's iPhone"));
  EXPECT_THROW(hub->send(unencodable), support::json::EncodingError);
  EXPECT_TRUE(mpc->sends.empty());
}

TEST_F(TransportHubTest, TypedSendsStampTheClockAndCurrentVersion) {
  mpc->connect(MCPeerID("Ada's Mac"));
  const support::Uuid id = support::Uuid::random();
  const support::Uuid correlation = support::Uuid::random();

  hub->sendIntent(Intent{Intent::RequestState{}}, id);
  // The manual clock moves only when told: 10:20:30 plus 5 seconds gives the 10:20:35 expected of
  // the event below.
  clock.advance(5);
  hub->sendEvent(Event{Event::Ack{id}}, support::Uuid::random(), correlation);
  hub->sendState(KivoState{});

  ASSERT_EQ(mpc->sends.size(), 3u);
  const auto intent = decodeWire<WireEnvelope>(mpc->sends[0].data.view());
  EXPECT_EQ(intent.kind(), EnvelopeKind::intent);
  EXPECT_EQ(intent.id(), id);
  EXPECT_EQ(intent.correlationId(), std::nullopt);
  // Pins the protocol version written into envelopes; raising that version means changing this
  // text too.
  EXPECT_EQ(intent.version().stringValue(), "1.3.0");
  EXPECT_EQ(support::formatISO8601(intent.ts()), "2026-05-04T10:20:30Z");

  const auto event = decodeWire<WireEnvelope>(mpc->sends[1].data.view());
  EXPECT_EQ(event.kind(), EnvelopeKind::event);
  EXPECT_EQ(event.correlationId(), correlation);
  EXPECT_EQ(support::formatISO8601(event.ts()), "2026-05-04T10:20:35Z");
  EXPECT_EQ(decodeWire<WireEnvelope>(mpc->sends[2].data.view()).kind(), EnvelopeKind::state);
  // The state was sent without an id, so the default argument must have made a new one.
  EXPECT_NE(decodeWire<WireEnvelope>(mpc->sends[2].data.view()).id(), id);
}

TEST_F(TransportHubTest, StreamsGoOverTheLinkOnlyToTheLinksOwnPeers) {
  const MCPeerID phone("Ada's iPad");   // paired over the session, named like the remote one
  const MCPeerID remote("Ada's iPad");  // the link's own peer
  // Both peers are connected under one name, so only their keys can lead each stream to the right
  // path.
  mpc->connect(phone);
  link->connect(remote);
  const std::string channel(KivoScreenStreamCodec::channelName);

  struct Row {
    const char* name;
    MCPeerID peer;
    std::string path;
  };
  const Row rows[] = {
      {"a multipeer peer named like a remote connection", phone, "local"},
      {"the link's own peer", remote, "remote"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fakes hand out recording streams that remember which path opened them and for which
    // peer.
    const auto stream = std::dynamic_pointer_cast<testing::RecordingOutputStream>(hub->openStream(channel, row.peer));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->path, row.path);
    EXPECT_TRUE(stream->peer == row.peer);
  }

  // Once the multipeer peer has left, a stream to it is the session's to refuse, not the link's.
  mpc->disconnect(phone);
  // Gives the fake session a refusal to throw; seeing exactly this error proves that the request
  // went to the session.
  mpc->streamError = support::DomainError("KivoTransport", 2, "MCSession not started");
  try {
    hub->openStream(channel, phone);
    ADD_FAILURE() << "expected the session's refusal";
  } catch (const support::DomainError& error) {
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(error.sentence(), "MCSession not started");
  }
  // The one stream is from the link's own peer in the table; a second would mean that the departed
  // peer had been passed to the link by its name.
  EXPECT_EQ(link->streams.size(), 1u);
}

TEST_F(TransportHubTest, StartsAndStopsEachPathAndKeepsTheLastDisplayName) {
  HubRecorder seen(*hub);
  hub->startHost("Ada's Mac");
  hub->startRemoteHost("Ada's Mac (remote)", 7420, "a-token-of-twenty-four-chars");
  hub->stopRemoteHost();
  hub->connect(MCPeerID("Host"));
  hub->connectRemote("127.0.0.1", 7420, "Ada's iPhone", "tok");
  EXPECT_EQ(hub->localDisplayName(), "Ada's iPhone");
  hub->startClient("Ada's iPhone 2");
  EXPECT_EQ(hub->localDisplayName(), "Ada's iPhone 2");

  mpc->discover({MCPeerID("Studio")});
  mpc->connect(MCPeerID("Host"));
  link->connect(MCPeerID("Remote"));
  // Two bytes are too few for a whole packet, so they stay buffered and give stop() some stream
  // state to drop.
  link->receiveStream(support::Bytes{'K', 'V'}, std::string(KivoScreenStreamCodec::channelName), MCPeerID("Remote"));
  ASSERT_EQ(hub->remoteStreamBufferKeys().size(), 1u);
  // Discards what discovery and connecting reported, so that the lines checked below come from
  // stop() alone.
  seen.lines.clear();

  hub->stop();
  // The session's calls and the link's are recorded separately, so their order relative to each
  // other is not checked here.
  EXPECT_EQ(mpc->calls,
            (std::vector<std::string>{"startHost:Ada's Mac", "invite:Host", "startClient:Ada's iPhone 2", "stop"}));
  EXPECT_EQ(link->calls, (std::vector<std::string>{"startHost:Ada's Mac (remote):7420:a-token-of-twenty-four-chars",
                                                   "stopHost", "connect:127.0.0.1:7420:Ada's iPhone:tok", "stop"}));
  // The only callback during stop: the session's empty discovered list.
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"discovered:"}));
  EXPECT_TRUE(hub->connectedPeers().empty());
  EXPECT_TRUE(hub->discoveredPeers().empty());
  EXPECT_TRUE(hub->remoteStreamBufferKeys().empty());
  EXPECT_TRUE(hub->activeStreamReceiverKeys().empty());
  // The name outlives stop(), unlike the peers and streams.
  EXPECT_EQ(hub->localDisplayName(), "Ada's iPhone 2");
}

TEST_F(TransportHubTest, StopOnANewHubCallsNothing) {
  HubRecorder seen(*hub);
  // Nothing was started or discovered, so here not even an empty discovered list may be reported.
  hub->stop();
  EXPECT_TRUE(seen.lines.empty());
  EXPECT_EQ(hub->localDisplayName(), std::nullopt);
}

TEST_F(TransportHubTest, ForwardedCallbacksReachTheirPathAndClearThere) {
  std::vector<std::string> seen;
  hub->setOnDiscoveryNotice([&](std::string text) { seen.push_back("notice:" + text); });
  hub->setOnPairingProofRequired([&](MCPeerID peer) { seen.push_back("proof:" + peer.displayName()); });
  hub->setOnInvitationDecision([&](MCPeerID peer, std::optional<KivoPeerIdentity>, MPCSession::DecideFunction) {
    seen.push_back("invitation:" + peer.displayName());
  });
  hub->setOnRemoteListenerStateChange([&](bool ready) { seen.push_back(ready ? "listener:yes" : "listener:no"); });

  // The callbacks are invoked on the fakes, which shows that each setter handed its function on to
  // the right path.
  mpc->onDiscoveryNotice("Invitation to Mac sent without identity proof");
  mpc->onPairingProofRequired(MCPeerID("Mac"));
  mpc->onInvitationDecision(MCPeerID("Phone"), std::nullopt, [](bool) {});
  link->onListenerStateChange(true);
  EXPECT_EQ(seen, (std::vector<std::string>{"notice:Invitation to Mac sent without identity proof", "proof:Mac",
                                            "invitation:Phone", "listener:yes"}));
  EXPECT_TRUE(static_cast<bool>(hub->onDiscoveryNotice()));

  // A null pointer makes an empty std::function, which must replace the path's callback as well as
  // the hub's stored one.
  hub->setOnDiscoveryNotice(nullptr);
  hub->setOnPairingProofRequired(nullptr);
  hub->setOnInvitationDecision(nullptr);
  hub->setOnRemoteListenerStateChange(nullptr);
  EXPECT_FALSE(mpc->onDiscoveryNotice);
  EXPECT_FALSE(mpc->onPairingProofRequired);
  EXPECT_FALSE(mpc->onInvitationDecision);
  EXPECT_FALSE(link->onListenerStateChange);
  EXPECT_FALSE(static_cast<bool>(hub->onDiscoveryNotice()));
}

TEST_F(TransportHubTest, ReleasingTheHubStopsBothPathsAndSilencesTheirCallbacks) {
  bool called = false;
  hub->onError = [&](std::string) { called = true; };
  hub->onConnectionUpdate = [&](KivoConnectionUpdate) { called = true; };
  // Expiry after the reset proves that no path callback owns the hub; a strong capture would keep
  // hub and path alive through each other.
  std::weak_ptr<KivoTransport> weak = hub;
  hub.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(mpc->calls, std::vector<std::string>{"stop"});
  EXPECT_EQ(link->calls, std::vector<std::string>{"stop"});

  // The fakes still have their relays installed, but locking the weak pointer now fails, so none
  // of these late reports may reach the owner's callbacks.
  mpc->onError("late");
  link->connect(MCPeerID("Late"));
  mpc->receive(support::Bytes::fromString("{}"), MCPeerID("Late"));
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace kivo::transport
