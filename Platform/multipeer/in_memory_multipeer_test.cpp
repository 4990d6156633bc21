/*
 * Plays scripted conversations between a host and a client and compares the delegate calls,
 * written as text lines, with the expected ones; many scripts run unchanged over the in-memory and
 * the local fabric. Peers sets up both sides with a Recorder for each object, and run() carries
 * out the steps. The shared steps answer the first stored handler, so a script starts from fresh
 * Peers and keeps the order discover, invite, accept, bothAdmit. Later tests crowd a local
 * advertiser's port with raw or encrypted links and check that a companion still gets through.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "Platform/fs/test_scratch_dir.h"
#include "Platform/multipeer/encrypted_link.h"
#include "Platform/multipeer/link_streams.h"
#include "Platform/multipeer/multipeer.h"
#include "Platform/net/tcp_connection.h"
#include "Platform/net/testing/other_user_socket.h"

namespace platform::multipeer {
namespace {

using namespace std::chrono_literals;

// Records every delegate call of the objects it serves as one line, in order, and keeps the
// handlers it was given so a script can answer them later.
class Recorder : public MCSessionDelegate,
                 public MCNearbyServiceAdvertiserDelegate,
                 public MCNearbyServiceBrowserDelegate {
 public:
  void peerDidChangeState(MCSession&, const MCPeerID& peer, MCSessionState state) override {
    add(peer.displayName() + " " + describe(state));
  }
  void didReceiveData(MCSession&, const support::Bytes& data, const MCPeerID& peer) override {
    add("data " + std::string(data.view()) + " from " + peer.displayName());
  }
  void didReceiveStream(MCSession&, std::shared_ptr<stream::InputStream> input, const std::string& name,
                        const MCPeerID& peer) override {
    {
      // Stored before the line is added. A script acts as soon as it has read the line, and in the
      // other order it could look into a list that is still empty.
      std::lock_guard lock(mutex_);
      streams.push_back(input);
    }
    add("stream " + name + " from " + peer.displayName());
  }
  void didReceiveCertificate(MCSession&, const std::vector<support::Bytes>& chain, const MCPeerID& peer,
                             CertificateHandler handler) override {
    {
      // The handler goes in ahead of its line for the same reason as the stream above.
      std::lock_guard lock(mutex_);
      certificates.push_back(std::move(handler));
    }
    // The number is the length of the certificate chain, so "chain 0" means that none was passed.
    add("certificate " + peer.displayName() + " chain " + std::to_string(chain.size()));
  }
  void didReceiveInvitation(MCNearbyServiceAdvertiser&, const MCPeerID& peer,
                            const std::optional<support::Bytes>& context, InvitationHandler handler) override {
    {
      std::lock_guard lock(mutex_);
      // Handler and inviter go in together, so equal indexes belong to the same invitation.
      invitations.push_back(std::move(handler));
      inviters.push_back(peer);
    }
    add("invitation from " + peer.displayName() + " context " + (context ? std::string(context->view()) : "none"));
  }
  void didNotStartAdvertising(MCNearbyServiceAdvertiser&, const support::DomainError& error) override {
    add("advertising failed " + std::to_string(error.code()));
  }
  void foundPeer(MCNearbyServiceBrowser&, const MCPeerID& peer, const DiscoveryInfo& info) override {
    std::string line = "found " + peer.displayName();
    for (const auto& [key, value] : info) line += " " + key + "=" + value;
    {
      std::lock_guard lock(mutex_);
      foundPeers.push_back(peer);
    }
    add(line);
  }
  void lostPeer(MCNearbyServiceBrowser&, const MCPeerID& peer) override { add("lost " + peer.displayName()); }
  void didNotStartBrowsing(MCNearbyServiceBrowser&, const support::DomainError& error) override {
    add("browsing failed " + std::to_string(error.code()));
  }

  // The next recorded line, waiting at most two seconds; "" when none came.
  std::string next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 2s, [&] { return !lines_.empty(); })) return "";
    std::string line = lines_.front();
    lines_.pop_front();
    // add() runs on the delivering thread and only sets a flag there; the check is made here, on
    // the thread that reads the lines.
    EXPECT_FALSE(onQueueOfMain_) << "a delegate ran on the main thread";
    return line;
  }
  // True if no line came during the whole time. A line that is already waiting gives false at once
  // and stays in place for next().
  bool quiet(std::chrono::milliseconds time = 100ms) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, time, [&] { return !lines_.empty(); });
  }

  // The script reads these lists without the lock, so it should do so only after taking the line
  // that belongs to the entry.
  std::vector<CertificateHandler> certificates;
  std::vector<InvitationHandler> invitations;
  std::vector<MCPeerID> inviters;
  std::vector<MCPeerID> foundPeers;
  std::vector<std::shared_ptr<stream::InputStream>> streams;

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    if (std::this_thread::get_id() == mainThread_) onQueueOfMain_ = true;
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  // The thread that builds the Recorder, which in these tests is the one running the test.
  std::thread::id mainThread_ = std::this_thread::get_id();
  bool onQueueOfMain_ = false;
};

// Both sides of one pairing: host (advertiser and session) and client (browser and session).
struct Peers {
  explicit Peers(std::shared_ptr<MultipeerFabric> fabric) : fabric(std::move(fabric)) {
    // this-> is needed: the plain name is the parameter, which has been moved from by now.
    hostSession = this->fabric->makeSession(hostPeer);
    clientSession = this->fabric->makeSession(clientPeer);
    advertiser = this->fabric->makeAdvertiser(hostPeer, {{"kind", "mac"}}, "kivo");
    browser = this->fabric->makeBrowser(clientPeer, "kivo");
    hostSession->setDelegate(hostEvents);
    advertiser->setDelegate(advertiserEvents);
    clientSession->setDelegate(clientEvents);
    browser->setDelegate(browserEvents);
  }
  std::shared_ptr<MultipeerFabric> fabric;
  MCPeerID hostPeer{"Host"};
  MCPeerID clientPeer{"Client"};
  // setDelegate() takes a weak pointer, so these members are what keeps the recorders alive.
  std::shared_ptr<Recorder> hostEvents = std::make_shared<Recorder>();
  std::shared_ptr<Recorder> advertiserEvents = std::make_shared<Recorder>();
  std::shared_ptr<Recorder> clientEvents = std::make_shared<Recorder>();
  std::shared_ptr<Recorder> browserEvents = std::make_shared<Recorder>();
  std::shared_ptr<MCSession> hostSession, clientSession;
  std::shared_ptr<MCNearbyServiceAdvertiser> advertiser;
  std::shared_ptr<MCNearbyServiceBrowser> browser;
};

// One step of a script: an action, then the lines each recorder must show next, in order.
struct Step {
  // Shown with each failure inside the step, as the expectations themselves are shared by all
  // steps.
  const char* what;
  std::function<void(Peers&)> action;
  std::vector<std::string> host, advertiser, client, browser;
};

// Plays the steps in turn, then checks that nothing more was reported. Lines are compared recorder
// by recorder, so the order within one recorder is checked, but not the order between two.
void run(Peers& peers, const std::vector<Step>& script) {
  for (const Step& step : script) {
    SCOPED_TRACE(step.what);
    if (step.action) step.action(peers);
    const std::pair<Recorder*, const std::vector<std::string>*> expectations[] = {
        {peers.hostEvents.get(), &step.host},
        {peers.advertiserEvents.get(), &step.advertiser},
        {peers.clientEvents.get(), &step.client},
        {peers.browserEvents.get(), &step.browser}};
    for (const auto& [recorder, lines] : expectations) {
      // An unexpected line is not skipped. It takes the place of the next expected one and fails
      // there, perhaps in a later step.
      for (const std::string& line : *lines) EXPECT_EQ(recorder->next(), line);
    }
  }
  for (Recorder* recorder :
       {peers.hostEvents.get(), peers.advertiserEvents.get(), peers.clientEvents.get(), peers.browserEvents.get()}) {
    // Calls that no step expected show up here. Each of the four recorders is watched for 100 ms,
    // so a script costs about 0.4 s at its end.
    EXPECT_TRUE(recorder->quiet());
  }
}

// The advertiser starts first, so the browser meets one that is already running. The discovery
// info appears in the line as kind=mac.
const Step discover{"discover",
                    [](Peers& p) {
                      p.advertiser->startAdvertisingPeer();
                      p.browser->startBrowsingForPeers();
                    },
                    {},
                    {},
                    {},
                    {"found Host kind=mac"}};
// Invites the peer object that the browser reported, not the test's own hostPeer. The 5 s leave
// the later steps time to answer.
const Step invite{"invite",
                  [](Peers& p) {
                    p.browser->invitePeer(p.browserEvents->foundPeers.at(0), p.clientSession,
                                          support::Bytes::fromString("ctx"), 5s);
                  },
                  {},
                  {"invitation from Client context ctx"},
                  {"Host connecting"},
                  {}};
// The client reported connecting when it invited, so now it is only asked about the certificate.
// The host reports connecting first and is then asked.
const Step accept{"accept",
                  [](Peers& p) { p.advertiserEvents->invitations.at(0)(true, p.hostSession); },
                  {"Client connecting", "certificate Client chain 0"},
                  {},
                  {"certificate Host chain 0"},
                  {}};
// Either yes alone connects nobody; the connected lines come after the second.
const Step bothAdmit{"both admit",
                     [](Peers& p) {
                       p.hostEvents->certificates.at(0)(true);
                       // The client's answer comes from a thread of its own, as a handler may be
                       // called from somewhere other than the delegate's queue or the test thread.
                       // The join keeps the step in order.
                       std::thread([handler = p.clientEvents->certificates.at(0)] { handler(true); }).join();
                     },
                     {"Client connected"},
                     {},
                     {"Host connected"},
                     {}};

// Points the platform fabric at a rendezvous directory of the test's own.
class PrivateRendezvous {
 public:
  // The mode is set again after mkdir because the umask can remove bits from the one given there:
  // with a umask of 077, a request for 0755 would give 0700. The variable belongs to the whole
  // process, so the object must exist before a fabric looks for its directory, and only one should
  // exist at a time.
  explicit PrivateRendezvous(mode_t mode = 0700) {
    ::chmod(scratch_.path().c_str(), 0700);
    ::mkdir((scratch_ / "base").c_str(), mode);
    ::chmod((scratch_ / "base").c_str(), mode);
    ::setenv(rendezvousDirectoryVariable, (scratch_ / "base").c_str(), 1);
  }
  ~PrivateRendezvous() { ::unsetenv(rendezvousDirectoryVariable); }

 private:
  fs::testing::ScratchDir scratch_;
};

// Returns functions that make a fabric, not fabrics, so every scenario gets a new one with nothing
// left from the scenario before.
std::vector<std::function<std::shared_ptr<MultipeerFabric>()>> fabrics() {
  return {[] { return makeInMemoryFabric(); }, [] { return makeLocalFabric(); }};
}

// The whole life of one connection: found, invited, admitted, data in both directions,
// disconnected by the client, and lost.
TEST(MultipeerScript, AcceptedInvitationConnectsAndCarriesDataBothWaysInOrder) {
  PrivateRendezvous directory;
  for (const auto& make : fabrics()) {
    Peers peers(make());
    run(peers,
        {discover,
         invite,
         accept,
         bothAdmit,
         {"data",
          [](Peers& p) {
            for (const char* text : {"one", "two", "three"}) {
              // sendData() returns an error or nothing, so false means that the data was taken.
              EXPECT_FALSE(p.clientSession->sendData(support::Bytes::fromString(text), {p.hostPeer}));
            }
            EXPECT_FALSE(p.hostSession->sendData(support::Bytes::fromString("back"), {p.clientPeer}));
          },
          {"data one from Client", "data two from Client", "data three from Client"},
          {},
          {"data back from Host"},
          {}},
         {"disconnect",
          [](Peers& p) { p.clientSession->disconnect(); },
          {"Client notConnected"},
          {},
          {"Host notConnected"},
          {}},
         {"stop advertising", [](Peers& p) { p.advertiser->stopAdvertisingPeer(); }, {}, {}, {}, {"lost Host"}}});
    EXPECT_EQ(peers.advertiserEvents->inviters.at(0), peers.clientPeer);
    EXPECT_TRUE(peers.clientSession->connectedPeers().empty());
    // Here an error is wanted: after the disconnect the host is no longer a connected peer.
    EXPECT_TRUE(peers.clientSession->sendData(support::Bytes::fromString("late"), {peers.hostPeer}));
  }
}

// Three ways for an invitation to fail, each with new Peers because the steps use the first
// handler of each list.
TEST(MultipeerScript, DeclinedRefusedOrUnansweredInvitationsEndNotConnected) {
  PrivateRendezvous directory;
  for (const auto& make : fabrics()) {
    {
      // Declined before a session was named, so only the client hears of the failure.
      Peers peers(make());
      run(peers, {discover,
                  invite,
                  {"decline",
                   [](Peers& p) { p.advertiserEvents->invitations.at(0)(false, nullptr); },
                   {},
                   {},
                   {"Host notConnected"},
                   {}}});
    }
    {
      // One refusal is enough: the client has not answered its own certificate question when both
      // sides are told notConnected.
      Peers peers(make());
      run(peers, {discover,
                  invite,
                  accept,
                  {"host says no",
                   [](Peers& p) { p.hostEvents->certificates.at(0)(false); },
                   {"Client notConnected"},
                   {},
                   {"Host notConnected"},
                   {}}});
    }
    {
      // Nobody answers, and the 50 ms expiry ends the invitation. The host's session expects no
      // line, since it never joined.
      Peers peers(make());
      run(peers, {discover,
                  {"invite briefly",
                   [](Peers& p) {
                     p.browser->invitePeer(p.browserEvents->foundPeers.at(0), p.clientSession, std::nullopt, 50ms);
                   },
                   {},
                   {"invitation from Client context none"},
                   {"Host connecting", "Host notConnected"},
                   {}}});
    }
  }
}

TEST(MultipeerScript, ALateAcceptOfAnExpiredInvitationChangesNothing) {
  PrivateRendezvous directory;
  for (const auto& make : fabrics()) {
    Peers peers(make());
    run(peers, {discover,
                {"invite briefly",
                 [](Peers& p) {
                   p.browser->invitePeer(p.browserEvents->foundPeers.at(0), p.clientSession, std::nullopt, 50ms);
                 },
                 {},
                 {"invitation from Client context none"},
                 {"Host connecting", "Host notConnected"},
                 {}},
                {"late accept",
                 [](Peers& p) {
                   // Past the host's own expiry of the invitation, which counts from its arrival.
                   std::this_thread::sleep_for(200ms);
                   // The handler still exists and may be called, but the invitation has ended. The
                   // step expects no line from anyone, and run() then watches for late ones.
                   p.advertiserEvents->invitations.at(0)(true, p.hostSession);
                 },
                 {},
                 {},
                 {},
                 {}}});
    EXPECT_TRUE(peers.hostSession->connectedPeers().empty());
  }
}

// With certificateBeforeDecision the host's session is asked while the invitation is still
// undecided. Its yes must be kept, and the acceptance must not ask it again.
TEST(MultipeerScript, CertificateMayArriveBeforeTheDecision) {
  PrivateRendezvous directory;
  InMemoryOptions memory;
  memory.certificateBeforeDecision = true;
  LocalOptions local;
  local.certificateBeforeDecision = true;
  for (const auto& fabric : {makeInMemoryFabric(memory), makeLocalFabric(local)}) {
    Peers peers(fabric);
    run(peers,
        {discover,
         {"invite",
          [](Peers& p) { p.browser->invitePeer(p.browserEvents->foundPeers.at(0), p.clientSession, std::nullopt, 5s); },
          {"certificate Client chain 0"},
          {"invitation from Client context none"},
          {"Host connecting"},
          {}},
         {"held answer", [](Peers& p) { p.hostEvents->certificates.at(0)(true); }, {}, {}, {}, {}},
         {"accept",
          [](Peers& p) { p.advertiserEvents->invitations.at(0)(true, p.hostSession); },
          {"Client connecting"},
          {},
          {"certificate Host chain 0"},
          {}},
         {"client admits",
          [](Peers& p) { p.clientEvents->certificates.at(0)(true); },
          {"Client connected"},
          {},
          {"Host connected"},
          {}},
         {"data",
          [](Peers& p) { p.hostSession->sendData(support::Bytes::fromString("hi"), {p.clientPeer}); },
          {},
          {},
          {"data hi from Host"},
          {}}});
  }
}

// Both fabrics with a stream window of 1 KiB.
std::vector<std::function<std::shared_ptr<MultipeerFabric>()>> smallWindowFabrics() {
  // Both fabrics get the same window, so the test can expect the same byte counts from each.
  InMemoryOptions memory;
  memory.streamWindowBytes = 1024;
  LocalOptions local;
  local.limits.streamWindowBytes = 1024;
  return {[memory] { return makeInMemoryFabric(memory); }, [local] { return makeLocalFabric(local); }};
}

// Reads until `wanted` bytes came, the stream ended or failed, or a bounded number of waits passed.
support::Bytes readUpTo(stream::InputStream& input, std::size_t wanted, const std::function<void()>& between = {}) {
  support::Bytes received;
  // At most 2000 rounds with waits of 10 ms, about 20 s in the worst case. The last read may bring
  // more than was wanted, since up to 300 bytes are taken at a time.
  for (int round = 0; round < 2000 && received.size() < wanted; ++round) {
    std::uint8_t buffer[300];
    const auto got = input.read(buffer, sizeof buffer);
    if (got < 0) break;
    received.insert(received.end(), buffer, buffer + got);
    // Called after each read and before the wait, so a writer can refill the room that was just
    // freed; otherwise both sides would stand still once the window is empty.
    if (between) between();
    if (got == 0) input.waitForActivity(10ms);
  }
  return received;
}

// Sends more than a window holds, checks that the writer is held back and then released by
// reading, and closes a stream from either end.
TEST(MultipeerScript, NamedStreamCarriesSeveralWindowsInOrderAndStallsAWriter) {
  PrivateRendezvous directory;
  for (const auto& make : smallWindowFabrics()) {
    Peers peers(make());
    run(peers, {discover, invite, accept, bothAdmit});
    auto output = peers.clientSession->startStream("video", peers.hostPeer);
    ASSERT_TRUE(output.ok());
    EXPECT_EQ(peers.hostEvents->next(), "stream video from Client");
    auto input = peers.hostEvents->streams.at(0);
    output.value()->open();
    input->open();
    // 5000 bytes are more than four windows of 1024, so the writer has to stop and go on several
    // times.
    support::Bytes sent(5000);
    // The pattern repeats only after 256 bytes, as 7 and 256 have no common factor, so a loss or
    // shift of fewer bytes is noticed.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
    // A stalled reader: the writer gets 0 once a window is in flight.
    EXPECT_EQ(output.value()->write(sent.data(), sent.size()), 1024);
    // A full window gives 0, which means try again later; -1 is kept for a stream that failed.
    EXPECT_EQ(output.value()->write(sent.data() + 1024, 10), 0);
    std::size_t written = 1024;
    support::Bytes received = readUpTo(*input, sent.size(), [&] {
      // Without this the callback would go on writing with a length of zero after the last byte.
      if (written == sent.size()) return;
      const auto put = output.value()->write(sent.data() + written, sent.size() - written);
      ASSERT_GE(put, 0);
      written += static_cast<std::size_t>(put);
    });
    EXPECT_EQ(received, sent);
    // The writer's close is the reader's end, after every byte.
    output.value()->close();
    EXPECT_TRUE(readUpTo(*input, 1).empty());
    EXPECT_EQ(input->status(), stream::StreamStatus::atEnd);

    // A reader that goes away makes the writer fail rather than fill a window nobody drains.
    auto second = peers.hostSession->startStream("back", peers.clientPeer);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(peers.clientEvents->next(), "stream back from Host");
    second.value()->open();
    peers.clientEvents->streams.at(0)->open();
    peers.clientEvents->streams.at(0)->close();
    std::ptrdiff_t put = 0;
    // The reader's close takes a moment to reach the writer, so it is given up to 200 tries of 10
    // ms. These write at most 200 bytes, well below the window of 1024, so the loop cannot be
    // stopped by a full window.
    for (int round = 0; round < 200 && put >= 0; ++round) {
      const std::uint8_t byte = 1;
      put = second.value()->write(&byte, 1);
      if (put >= 0) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(put, -1);
    EXPECT_EQ(second.value()->status(), stream::StreamStatus::error);
    // A peer that never connected gets an error and no stream.
    EXPECT_FALSE(peers.clientSession->startStream("x", MCPeerID("Stranger")).ok());
  }
}

// Runs over the local fabric alone; the in-memory Session::disconnect does not touch streams that
// were already handed out.
TEST(MultipeerScript, AClosedLinkFailsItsStreamsAtBothEnds) {
  PrivateRendezvous directory;
  Peers peers(makeLocalFabric());
  run(peers, {discover, invite, accept, bothAdmit});
  auto output = peers.clientSession->startStream("video", peers.hostPeer);
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(peers.hostEvents->next(), "stream video from Client");
  auto input = peers.hostEvents->streams.at(0);
  output.value()->open();
  input->open();
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(output.value()->write(bytes, sizeof bytes), 3);
  // The bytes are read before the disconnect, so the failure expected below does not depend on
  // data still on its way.
  EXPECT_EQ(readUpTo(*input, 3), support::Bytes(std::vector<std::uint8_t>{1, 2, 3}));
  peers.clientSession->disconnect();
  EXPECT_EQ(peers.hostEvents->next(), "Client notConnected");
  EXPECT_EQ(peers.clientEvents->next(), "Host notConnected");
  // A stream cut short is not an end: the reader sees a failure, the writer too.
  readUpTo(*input, 1);
  EXPECT_EQ(input->status(), stream::StreamStatus::error);
  EXPECT_EQ(output.value()->write(bytes, 1), -1);
  EXPECT_EQ(output.value()->status(), stream::StreamStatus::error);
}

// Stopping and starting again must announce the same peer once more, equal to the advertiser's own
// and not merely of the same name.
TEST(MultipeerScript, DiscoveryGivesTheSameCallsOverBothFabrics) {
  PrivateRendezvous directory;
  for (const auto& make : fabrics()) {
    Peers peers(make());
    run(peers, {discover,
                {"stop advertising", [](Peers& p) { p.advertiser->stopAdvertisingPeer(); }, {}, {}, {}, {"lost Host"}},
                {"advertise again",
                 [](Peers& p) { p.advertiser->startAdvertisingPeer(); },
                 {},
                 {},
                 {},
                 {"found Host kind=mac"}}});
    // The peer found is the advertiser's own: its archive is equal.
    EXPECT_EQ(peers.browserEvents->foundPeers.at(0), peers.hostPeer);
    EXPECT_EQ(peers.browserEvents->foundPeers.at(0).archive().value(), peers.hostPeer.archive().value());
    peers.browser->stopBrowsingForPeers();
    peers.advertiser->stopAdvertisingPeer();
  }
}

// A plain TCP connection to the advertiser that never says hello.
int dialSilently(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Whether the other side ended the connection; a connection still open after a short quiet is not.
bool endedByPeer(int fd) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Half a second without an event counts as still open. Each arrival of bytes starts the wait
    // again.
    if (::poll(&p, 1, 500) <= 0) return false;
    char buffer[512];
    // Bytes that the advertiser sends are read and thrown away. Zero is an orderly end and a
    // negative result a broken connection; both count as ended.
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

// With room for one pending link and one peer already connected, two more links are opened and
// exactly one of them must be closed.
TEST(MultipeerLocal, LinksPastThePendingBoundCloseWhileConnectedOnesDoNotCount) {
  PrivateRendezvous directory;
  LocalOptions options;
  options.limits.maximumPendingLinks = 1;
  Peers peers(makeLocalFabric(options));
  run(peers, {discover, invite, accept, bothAdmit});
  // Opens the rendezvous directory as a browser would, to learn the port on which the advertiser
  // listens.
  auto rendezvous = RendezvousDirectory::open("kivo");
  ASSERT_TRUE(rendezvous.ok());
  const auto found = rendezvous->scan();
  ASSERT_EQ(found.size(), 1u);
  // With one connected peer, one undecided link still fits; the next is past the bound.
  const int first = dialSilently(found[0].advertisement.port);
  const int second = dialSilently(found[0].advertisement.port);
  const bool firstEnded = endedByPeer(first);
  const bool secondEnded = endedByPeer(second);
  // The test does not say which of the two is closed, only that it is one and not both.
  EXPECT_NE(firstEnded, secondEnded);
  ::close(first);
  ::close(second);
}

// Where flood links come from: a loopback address, and the local user whose socket dials.
struct FloodSource {
  std::string address;
  uid_t owner = ::geteuid();
};

// Links to an advertiser from loopback addresses, as this process's user or as others (standing
// for other users), that complete their hello, as anyone reaching the port can, and then either
// stay silent or send one invitation each. A link the advertiser closes is opened again from
// the same source, at most `reopenings` times in all.
class HelloFlood {
 public:
  // Opens the links in the constructor, going round the sources: sixteen links over four sources
  // make four from each.
  HelloFlood(std::uint16_t port, std::vector<FloodSource> sources, int links, bool invite, int reopenings)
      : port_(port), sources_(std::move(sources)), invite_(invite), reopenings_(reopenings) {
    for (int i = 0; i < links; ++i) open(sources_[static_cast<std::size_t>(i) % sources_.size()]);
  }
  // The order matters, because the handlers capture this. First reopening is stopped under the
  // lock; then the queue is drained, so that an open() already queued has put its link in the
  // list; then the links are closed; and the last drain waits for handlers that are still queued.
  ~HelloFlood() {
    {
      std::lock_guard lock(mutex_);
      reopenings_ = 0;
      stopped_ = true;
    }
    queue_.sync([] {});
    std::vector<std::shared_ptr<EncryptedLink>> links;
    {
      std::lock_guard lock(mutex_);
      links = links_;
    }
    // Closed from a copy, without the lock, since the closed handler takes the same mutex.
    for (auto& link : links) link->close();
    queue_.sync([] {});
  }
  // Waits until `ready` hellos completed and `closed` links were closed by the advertiser.
  bool reached(int ready, int closed) {
    std::unique_lock lock(mutex_);
    // The counts are lower bounds, so a test that needs an exact number checks closedCount() as
    // well.
    return changed_.wait_for(lock, 20s, [&] { return ready_ >= ready && closed_ >= closed; });
  }
  int closedCount() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  // Runs on the test thread for the first links and on queue_ for reopened ones, which is why
  // links_ is changed under the mutex.
  void open(const FloodSource& source) {
    fs::UniqueFd fd = net::testing::dialLoopbackAs(source.owner, source.address, port_);
    if (!fd) {
      ADD_FAILURE() << "could not dial from " << source.address << " as " << source.owner;
      return;
    }
    auto link = EncryptedLink::start(
        net::TcpConnection::adopt(std::move(fd)), LinkRole::dialer, MCPeerID("Intruder").archive().value(), {}, queue_,
        [this](const MCPeerID&) {
          std::lock_guard lock(mutex_);
          ready_++;
          changed_.notify_all();
        },
        [](support::Bytes) {},
        [this, source] {
          std::lock_guard lock(mutex_);
          // Links closed by the destructor are neither counted nor opened again.
          if (stopped_) return;
          closed_++;
          changed_.notify_all();
          if (reopenings_ > 0) {
            reopenings_--;
            // Goes through the queue and not directly: the mutex is held here, and open() takes it
            // itself.
            queue_.async([this, source] { open(source); });
          }
        });
    if (invite_) {
      // An invitation of 60 s without a context: kind, 4-byte timeout, no-context flag.
      const std::uint8_t payload[] = {0, 0, 0xEA, 0x60, 0};
      // Sent right after the start; the link keeps it until the handshake is done. The four
      // timeout bytes are 0x0000EA60, or 60000 ms.
      link->send(linkMessage(LinkMessage::invitation, payload, sizeof payload));
    }
    std::lock_guard lock(mutex_);
    links_.push_back(link);
  }

  const std::uint16_t port_;
  const std::vector<FloodSource> sources_;
  const bool invite_;
  dispatch::Queue queue_ = dispatch::makeSerialQueue("hello-flood");
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<EncryptedLink>> links_;
  // One budget for all links together, not one for each.
  int reopenings_;
  int ready_ = 0;
  int closed_ = 0;
  bool stopped_ = false;
};

std::uint16_t advertisedPort() {
  auto rendezvous = RendezvousDirectory::open("kivo");
  if (!rendezvous) return 0;
  const auto found = rendezvous->scan();
  // 0 stands for no port, and it is also given when more than one advertiser is listed, as it
  // would not be clear which one is meant.
  return found.size() == 1 ? found[0].advertisement.port : 0;
}

TEST(MultipeerLocal, SilentLinksAfterTheirHelloDoNotLockOutACompanion) {
  if (!net::testing::canActAsOtherUser()) GTEST_SKIP() << "standing for other local users needs root";
  PrivateRendezvous directory;
  LocalOptions options;
  // Long enough that no silent link is closed for bringing no invitation, which would free places
  // by itself and hide what is tested.
  options.limits.invitationArrivalTime = 60s;  // only the per-source shares come into it
  Peers peers(makeLocalFabric(options));
  run(peers, {discover});
  // Sixteen links, four from each of four other users, fill every pending place.
  HelloFlood flood(advertisedPort(),
                   {{"127.0.0.2", 65531}, {"127.0.0.3", 65532}, {"127.0.0.4", 65533}, {"127.0.0.5", 65534}}, 16, false,
                   32);
  // All sixteen hellos must be complete before the companion dials, or it might simply find a free
  // place.
  ASSERT_TRUE(flood.reached(16, 0));
  run(peers, {invite, accept, bothAdmit});
  EXPECT_GE(flood.closedCount(), 1) << "the companion displaced none of the silent links";
}

// One user is one source, from whatever loopback addresses: the companion's own user opening
// silent links from twenty addresses, again as soon as each is closed, while the companion's
// invitation waits for the application, displaces only silent links; the invitation is
// accepted after the flood and connects.
TEST(MultipeerLocal, AnInvitationWaitingForItsDecisionOutlastsSilentLinks) {
  PrivateRendezvous directory;
  LocalOptions options;
  options.limits.invitationArrivalTime = 60s;
  Peers peers(makeLocalFabric(options));
  // The invitation's own expiry does not come into it.
  Step inviteForLong = invite;
  inviteForLong.action = [](Peers& p) {
    p.browser->invitePeer(p.browserEvents->foundPeers.at(0), p.clientSession, support::Bytes::fromString("ctx"), 120s);
  };
  run(peers, {discover, inviteForLong});
  std::vector<FloodSource> sources;
  for (int i = 2; i < 22; ++i) sources.push_back({"127.0.1." + std::to_string(i)});
  {
    HelloFlood flood(advertisedPort(), sources, 20, false, 40);
    // Of the twenty and their reopenings, all but three give way to one another.
    ASSERT_TRUE(flood.reached(0, 40));
  }
  // The flood object is gone by now. The invitation from before it must still be open, or the
  // accept step would not bring the connecting lines.
  run(peers, {accept, bothAdmit});
}

// When every pending place holds an invitation waiting for its decision, a newcomer is refused
// instead of displacing one; once a decision frees a place, a link gets in again.
TEST(MultipeerLocal, ATableOfInvitationsWaitingForDecisionsRefusesNewcomers) {
  PrivateRendezvous directory;
  LocalOptions options;
  options.limits.maximumPendingLinks = 2;
  // The two flood links use different addresses but the same user, so they count as one source. It
  // needs a share of two for both invitations to reach the application.
  options.limits.maximumUndecidedInvitationsPerSource = 2;
  Peers peers(makeLocalFabric(options));
  run(peers, {discover});
  HelloFlood inviting(advertisedPort(), {{"127.0.0.2"}, {"127.0.0.3"}}, 2, true, 0);
  ASSERT_TRUE(inviting.reached(2, 0));
  EXPECT_EQ(peers.advertiserEvents->next(), "invitation from Intruder context none");
  EXPECT_EQ(peers.advertiserEvents->next(), "invitation from Intruder context none");
  // A link without an invitation, dialled while both places hold undecided ones.
  const int refused = dialSilently(advertisedPort());
  EXPECT_TRUE(endedByPeer(refused)) << "a silent newcomer displaced nothing and was refused";
  ::close(refused);
  // The refusal must not have cost either waiting invitation its place.
  EXPECT_EQ(inviting.closedCount(), 0);
  // A decision frees a place.
  peers.advertiserEvents->invitations.at(0)(false, nullptr);
  // Declining closes the link that brought the invitation, and the place it held is free again.
  ASSERT_TRUE(inviting.reached(2, 1));
  const int admitted = dialSilently(advertisedPort());
  EXPECT_FALSE(endedByPeer(admitted));
  ::close(admitted);
  peers.advertiserEvents->invitations.at(1)(false, nullptr);
  EXPECT_TRUE(inviting.reached(2, 2));
}

TEST(MultipeerLocal, ALinkThatBringsNoInvitationInTimeIsClosed) {
  PrivateRendezvous directory;
  LocalOptions options;
  options.limits.invitationArrivalTime = 300ms;
  Peers peers(makeLocalFabric(options));
  run(peers, {discover});
  {
    // Each silent link is closed at the bound, and opened again a few times.
    HelloFlood flood(advertisedPort(), {{"127.0.0.2"}}, 2, false, 4);
    // Two links and four reopenings make six. Each completes its hello and is closed, so both
    // counts reach 6 and the budget is used up.
    ASSERT_TRUE(flood.reached(6, 6));
  }
  // A link that only says hello must not be visible to the application.
  EXPECT_TRUE(peers.advertiserEvents->quiet());
  run(peers, {invite, accept, bothAdmit});
}

// Only the first of four invitations from one user is shown to the application, and an invitation
// from someone else still gets through while that one is undecided.
TEST(MultipeerLocal, OneSourceHasOneInvitationBeforeTheApplicationAtATime) {
  if (!net::testing::canActAsOtherUser()) GTEST_SKIP() << "standing for another local user needs root";
  PrivateRendezvous directory;
  Peers peers(makeLocalFabric());
  run(peers, {discover});
  // Another user, from four loopback addresses: one source.
  HelloFlood flood(advertisedPort(),
                   {{"127.0.0.2", net::testing::otherUser},
                    {"127.0.0.3", net::testing::otherUser},
                    {"127.0.0.4", net::testing::otherUser},
                    {"127.0.0.5", net::testing::otherUser}},
                   4, true, 0);
  ASSERT_TRUE(flood.reached(4, 3));  // three of four declined unseen
  EXPECT_EQ(peers.advertiserEvents->next(), "invitation from Intruder context none");
  EXPECT_TRUE(peers.advertiserEvents->quiet());
  // The intruder's invitation waits undecided; the companion's still reaches the application.
  InvitationHandler intruder = peers.advertiserEvents->invitations.at(0);
  // The accept step answers the first handler in the list, which has to be the companion's. The
  // intruder's is kept aside and answered at the end.
  peers.advertiserEvents->invitations.clear();
  run(peers, {invite, accept, bothAdmit});
  intruder(false, nullptr);
  // The decline closes the fourth link; the other three were closed before.
  EXPECT_TRUE(flood.reached(4, 4));
}

TEST(MultipeerLocal, DataLargerThanAFrameIsRefusedAndTheLinkStays) {
  PrivateRendezvous directory;
  LocalOptions options;
  options.limits.maximumFrameBytes = 4096;
  Peers peers(makeLocalFabric(options));
  run(peers, {discover, invite, accept, bothAdmit});
  const auto refused =
      peers.clientSession->sendData(support::Bytes(std::vector<std::uint8_t>(4096, 1)), {peers.hostPeer});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), static_cast<long>(MCErrorCode::invalidParameter));
  // The name of a stream travels in a frame too and falls under the same limit.
  EXPECT_FALSE(peers.clientSession->startStream(std::string(4096, 'n'), peers.hostPeer).ok());
  // Both refusals happen before anything is sent, so the link still carries the next message.
  EXPECT_FALSE(peers.clientSession->sendData(support::Bytes::fromString("small"), {peers.hostPeer}));
  EXPECT_EQ(peers.hostEvents->next(), "data small from Client");
}

TEST(MultipeerScript, AnUnsafeRendezvousDirectoryIsAStartFailureForBoth) {
  // With mode 0755 other users can read and enter the directory. Both sides must then refuse to
  // start and say so through the delegate.
  PrivateRendezvous directory(0755);
  auto fabric = makeLocalFabric();
  auto events = std::make_shared<Recorder>();
  auto advertiser = fabric->makeAdvertiser(MCPeerID("A"), {}, "kivo");
  auto browser = fabric->makeBrowser(MCPeerID("B"), "kivo");
  advertiser->setDelegate(events);
  browser->setDelegate(events);
  advertiser->startAdvertisingPeer();
  EXPECT_EQ(events->next(), "advertising failed 6");
  browser->startBrowsingForPeers();
  EXPECT_EQ(events->next(), "browsing failed 6");
}

// The underscore and capitals do not make a valid service type. The in-memory fabric uses no
// rendezvous directory, so none is set up here.
TEST(MultipeerScript, InvalidServiceTypeIsAStartFailure) {
  auto fabric = makeInMemoryFabric();
  auto events = std::make_shared<Recorder>();
  auto advertiser = fabric->makeAdvertiser(MCPeerID("A"), {}, "Bad_Type");
  auto browser = fabric->makeBrowser(MCPeerID("B"), "Bad_Type");
  advertiser->setDelegate(events);
  browser->setDelegate(events);
  advertiser->startAdvertisingPeer();
  EXPECT_EQ(events->next(), "advertising failed 2");
  browser->startBrowsingForPeers();
  EXPECT_EQ(events->next(), "browsing failed 2");
}

}  // namespace
}  // namespace platform::multipeer
