/*
 * Checks the rules of MPCSession in one process, without any network. A start makes the session
 * create fake objects, which the fabric keeps in order of creation; the tests then play the
 * framework by calling the delegate entry points with the newest or an earlier object. What the
 * session lets through arrives on the main queue, where the fixture's callbacks turn it into lines
 * of text. take() drains that queue and hands the lines over, so a test compares one exact list
 * per step. Calling a restart before take() is how the tests put an event in flight between two
 * runs.
 */
#include "KivoTransport/peer/mpc_session.h"

#include <gtest/gtest.h>

#include "KivoTransport/peer/mpc_session_test_support.h"
#include "KivoTransport/peer/pairing_authenticator.h"

namespace kivo::transport {
namespace {

using namespace testing;

// One session over the recording fabric, with every callback written down as one line.
class MPCSessionTest : public ::testing::Test {
 protected:
  // These callbacks are set before any start, so a test sees the very first empty peer list too.
  // The stream callback lets go of its stream without closing it, so a `closed` flag found later
  // was set by the session.
  void SetUp() override {
    mpc->onData = [this](support::Bytes data, MCPeerID peer) {
      events.push_back("data " + std::string(data.view()) + " from " + peer.displayName());
    };
    mpc->onStream = [this](std::shared_ptr<platform::stream::InputStream>, std::string name, MCPeerID peer) {
      events.push_back("stream " + name + " from " + peer.displayName());
    };
    mpc->onPeerStateChange = [this](MCPeerID peer, mp::MCSessionState state) {
      events.push_back(peer.displayName() + " " + mp::describe(state));
    };
    mpc->onDiscoveredPeersChanged = [this](std::vector<MCPeerID> peers) {
      std::string line = "peers:";
      for (const auto& peer : peers) line += " " + peer.displayName();
      events.push_back(line);
    };
    mpc->onDiscoveryNotice = [this](std::string text) { events.push_back("notice " + text); };
    mpc->onError = [this](std::string text) { events.push_back("error " + text); };
  }

  // Drains first, because callbacks are queued and not called within the delegate call. The
  // exchange leaves `events` empty, so the next take() shows only what came after this one.
  std::vector<std::string> take() {
    drainMain();
    return std::exchange(events, {});
  }
  // The three accessors return the newest object and need at least one to exist, so they follow a
  // start of the matching role. Objects of earlier runs are reached by index or through a pointer
  // saved before the restart.
  FakeSession& lastSession() { return *fabric->sessions.back(); }
  FakeBrowser& lastBrowser() { return *fabric->browsers.back(); }
  FakeAdvertiser& lastAdvertiser() { return *fabric->advertisers.back(); }
  void found(const MCPeerID& peer, mp::DiscoveryInfo info) { mpc->foundPeer(lastBrowser(), peer, info); }

  // `fabric` and `stores` must stay above `mpc`, whose initializer uses both: members are
  // initialized in the order of declaration.
  std::shared_ptr<FakeFabric> fabric = std::make_shared<FakeFabric>();
  CompanionStores stores;
  std::shared_ptr<MPCSession> mpc = MPCSession::create(stores.peerIDs, stores.signingKeys, nullptr, fabric);
  std::vector<std::string> events;
  // 32 bytes make 44 base64 characters, the last of them one "=".
  const std::string challengeText = support::base64Encode(support::Bytes(32, 0x5a));
};

TEST(MPCSessionDisplayName, TrimsFallsBackAndCuts) {
  struct Row {
    std::string name;
    std::string hostName;
    std::string expected;
  };
  std::string accented;
  // 48 characters pass the limit on characters but take 96 bytes. The byte limit of 63 then leaves
  // 31 of them, 62 bytes, as a 32nd would end at byte 64; cutting at 63 would split a character.
  for (int i = 0; i < 48; ++i) accented += "\xC3\xA9";  // é, two bytes each
  // The first rows show the order of choice: the trimmed name, then the host name if nothing is
  // left, then "Kivo" if that is empty as well.
  const std::vector<Row> rows = {
      {"  Ada's iPhone \n", "host", "Ada's iPhone"},
      {" \n\t ", "mac-mini.local", "mac-mini.local"},
      {"", "", "Kivo"},
      {std::string(60, 'x'), "host", std::string(48, 'x')},
      // A peer ID carries 63 bytes: 31 two-byte characters fit.
      {accented, "host", accented.substr(0, 62)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(resolvedDisplayName(row.name, row.hostName), row.expected) << row.name;
  }
  // The form with one argument takes the machine's host name as its fallback. Resolving that name
  // on the other side too keeps the test independent of the machine, even where the name is long
  // enough to be cut.
  EXPECT_EQ(resolvedDisplayName("   "), resolvedDisplayName(machineHostName()));
}

TEST_F(MPCSessionTest, HostAdvertisesItsRoleAndAFreshChallenge) {
  mpc->startHost("Ada's Mac");
  // A single entry also shows that a host makes no browser, since both kinds of object record
  // their service type here.
  EXPECT_EQ(fabric->serviceTypes, std::vector<std::string>{"korvane-v1"});
  const mp::DiscoveryInfo info = lastAdvertiser().info;
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info.at("role"), "host");
  ASSERT_EQ(info.at("challenge").size(), 44u);
  EXPECT_EQ(support::base64Decode(info.at("challenge"))->size(), 32u);
  EXPECT_TRUE(lastAdvertiser().advertising);
  EXPECT_EQ(lastSession().myPeerID().displayName(), "Ada's Mac");
  EXPECT_EQ(mpc->session(), fabric->sessions.back());
  // A start reports the empty list even though nothing was listed before.
  EXPECT_EQ(take(), std::vector<std::string>{"peers:"});

  mpc->startHost("Ada's Mac");
  EXPECT_NE(fabric->advertisers[1]->info.at("challenge"), info.at("challenge"));
  // Both runs use the same display name, yet a host gets a new peer ID at each of these starts;
  // equality of peer IDs is therefore not equality of names.
  EXPECT_FALSE(fabric->sessions[0]->myPeerID() == fabric->sessions[1]->myPeerID());
  EXPECT_FALSE(fabric->advertisers[0]->advertising);

  // The switch is static and would affect later tests, so it is turned off right after the one
  // start that needs it. Without random bytes the host still advertises, but leaves out the
  // challenge.
  MCPairingAuthenticator::failRandomBytesForTesting(true);
  mpc->startHost("Ada's Mac");
  MCPairingAuthenticator::failRandomBytesForTesting(false);
  EXPECT_EQ(lastAdvertiser().info, (mp::DiscoveryInfo{{"role", "host"}}));
}

TEST_F(MPCSessionTest, ClientKeepsItsPeerIDAcrossStarts) {
  mpc->startClient("Ada's iPhone");
  EXPECT_TRUE(lastBrowser().browsing);
  const MCPeerID first = lastSession().myPeerID();
  mpc->startClient("Another name");
  EXPECT_EQ(lastSession().myPeerID(), first);
  // The stored peer ID carries its name with it, so the name given to the second start has no
  // effect.
  EXPECT_EQ(lastSession().myPeerID().displayName(), "Ada's iPhone");
  EXPECT_FALSE(fabric->browsers[0]->browsing);
  // A restart stops the earlier run: its browser is off and its session was disconnected exactly
  // once.
  EXPECT_EQ(fabric->sessions[0]->disconnects, 1);
}

TEST_F(MPCSessionTest, FoundHostsAreListedOnceSortedIgnoringCase) {
  mpc->startClient("Phone");
  // The names tell the two orders apart: compared by bytes, "Beta" would come before "alpha",
  // because capitals have the lower codes.
  const MCPeerID beta("Beta"), alpha("alpha"), gamma("Gamma");
  found(beta, {{"role", "host"}, {"challenge", challengeText}});
  found(alpha, {{"role", "host"}});
  // Seeing Beta again reports the list once more but adds no second entry. Gamma, which sends no
  // discovery info at all, is listed too.
  found(beta, {{"role", "host"}, {"challenge", challengeText}});
  found(gamma, {});
  mpc->lostPeer(lastBrowser(), gamma);
  EXPECT_EQ(take(), (std::vector<std::string>{"peers:", "peers: Beta", "peers: alpha Beta", "peers: alpha Beta",
                                              "peers: alpha Beta Gamma", "peers: alpha Beta"}));
  // A browser of an earlier run reports nothing any more.
  const auto old = fabric->browsers.back();
  mpc->startClient("Phone");
  mpc->foundPeer(*old, beta, {});
  // The stop empties a listed host table; the start reports the empty list again.
  EXPECT_EQ(take(), (std::vector<std::string>{"peers:", "peers:"}));
}

TEST_F(MPCSessionTest, OnlyAStrictThirtyTwoByteChallengeIsKept) {
  struct Row {
    const char* what;
    std::optional<std::string> challenge;
    bool kept;
  };
  // Encodings of 31, 32 and 33 bytes all have 44 characters, so the length of the text cannot tell
  // them apart; the decoded size has to be checked. The unpadded row is the good text without its
  // final "=", which a lenient decoder would accept.
  const std::vector<Row> rows = {
      {"32 bytes", challengeText, true},
      {"31 bytes", support::base64Encode(support::Bytes(31, 1)), false},
      {"33 bytes", support::base64Encode(support::Bytes(33, 1)), false},
      {"not base64", std::string("not base64!"), false},
      {"unpadded", challengeText.substr(0, 43), false},
      {"absent", std::nullopt, false},
  };
  mpc->startClient("Phone");
  const MCPeerID host("Mac");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each host was first seen with a good challenge: a bad one replaces it.
    found(host, {{"challenge", challengeText}});
    mp::DiscoveryInfo info{{"role", "host"}};
    if (row.challenge) info["challenge"] = *row.challenge;
    found(host, info);
    // Throws away the list reports of the two sightings, so that only what invite() says is left
    // for the comparison below.
    take();
    mpc->invite(host);
    const auto& invitation = lastBrowser().invitations.back();
    // The invitation goes out in every row; a missing challenge costs only the context, which
    // carries the identity proof.
    EXPECT_EQ(invitation.context.has_value(), row.kept);
    const auto notices = take();
    if (row.kept) {
      EXPECT_TRUE(notices.empty());
    } else {
      EXPECT_EQ(notices,
                std::vector<std::string>{
                    "notice Invitation to Mac sent without identity proof: the Mac's pairing challenge was not "
                    "in its latest discovery info. Approval on the Mac will be one-time."});
    }
  }
}

TEST_F(MPCSessionTest, AHostWhosePeerIDCannotBeArchivedIsListedByName) {
  mpc->startClient("Phone");
  // 64 bytes are one more than a peer ID can carry, which makes archiving fail.
  const MCPeerID host(std::string(64, 'M'));
  found(host, {{"challenge", challengeText}});
  const auto lines = take();
  // The three lines are the empty list of the start, the notice and the list with the host: the
  // failed archive does not keep the host from being listed.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1],
            "notice Found " + host.displayName() +
                ", but this iOS build could not archive its peer identity. Continuing with one-time Mac approval.");
  EXPECT_EQ(discoveryKey(host), "display:" + host.displayName());

  mpc->invite(host);
  // The challenge was good here, but the proof also needs the host's archived peer ID, so the
  // context stays empty.
  EXPECT_FALSE(lastBrowser().invitations.back().context);
  EXPECT_EQ(take(), std::vector<std::string>{"notice Invitation to " + host.displayName() +
                                             " sent without identity proof: this iPhone could not archive the Mac's "
                                             "peer identity. Approval on the Mac will be one-time."});
}

TEST_F(MPCSessionTest, BeforeAnyStartSendAndOpenStreamFail) {
  // The two calls use the same text but different codes, 1 for sending and 2 for opening a stream,
  // so the code tells which of them failed.
  EXPECT_EQ(mpc->send(support::Bytes::fromString("x")),
            support::DomainError("KivoTransport", 1, "MCSession not started"));
  const auto opened = mpc->openStream("screen", MCPeerID("Mac"));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.failure(), support::DomainError("KivoTransport", 2, "MCSession not started"));
  EXPECT_TRUE(mpc->connectedPeers().empty());
  EXPECT_EQ(mpc->session(), nullptr);
}

TEST_F(MPCSessionTest, ClientTalksToItsInvitedHostOnly) {
  mpc->startClient("Phone");
  const MCPeerID host("Mac"), other("Other"), third("Third");
  // Set directly on the fake, as if the framework had connected all three, to show that the client
  // filters this list itself.
  lastSession().connected = {other, host, third};

  // Nobody invited yet: nothing is sent, nothing fails, no stream opens.
  EXPECT_EQ(mpc->send(support::Bytes::fromString("x")), std::nullopt);
  EXPECT_TRUE(lastSession().sends.empty());
  EXPECT_TRUE(mpc->connectedPeers().empty());
  EXPECT_EQ(mpc->openStream("screen", host).failure(),
            support::DomainError("KivoTransport", 3, "Client is not paired with this peer"));

  found(host, {{"challenge", challengeText}});
  take();
  mpc->invite(host);
  // The caller names three peers, but the list is cut down to the invited host before it reaches
  // the framework.
  EXPECT_EQ(mpc->send(support::Bytes::fromString("x"), std::vector<MCPeerID>{other, host, third}), std::nullopt);
  ASSERT_EQ(lastSession().sends.size(), 1u);
  EXPECT_EQ(lastSession().sends[0].second, std::vector<MCPeerID>{host});
  EXPECT_EQ(mpc->connectedPeers(), std::vector<MCPeerID>{host});
  // The host's peer ID as the framework hands it again (an unarchived copy) is the same target.
  const auto copy = MCPeerID::unarchive(host.archive().value());
  EXPECT_TRUE(mpc->openStream("screen", copy.value()).ok());
  EXPECT_EQ(mpc->openStream("screen", other).failure().code(), 3);

  // An error of the framework comes back unchanged, with its own domain and code.
  lastSession().sendError = support::DomainError("MCErrorDomain", 1, "Peers (Mac) not connected");
  EXPECT_EQ(mpc->send(support::Bytes::fromString("y")), lastSession().sendError);
}

TEST_F(MPCSessionTest, HostOpensStreamsToAnyPeerAndPassesFrameworkErrorsOn) {
  mpc->startHost("Mac");
  const auto opened = mpc->openStream("screen", MCPeerID("Phone"));
  ASSERT_TRUE(opened.ok());
  // The session opens the stream before handing it out. The cast is valid because FakeSession
  // returns a FakeOutputStream.
  EXPECT_TRUE(std::static_pointer_cast<FakeOutputStream>(opened.value())->opened);
  lastSession().streamError = support::DomainError("MCErrorDomain", 3, "unsupported");
  EXPECT_EQ(mpc->openStream("screen", MCPeerID("Phone")).failure(), *lastSession().streamError);
}

TEST_F(MPCSessionTest, ReceivedEventsReachTheCallbacksOnTheMainQueueForTheCurrentSessionOnly) {
  mpc->startHost("Mac");
  const MCPeerID phone("Phone");
  auto stream = std::make_shared<FakeInputStream>();
  bool onMain = true;
  mpc->onPeerStateChange = [&](MCPeerID peer, mp::MCSessionState state) {
    onMain = onMain && platform::dispatch::isMainThread();
    events.push_back(peer.displayName() + " " + mp::describe(state));
  };
  // Calls the entry points from another thread, as a framework may. The join makes sure that all
  // three events are queued before take() adds its end marker behind them.
  std::thread([&] {
    mpc->peerDidChangeState(lastSession(), phone, mp::MCSessionState::connected);
    mpc->didReceiveData(lastSession(), support::Bytes::fromString("hello"), phone);
    mpc->didReceiveStream(lastSession(), stream, "screen", phone);
  }).join();
  EXPECT_EQ(take(), (std::vector<std::string>{"peers:", "Phone connected", "data hello from Phone",
                                              "stream screen from Phone"}));
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(stream->closed);

  // Events of the previous host run are dropped, streams closed.
  const auto previous = fabric->sessions.back();
  mpc->startHost("Mac");
  take();
  auto late = std::make_shared<FakeInputStream>();
  // The state change and the data vanish without a trace, but the stream is closed, since nobody
  // will receive it.
  mpc->peerDidChangeState(*previous, phone, mp::MCSessionState::notConnected);
  mpc->didReceiveData(*previous, support::Bytes::fromString("late"), phone);
  mpc->didReceiveStream(*previous, late, "screen", phone);
  // Queued before a restart, delivered after it: dropped too.
  mpc->didReceiveData(lastSession(), support::Bytes::fromString("queued"), phone);
  // The event belonged to the current session when it was queued, so a check at that moment would
  // let it pass; it has to be repeated on delivery.
  mpc->startHost("Mac");
  EXPECT_EQ(take(), std::vector<std::string>{"peers:"});
  EXPECT_TRUE(late->closed);
}

TEST_F(MPCSessionTest, AClientDropsEventsOfPeersOtherThanItsHostAndClosesTheirStreams) {
  mpc->startClient("Phone");
  const MCPeerID host("Mac"), stranger("Stranger");
  auto early = std::make_shared<FakeInputStream>();
  mpc->didReceiveStream(lastSession(), early, "screen", host);  // no host invited yet
  found(host, {{"challenge", challengeText}});
  take();
  mpc->invite(host);
  auto strange = std::make_shared<FakeInputStream>();
  auto expected = std::make_shared<FakeInputStream>();
  mpc->didReceiveStream(lastSession(), strange, "screen", stranger);
  // State changes are filtered like streams: the stranger's "connected" does not appear among the
  // events below.
  mpc->peerDidChangeState(lastSession(), stranger, mp::MCSessionState::connected);
  mpc->didReceiveStream(lastSession(), expected, "screen", host);
  EXPECT_EQ(take(), std::vector<std::string>{"stream screen from Mac"});
  EXPECT_TRUE(early->closed);
  EXPECT_TRUE(strange->closed);
  EXPECT_FALSE(expected->closed);

  // Without onStream a stream is released, not closed.
  mpc->onStream = nullptr;
  auto unheard = std::make_shared<FakeInputStream>();
  mpc->didReceiveStream(lastSession(), unheard, "screen", host);
  take();
  EXPECT_FALSE(unheard->closed);
}

TEST_F(MPCSessionTest, StartFailuresOfTheCurrentObjectsAreReported) {
  mpc->startHost("Mac");
  const auto oldAdvertiser = fabric->advertisers.back();
  mpc->startHost("Mac");
  take();
  const support::DomainError failure("MCErrorDomain", 6, "Discovery is unavailable");
  // The first failure comes from the advertiser that the second start replaced, so of these two
  // calls only the second is reported.
  mpc->didNotStartAdvertising(*oldAdvertiser, failure);
  mpc->didNotStartAdvertising(lastAdvertiser(), failure);
  EXPECT_EQ(take(), std::vector<std::string>{"error Advertiser failed: Discovery is unavailable"});
  mpc->startClient("Phone");
  mpc->didNotStartBrowsing(lastBrowser(), failure);
  EXPECT_EQ(take(), (std::vector<std::string>{"peers:", "error Browser failed: Discovery is unavailable"}));
  // Reported before a restart, delivered after it: the browser is no longer the current one.
  mpc->didNotStartBrowsing(lastBrowser(), failure);
  mpc->startClient("Phone");
  EXPECT_EQ(take(), std::vector<std::string>{"peers:"});
}

TEST_F(MPCSessionTest, StopAnswersHeldCertificatesAfterReleasingTheLock) {
  mpc->startHost("Mac");
  CertificateAnswers answers;
  // Reading the session while answering would deadlock if the lock were still held.
  auto probe = [this] { (void)mpc->session(); };
  for (const char* name : {"One", "Two", "Three"}) {
    mpc->didReceiveCertificate(lastSession(), {}, MCPeerID(name), answers.handler(probe));
  }
  // Nothing is answered while the host runs; the handlers are held until a decision or a stop.
  EXPECT_TRUE(answers.given().empty());
  take();
  mpc->stop();
  // Each held handler is answered once, with a refusal.
  EXPECT_EQ(answers.given(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(mpc->session(), nullptr);
  EXPECT_EQ(lastSession().disconnects, 1);
  EXPECT_TRUE(take().empty());  // no host was listed
  mpc->stop();                  // idle: nothing changes
  EXPECT_EQ(lastSession().disconnects, 1);

  mpc->startClient("Phone");
  found(MCPeerID("Mac"), {});
  take();
  mpc->stop();
  // Reads `events` without draining: the empty list is delivered before stop() returns.
  EXPECT_EQ(events, std::vector<std::string>{"peers:"});
}

TEST_F(MPCSessionTest, InvitingAsHostOrWithoutSessionReportsAndSendsNothing) {
  mpc->invite(MCPeerID("Mac"));
  mpc->startHost("Mac");
  mpc->invite(MCPeerID("Other Mac"));
  // The same error arises without any start and as a host, since neither has a browser; the list
  // between the two comes from startHost().
  EXPECT_EQ(take(), (std::vector<std::string>{"error Client browser is not running",
                                              "peers:", "error Client browser is not running"}));
  EXPECT_TRUE(fabric->browsers.empty());
}

TEST_F(MPCSessionTest, ReleasingTheSessionStopsItsObjectsAndAnswersHeldCertificates) {
  mpc->startHost("Mac");
  CertificateAnswers answers;
  mpc->didReceiveCertificate(lastSession(), {}, MCPeerID("Phone"), answers.handler());
  const auto advertiser = fabric->advertisers.back();
  // Drops the one strong reference held by the fixture. The fakes keep their delegates only
  // weakly, so the session is destroyed here, while `advertiser` stays readable.
  mpc.reset();
  EXPECT_EQ(answers.given(), std::vector<bool>{false});
  EXPECT_FALSE(advertiser->advertising);
}

}  // namespace
}  // namespace kivo::transport
