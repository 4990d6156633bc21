/*
 * Exercises pairing from three positions: the host alone, the companion alone, and both meeting
 * through an in-memory fabric. The first two use a recording fabric and call the session's
 * delegate methods directly, so a test fixes the exact order of invitation, certificate request
 * and decision. The application's part is played by the stored decide functions, which a test
 * calls when it wants, late, twice or not at all. Invitation and certificate answers are collected
 * and compared as whole lists, which also shows answers that came too early or too often.
 */
#include <gtest/gtest.h>

#include <thread>

#include "KivoTransport/peer/mpc_session.h"
#include "KivoTransport/peer/mpc_session_test_support.h"
#include "KivoTransport/peer/pairing_authenticator.h"
#include "Platform/log/unified_log.h"

namespace kivo::transport {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace kc = platform::keychain;
using platform::crypto::Ed25519PrivateKey;

// What the application was asked.
struct Decision {
  MCPeerID peer;
  std::optional<KivoPeerIdentity> identity;
  // Kept so that a test can answer later; until it is called the invitation stays open.
  MPCSession::DecideFunction decide;
};

// A host over the recording fabric, and a companion's key and peer ID to invite it with.
class MPCPairingTest : public ::testing::Test {
 public:
  void SetUp() override {
    mpc->onError = [this](std::string text) { errors.push_back(text); };
    mpc->onInvitationDecision = [this](MCPeerID peer, std::optional<KivoPeerIdentity> identity,
                                       MPCSession::DecideFunction decide) {
      std::lock_guard lock(mutex);
      decisions.push_back({peer, std::move(identity), std::move(decide)});
    };
  }

  // Taken from the newest advertiser's discovery info, as a companion would see it, so it changes
  // with every startHost. at() throws if the host advertised no challenge, so a test of that case
  // needs a proof made beforehand.
  support::Bytes challenge() { return *support::base64Decode(fabric->advertisers.back()->info.at("challenge")); }
  std::optional<support::Bytes> proof() {
    return MCPairingAuthenticator::makeInvitationContext(phone, challenge(), phoneKey);
  }
  // Goes straight to the delegate method with the newest advertiser, which the fabric still keeps
  // after stop(); an invitation that arrives too late can be played this way.
  void invite(const std::optional<support::Bytes>& context, const MCPeerID& from, const InvitationAnswer& answer) {
    mpc->didReceiveInvitation(*fabric->advertisers.back(), from, context, answer.handler());
  }
  FakeSession& hostSession() { return *fabric->sessions.back(); }

  std::shared_ptr<FakeFabric> fabric = std::make_shared<FakeFabric>();
  CompanionStores stores;
  std::shared_ptr<MPCSession> mpc = MPCSession::create(stores.peerIDs, stores.signingKeys, nullptr, fabric);
  platform::log::LogCapture log;
  std::mutex mutex;
  std::vector<Decision> decisions;
  std::vector<std::string> errors;
  Ed25519PrivateKey phoneKey = Ed25519PrivateKey::generate();
  MCPeerID phone{"Ada's iPhone"};
};

TEST_F(MPCPairingTest, AProvenInvitationReachesTheApplicationWithTheDeviceIdentity) {
  mpc->startHost("Mac");
  InvitationAnswer answer;
  invite(proof(), phone, answer);
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].peer, phone);
  EXPECT_EQ(decisions[0].identity, KivoPeerIdentity::make(phoneKey.publicKey().rawRepresentation(), phone));
  // An accepted proof logs nothing; only the one-time approvals leave a line.
  EXPECT_TRUE(log.entries().empty());
  // The inviter has no answer yet, because only the application's decision gives one.
  EXPECT_TRUE(answer.answers->empty());

  decisions[0].decide(true);
  ASSERT_EQ(answer.answers->size(), 1u);
  EXPECT_TRUE(answer.answers->at(0).first);
  // The inviter must be handed the session that was current when it asked.
  EXPECT_EQ(answer.answers->at(0).second, fabric->sessions.back());
  decisions[0].decide(false);  // a second answer is ignored
  EXPECT_EQ(answer.answers->size(), 1u);
  CertificateAnswers certificates;
  // The certificate comes after the approval, so it is answered inside this call. The ignored
  // second answer did not take the authorization back either.
  mpc->didReceiveCertificate(hostSession(), {}, phone, certificates.handler());
  EXPECT_EQ(certificates.given(), std::vector<bool>{true});
}

TEST_F(MPCPairingTest, ACertificateBeforeTheDecisionWaitsForIt) {
  struct Row {
    const char* what;
    std::function<void(MPCPairingTest&, Decision&)> settle;
    std::vector<bool> answers;
  };
  // Two certificate requests are held in each row, one from before the invitation and one from
  // after it, and a single settlement answers both, hence two equal answers. The last row never
  // calls decide: stop() has to release them.
  const std::vector<Row> rows = {
      {"accepted", [](MPCPairingTest&, Decision& d) { d.decide(true); }, {true, true}},
      {"declined", [](MPCPairingTest&, Decision& d) { d.decide(false); }, {false, false}},
      {"stopped", [](MPCPairingTest& t, Decision&) { t.mpc->stop(); }, {false, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    decisions.clear();
    // A new start forgets earlier approvals. The first row ends with the phone authorized, and the
    // second can only find its certificates unanswered if that was cleared.
    mpc->startHost("Mac");
    CertificateAnswers certificates;
    mpc->didReceiveCertificate(hostSession(), {}, phone, certificates.handler());
    InvitationAnswer answer;
    invite(proof(), phone, answer);
    mpc->didReceiveCertificate(hostSession(), {}, phone, certificates.handler());
    // Nothing may be answered before the decision, or the framework could connect a companion the
    // user has not accepted.
    EXPECT_TRUE(certificates.given().empty());
    ASSERT_EQ(decisions.size(), 1u);
    // Decided on another thread, as an application may.
    std::thread([&] { row.settle(*this, decisions[0]); }).join();
    EXPECT_EQ(certificates.given(), row.answers);
  }
}

TEST_F(MPCPairingTest, AuthorizedPeersAreAnsweredAtOnceUntilDeclinedOrStopped) {
  mpc->startHost("Mac");
  InvitationAnswer answer;
  invite(proof(), phone, answer);
  // This approval answers the first certificate with true at once. The decline further down
  // withdraws it, so the second certificate is held and adds no answer until stop() refuses it,
  // giving true, then false.
  decisions[0].decide(true);
  CertificateAnswers certificates;
  mpc->didReceiveCertificate(hostSession(), {}, phone, certificates.handler());
  invite(proof(), phone, answer);  // reconnecting: asked again
  ASSERT_EQ(decisions.size(), 2u);
  decisions[1].decide(false);
  mpc->didReceiveCertificate(hostSession(), {}, phone, certificates.handler());  // held again
  EXPECT_EQ(certificates.given(), std::vector<bool>{true});
  mpc->stop();
  EXPECT_EQ(certificates.given(), (std::vector<bool>{true, false}));
}

TEST_F(MPCPairingTest, CertificatesOfAnEarlierSessionAreRefusedAtOnce) {
  mpc->startHost("Mac");
  // Holding the old session keeps its address from being reused by the new one. Sessions are told
  // apart by address, so a reused one would make the old session look current.
  const auto previous = fabric->sessions.back();
  mpc->startHost("Mac");
  CertificateAnswers certificates;
  mpc->didReceiveCertificate(*previous, {}, phone, certificates.handler());
  // After stop() there is no current session at all, so even the newest one the fabric made is
  // refused at once instead of held.
  mpc->stop();
  mpc->didReceiveCertificate(hostSession(), {}, phone, certificates.handler());
  EXPECT_EQ(certificates.given(), (std::vector<bool>{false, false}));
}

TEST_F(MPCPairingTest, InvitationsWithoutSessionOrDecisionHandlerAreDeclined) {
  mpc->startHost("Mac");
  CertificateAnswers certificates;
  // No decision was made for the phone, so this request is held; the refusal of the invitation
  // below must answer it with false.
  mpc->didReceiveCertificate(hostSession(), {}, phone, certificates.handler());
  mpc->onInvitationDecision = nullptr;
  InvitationAnswer answer;
  invite(proof(), phone, answer);
  EXPECT_EQ(certificates.given(), std::vector<bool>{false});
  // Now both the session and the decision handler are absent. The session is checked first, so the
  // second error names the session.
  mpc->stop();
  invite(std::nullopt, phone, answer);
  EXPECT_EQ(errors,
            (std::vector<std::string>{"Rejected invitation because no pairing authorization handler is installed",
                                      "Rejected invitation from Ada's iPhone: MCSession not ready"}));
  ASSERT_EQ(answer.answers->size(), 2u);
  // A refusal passes no session along with the false.
  for (const auto& [accept, session] : *answer.answers) {
    EXPECT_FALSE(accept);
    EXPECT_EQ(session, nullptr);
  }
  EXPECT_TRUE(decisions.empty());
}

TEST_F(MPCPairingTest, RefusedProofsLeaveAOneTimeApprovalAndSayWhy) {
  mpc->startHost("Mac");
  // One proof is kept and used again below, because each refusal depends on when it is presented:
  // the same bytes are good once in the run they were made for, and refused after that.
  const auto context = proof();
  InvitationAnswer answer;
  invite(context, phone, answer);
  invite(context, phone, answer);                 // replayed in the same run
  invite(std::nullopt, MCPeerID("Bob"), answer);  // no proof
  mpc->startHost("Mac");
  invite(context, phone, answer);  // made for the earlier run
  // Without random bytes the host starts with no challenge, and still accepts invitations. The
  // failure is switched off right after the start, so it affects nothing but that challenge.
  MCPairingAuthenticator::failRandomBytesForTesting(true);
  mpc->startHost("Mac");
  MCPairingAuthenticator::failRandomBytesForTesting(false);
  invite(context, phone, answer);

  // Each invitation reaches the application, refused proof or not; what a refused proof costs is
  // the identity. Five decisions stand against four log lines, since the first invitation was
  // proven.
  ASSERT_EQ(decisions.size(), 5u);
  EXPECT_TRUE(decisions[0].identity);
  for (std::size_t i = 1; i < decisions.size(); ++i) EXPECT_FALSE(decisions[i].identity) << i;
  EXPECT_EQ(
      log.messages(),
      (std::vector<std::string>{
          "Invitation from Ada's iPhone is one-time approval only: the proof was already used.",
          "Invitation from Bob is one-time approval only: the invitation carried no proof.",
          "Invitation from Ada's iPhone is one-time approval only: the proof answered a different pairing challenge.",
          "Invitation from Ada's iPhone is one-time approval only: no pairing challenge is active.",
      }));
  for (const auto& entry : log.entries()) {
    EXPECT_EQ(entry.subsystem, "com.velmora.korvane.transport");
    EXPECT_EQ(entry.category, "pairing");
    EXPECT_EQ(entry.level, platform::log::LogLevel::defaultLevel);
  }
}

// An inviter chooses its own name: it reaches the log escaped, in the lines' fixed formats.
TEST_F(MPCPairingTest, AnInvitersNameIsLoggedEscaped) {
  // The bracket after \x1B is no hex digit, so it ends that escape. The last two characters are a
  // backslash and the letter n, not a line break.
  const MCPeerID inviter("Ada\xE2\x80\xAE\xE2\x80\xA8\xC2\x85\x1B[2J\\n");
  // The backslash is doubled in the shown form, so a name that spells out an escape by hand cannot
  // be confused with a character that was escaped.
  const std::string shown = "Ada\\u{202E}\\u{2028}\\u{0085}\\u{001B}[2J\\\\n";
  mpc->startHost("Mac");
  InvitationAnswer answer;
  invite(std::nullopt, inviter, answer);
  // Starting again without a challenge brings out the other log line, so both formats are checked
  // with the same name.
  MCPairingAuthenticator::failRandomBytesForTesting(true);
  mpc->startHost("Mac");
  MCPairingAuthenticator::failRandomBytesForTesting(false);
  invite(std::nullopt, inviter, answer);
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Invitation from " + shown + " is one-time approval only: the invitation carried no proof.",
                "Invitation from " + shown + " is one-time approval only: no pairing challenge is active.",
            }));
  EXPECT_EQ(decisions.size(), 2u);
}

TEST_F(MPCPairingTest, ADecisionAfterTheSessionIsGoneStillAnswersTheInvitation) {
  mpc->startHost("Mac");
  InvitationAnswer answer;
  invite(proof(), phone, answer);
  const std::weak_ptr<mp::MCSession> held = fabric->sessions.back();
  // The function is copied before the list is cleared, so this copy alone stands for an
  // application that answers after everything else was let go.
  auto decide = decisions[0].decide;
  decisions.clear();
  mpc.reset();
  decide(true);
  ASSERT_EQ(answer.answers->size(), 1u);
  EXPECT_TRUE(answer.answers->at(0).first);
  EXPECT_EQ(answer.answers->at(0).second, held.lock());
  // Needed next to the comparison above, which would also hold if both pointers were null.
  EXPECT_NE(answer.answers->at(0).second, nullptr);
}

// The companion's side over the recording fabric.
class MPCInvitationTest : public ::testing::Test {
 protected:
  // All three callbacks write into one list, so a test can check their order as well as their
  // text.
  void SetUp() override {
    mpc->onDiscoveryNotice = [this](std::string text) { lines.push_back("notice " + text); };
    mpc->onPairingProofRequired = [this](MCPeerID peer) { lines.push_back("proof required " + peer.displayName()); };
    mpc->onError = [this](std::string text) { lines.push_back("error " + text); };
  }
  // Plays the host's advertisement by hand: role and base64 challenge, as in real discovery info.
  // The main queue is drained afterwards so that work left there by the discovery is done before a
  // test invites.
  void startAndFind() {
    mpc->startClient("Ada's iPhone");
    mpc->foundPeer(*fabric->browsers.back(), mac, {{"role", "host"}, {"challenge", support::base64Encode(challenge)}});
    drainMain();
  }

  std::shared_ptr<FakeFabric> fabric = std::make_shared<FakeFabric>();
  CompanionStores stores;
  std::shared_ptr<MPCSession> mpc = MPCSession::create(stores.peerIDs, stores.signingKeys, nullptr, fabric);
  platform::log::LogCapture log;
  std::vector<std::string> lines;
  MCPeerID mac{"Mac"};
  // A fixed value known to both sides: it is advertised in base64, and a test can check the proof
  // against the raw bytes.
  support::Bytes challenge = support::Bytes(32, 0x11);
};

TEST_F(MPCInvitationTest, InvitesWithAProofTheHostAccepts) {
  startAndFind();
  mpc->invite(mac);
  ASSERT_EQ(fabric->browsers.back()->invitations.size(), 1u);
  const Invitation& invitation = fabric->browsers.back()->invitations[0];
  EXPECT_EQ(invitation.peer, mac);
  EXPECT_EQ(invitation.session, fabric->sessions.back());
  // 120000 ms are two minutes, the time the person at the Mac has to decide before the invitation
  // lapses.
  EXPECT_EQ(invitation.timeout, std::chrono::milliseconds(120000));
  std::set<support::Bytes> used;
  // Does the host's check by hand, with an empty set of used nonces. The peer is the one the
  // client's session runs under, because the proof is tied to the inviter's own peer ID.
  const auto verified = MCPairingAuthenticator::verifyInvitationContext(
      invitation.context, fabric->sessions.back()->myPeerID(), challenge, used);
  ASSERT_TRUE(verified.ok());
  EXPECT_TRUE(verified->hasValidFormat());
  EXPECT_TRUE(lines.empty());
  // The host's certificate is accepted as soon as it arrives.
  CertificateAnswers certificates;
  // invite() authorized the Mac before sending, so no decision is needed on this side.
  mpc->didReceiveCertificate(*fabric->sessions.back(), {}, mac, certificates.handler());
  EXPECT_EQ(certificates.given(), std::vector<bool>{true});
}

TEST_F(MPCInvitationTest, AnUnreadableSigningKeySendsTheInvitationWithoutProofAndKeepsTheKey) {
  // The key is made while the keychain still works. From here on only reading fails, with the
  // status the system gives when an item may not be read without the user, so the key exists but
  // cannot be loaded.
  const auto key = stores.signingKeys->loadOrCreateSigningKey();
  ASSERT_TRUE(key);
  stores.keychain.forceStatus(kc::KeychainOperation::copy, kc::errSecInteractionNotAllowed);
  startAndFind();
  mpc->invite(mac);
  // The invitation is sent all the same, only without a context.
  EXPECT_FALSE(fabric->browsers.back()->invitations.back().context);
  // The notice comes before the request for a proof, so the reason is known by the time the
  // application reacts.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "notice Invitation to Mac sent without identity proof: this iPhone could not load its pairing "
                       "signing key. Approval on the Mac will be one-time.",
                       "proof required Mac"}));
  EXPECT_EQ(log.messages().back(),
            "Invitation to Mac sent without identity proof: this iPhone could not load its pairing signing key.");
  // A failed read must not be taken for an absent key. Writing a new key over it would change the
  // public key, and with it the identity under which a Mac knows this phone.
  const auto stored = stores.keychain.storedData({pairingKeychainService, signingKeyKeychainAccount});
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, key->rawRepresentation());
}

// A host found nearby chooses its own name: an invitation sent to it without a proof logs the
// name escaped, as the notice shows it.
TEST_F(MPCInvitationTest, AHostsNameIsLoggedEscaped) {
  const MCPeerID host("Mac\xE2\x80\xAE\xE2\x80\xA8\xC2\x85\x07");
  const std::string shown = "Mac\\u{202E}\\u{2028}\\u{0085}\\u{0007}";
  mpc->startClient("Ada's iPhone");
  // The role marks the peer as a host, but no challenge is given, so the proof fails at the
  // challenge lookup.
  mpc->foundPeer(*fabric->browsers.back(), host, {{"role", "host"}});
  drainMain();
  mpc->invite(host);
  const std::string reason = "the Mac's pairing challenge was not in its latest discovery info";
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Invitation to " + shown + " sent without identity proof: " + reason + "."});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "notice Invitation to " + shown + " sent without identity proof: " + reason +
                               ". Approval on the Mac will be one-time.");
}

TEST_F(MPCInvitationTest, InvitingWithoutABrowserReportsIt) {
  // The first call comes before any start. The second comes with a session but an advertiser in
  // place of a browser, and the browser is checked first, so both give the same error.
  mpc->invite(mac);
  mpc->startHost("Mac");
  mpc->invite(mac);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"error Client browser is not running", "error Client browser is not running"}));
}

// Host and companion sessions meeting through the in-memory fabric, with the host's certificate
// step asked before the application decided.
class MPCInMemoryPairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host->onInvitationDecision = [this](MCPeerID peer, std::optional<KivoPeerIdentity> identity,
                                        MPCSession::DecideFunction decide) {
      std::lock_guard lock(mutex);
      decisions.push_back({peer, std::move(identity), std::move(decide)});
    };
    // Wires both ends alike. The lambdas capture side, a pointer to a fixture member, by value, so
    // they stay valid after the loop variable is gone.
    for (auto* side : {&hostLines, &clientLines}) {
      auto& mpc = side == &hostLines ? host : client;
      mpc->onPeerStateChange = [side](MCPeerID peer, mp::MCSessionState state) {
        side->push_back(peer.displayName() + " " + mp::describe(state));
      };
      mpc->onData = [side](support::Bytes data, MCPeerID peer) {
        side->push_back("data " + std::string(data.view()) + " from " + peer.displayName());
      };
      mpc->onStream = [side](std::shared_ptr<platform::stream::InputStream> stream, std::string name, MCPeerID) {
        stream->open();
        side->push_back("stream " + name);
      };
    }
    // Each report replaces the whole list, so a peer that disappears drops out of found too.
    client->onDiscoveredPeersChanged = [this](std::vector<MCPeerID> peers) { found = peers; };
  }
  bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // The decision callback may run on a fabric thread while a test polls, so the count is read
  // under the same mutex as the push.
  std::size_t decisionCount() {
    std::lock_guard lock(mutex);
    return decisions.size();
  }

  // Makes the fabric ask for the certificate before the application has answered, which is the
  // order in which a request has to be held.
  std::shared_ptr<mp::MultipeerFabric> fabric = mp::makeInMemoryFabric({.certificateBeforeDecision = true});
  CompanionStores hostStores, clientStores;
  std::shared_ptr<MPCSession> host = MPCSession::create(hostStores.peerIDs, hostStores.signingKeys, nullptr, fabric);
  std::shared_ptr<MPCSession> client =
      MPCSession::create(clientStores.peerIDs, clientStores.signingKeys, nullptr, fabric);
  std::mutex mutex;
  std::vector<Decision> decisions;
  std::vector<std::string> hostLines, clientLines;
  std::vector<MCPeerID> found;
};

TEST_F(MPCInMemoryPairingTest, AcceptedCompanionExchangesDataAndStreams) {
  host->startHost("Mac");
  client->startClient("Ada's iPhone");
  ASSERT_TRUE(pumpUntil([&] { return found.size() == 1; }));
  client->invite(found[0]);
  ASSERT_TRUE(pumpUntil([&] { return decisionCount() == 1; }));
  const auto key = clientStores.signingKeys->loadOrCreateSigningKey();
  // The name is passed but has no effect, because the store already holds the peer ID the client
  // created when it started.
  const MCPeerID phone = clientStores.peerIDs->loadOrCreatePeerID("unused");
  EXPECT_EQ(decisions[0].identity, KivoPeerIdentity::make(key->publicKey().rawRepresentation(), phone));
  // Held: the host's certificate step came before the decision.
  EXPECT_FALSE(pumpUntil([&] { return has(clientLines, "Mac connected"); }, 200ms));
  // Accepting releases the held certificate request, and only then can the connection complete.
  decisions[0].decide(true);
  // Each side reports its own state change and the two need not come together, so both are awaited
  // before data is sent.
  ASSERT_TRUE(pumpUntil([&] { return has(clientLines, "Mac connected") && has(hostLines, "Ada's iPhone connected"); }));
  EXPECT_EQ(client->connectedPeers().size(), 1u);

  // send() returns an error or nothing; nothing means the session took the data, and its arrival
  // is checked separately below.
  EXPECT_EQ(client->send(support::Bytes::fromString("ping")), std::nullopt);
  EXPECT_EQ(host->send(support::Bytes::fromString("pong")), std::nullopt);
  const auto stream = client->openStream("screen", found[0]);
  ASSERT_TRUE(stream.ok());
  EXPECT_TRUE(pumpUntil([&] {
    return has(hostLines, "data ping from Ada's iPhone") && has(clientLines, "data pong from Mac") &&
           has(hostLines, "stream screen");
  }));
}

TEST_F(MPCInMemoryPairingTest, DeclinedCompanionIsNotConnected) {
  host->startHost("Mac");
  client->startClient("Ada's iPhone");
  ASSERT_TRUE(pumpUntil([&] { return found.size() == 1; }));
  client->invite(found[0]);
  ASSERT_TRUE(pumpUntil([&] { return decisionCount() == 1; }));
  decisions[0].decide(false);
  ASSERT_TRUE(pumpUntil([&] { return has(clientLines, "Mac notConnected"); }));
  // The list keeps every state seen, so even a short connection before the refusal would show up
  // here.
  EXPECT_FALSE(has(clientLines, "Mac connected"));
  EXPECT_TRUE(client->connectedPeers().empty());
  EXPECT_TRUE(host->connectedPeers().empty());
}

}  // namespace
}  // namespace kivo::transport
