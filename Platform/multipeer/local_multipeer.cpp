// The platform's fabric: discovery over the rendezvous directory, invitations and data over
// encrypted links. Each object posts its delegate calls to a serial queue of its own.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/timer.h"
#include "Platform/multipeer/dns_sd.h"
#include "Platform/multipeer/encrypted_link.h"
#include "Platform/multipeer/link_streams.h"
#include "Platform/multipeer/multipeer.h"
#include "Platform/multipeer/rendezvous_watcher.h"
#include "Platform/net/pending_room.h"
#include "Platform/net/tcp_listener.h"

namespace platform::multipeer {

namespace {

// DNS-SD when the daemon answers and no rendezvous directory is named (tests always name one).
bool useDnsSd() { return std::getenv(rendezvousDirectoryVariable) == nullptr && dnsSdAvailable(); }

template <class Delegate>
class Poster {
 public:
  explicit Poster(std::string label) : queue_(dispatch::makeSerialQueue(std::move(label))) {}
  void setDelegate(std::weak_ptr<Delegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  template <class Self, class Call>
  void post(const std::weak_ptr<Self>& self, Call call) {
    std::weak_ptr<Delegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_;
    }
    queue_.async([self, delegate, call] {
      auto object = self.lock();
      auto target = delegate.lock();
      if (object && target) call(*object, *target);
    });
  }
  const dispatch::Queue& queue() const { return queue_; }

 private:
  dispatch::Queue queue_;
  std::mutex mutex_;
  std::weak_ptr<Delegate> delegate_;
};

using Kind = LinkMessage;

support::Bytes messageOf(Kind kind, const support::Bytes& payload = {}) {
  return linkMessage(kind, payload.data(), payload.size());
}

// Where a link's messages and its closing go; the owner changes when a host accepts.
struct Route {
  std::mutex mutex;
  std::function<void(support::Bytes)> message;
  std::function<void()> closed;
  void deliver(support::Bytes bytes) {
    std::function<void(support::Bytes)> target;
    {
      std::lock_guard lock(mutex);
      target = message;
    }
    if (target) target(std::move(bytes));
  }
  void close() {
    std::function<void()> target;
    {
      std::lock_guard lock(mutex);
      target = closed;
    }
    if (target) target();
  }
};

class LocalSession : public MCSession, public std::enable_shared_from_this<LocalSession> {
 public:
  LocalSession(MCPeerID peer, LinkLimits limits)
      : peer_(std::move(peer)), limits_(limits), poster_("multipeer.session") {}
  const MCPeerID& myPeerID() const override { return peer_; }
  void setDelegate(std::weak_ptr<MCSessionDelegate> delegate) override { poster_.setDelegate(std::move(delegate)); }
  std::vector<MCPeerID> connectedPeers() const override {
    std::lock_guard lock(mutex_);
    std::vector<MCPeerID> peers;
    for (const auto& [peer, state] : links_) {
      if (state.connected) peers.push_back(peer);
    }
    return peers;
  }
  std::optional<support::DomainError> sendData(const support::Bytes& data,
                                               const std::vector<MCPeerID>& peers) override {
    // Refused whole rather than sent as a frame the other side would close the link over.
    if (data.size() + 1 > largestMessage()) {
      return multipeerError(
          static_cast<long>(MCErrorCode::invalidParameter),
          "The data is larger than one message of the link (" + std::to_string(largestMessage() - 1) + " bytes).");
    }
    std::vector<std::shared_ptr<EncryptedLink>> targets;
    {
      std::lock_guard lock(mutex_);
      for (const MCPeerID& peer : peers) {
        auto found = links_.find(peer);
        if (found == links_.end() || !found->second.connected) {
          return multipeerError(static_cast<long>(MCErrorCode::notConnected),
                                "Peers (" + peer.displayName() + ") not connected");
        }
        targets.push_back(found->second.link);
      }
    }
    for (auto& link : targets) link->send(messageOf(Kind::data, data));
    return std::nullopt;
  }
  support::BasicResult<std::shared_ptr<stream::OutputStream>, support::DomainError> startStream(
      const std::string& name, const MCPeerID& peer) override {
    std::shared_ptr<OutgoingLinkStream> output;
    std::shared_ptr<EncryptedLink> link;
    if (name.size() + 9 > largestMessage()) {
      return multipeerError(static_cast<long>(MCErrorCode::invalidParameter), "The stream name is too long.");
    }
    {
      std::lock_guard lock(mutex_);
      auto found = links_.find(peer);
      if (found == links_.end() || !found->second.connected) {
        return multipeerError(static_cast<long>(MCErrorCode::notConnected),
                              "Peers (" + peer.displayName() + ") not connected");
      }
      PeerLink& state = found->second;
      link = state.link;
      std::erase_if(state.outgoing, [](const auto& entry) { return entry.second.expired(); });
      const std::uint32_t number = ++state.lastOutgoing;
      // A chunk leaves room in a frame for the message header and the sealed box.
      const std::size_t chunk = std::min<std::size_t>(16 * 1024, limits_.maximumFrameBytes / 2);
      output = std::make_shared<OutgoingLinkStream>(number, limits_.streamWindowBytes, chunk, senderFor(link));
      state.outgoing[number] = output;
      support::Bytes payload;
      const auto window = static_cast<std::uint32_t>(limits_.streamWindowBytes);
      for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<std::uint8_t>(window >> shift));
      payload.insert(payload.end(), name.begin(), name.end());
      // Sent under the lock so that the opening precedes the stream's first bytes.
      link->send(streamMessage(Kind::streamOpen, number, payload.data(), payload.size()));
    }
    return std::shared_ptr<stream::OutputStream>(output);
  }
  void disconnect() override {
    std::vector<std::shared_ptr<EncryptedLink>> links;
    {
      std::lock_guard lock(mutex_);
      for (auto& [peer, state] : links_) links.push_back(state.link);
    }
    for (auto& link : links) link->close();
  }

  // A link to `peer` joins this session: `connecting`, then this side's certificate step.
  // On the host (`host`), the invitation was accepted: the accept goes out once the session
  // is ready for what follows it, and this side's certificate step is asked now, unless it was
  // asked early, whose held answer then goes out.
  void attach(const MCPeerID& peer, std::shared_ptr<EncryptedLink> link, const std::shared_ptr<Route>& route,
              std::optional<std::chrono::milliseconds> expiry, bool host) {
    std::weak_ptr<LocalSession> weak = weak_from_this();
    bool ask = host;
    std::optional<bool> held;
    {
      std::lock_guard lock(route->mutex);
      route->message = [weak, peer](support::Bytes message) {
        if (auto self = weak.lock()) self->received(peer, std::move(message));
      };
      route->closed = [weak, peer] {
        if (auto self = weak.lock()) self->closed(peer);
      };
    }
    {
      std::lock_guard lock(mutex_);
      PeerLink& state = links_[peer];
      if (state.link != link) state = PeerLink{};
      state.link = link;
      state.reported = true;
      if (host) {
        state.accepted = true;
        if (state.asked) {
          ask = false;
          held = state.mine;
        }
      }
      if (expiry) {
        auto timer = dispatch::Timer::once(dispatch::globalQueue(), *expiry, [weak, peer] {
          if (auto self = weak.lock()) self->expire(peer);
        });
        if (timer) state.expiry = std::make_shared<dispatch::Timer>(std::move(timer.value()));
      }
    }
    // Only now, with this side ready for the answer, does the inviter hear of the accept.
    if (host) link->send(messageOf(Kind::accept));
    report(peer, MCSessionState::connecting);
    if (held) {
      link->send(messageOf(*held ? Kind::certificateYes : Kind::certificateNo));
      if (!*held) closeLinkLater(link);
    }
    if (ask) askCertificate(peer);
    if (link->closed()) closed(peer);
  }
  // The host's certificate step, asked as soon as an invitation arrives and before it is
  // decided; the answer is held until the invitation is accepted into this session.
  void askEarly(const MCPeerID& peer, std::shared_ptr<EncryptedLink> link, const std::shared_ptr<Route>& route) {
    {
      std::lock_guard lock(mutex_);
      if (links_.count(peer) != 0) return;
      links_[peer].link = std::move(link);
    }
    std::weak_ptr<LocalSession> weak = weak_from_this();
    {
      std::lock_guard lock(route->mutex);
      route->closed = [weak, peer] {
        if (auto self = weak.lock()) self->closed(peer);
      };
    }
    askCertificate(peer);
  }
  // An early step whose invitation went to another session or was declined is dropped unseen.
  void forgetEarly(const MCPeerID& peer, const std::shared_ptr<EncryptedLink>& link) {
    std::lock_guard lock(mutex_);
    auto found = links_.find(peer);
    if (found != links_.end() && found->second.link == link && !found->second.reported) links_.erase(found);
  }
  void askCertificate(const MCPeerID& peer) {
    {
      std::lock_guard lock(mutex_);
      auto found = links_.find(peer);
      if (found == links_.end()) return;
      found->second.asked = true;
    }
    std::weak_ptr<LocalSession> weak = weak_from_this();
    CertificateHandler handler = [weak, peer, once = std::make_shared<std::once_flag>()](bool yes) {
      std::call_once(*once, [&] {
        if (auto self = weak.lock()) self->answered(peer, yes);
      });
    };
    poster_.post(weak_from_this(), [peer, handler](LocalSession& self, MCSessionDelegate& delegate) {
      delegate.didReceiveCertificate(self, {}, peer, handler);
    });
  }
  void received(const MCPeerID& peer, support::Bytes message) {
    if (message.empty()) return closeLink(peer);
    const auto kind = static_cast<Kind>(message[0]);
    std::shared_ptr<EncryptedLink> link;
    bool connectedNow = false;
    bool ask = false;
    bool isConnected = false;
    std::shared_ptr<IncomingLinkStream> opened;
    {
      std::lock_guard lock(mutex_);
      auto found = links_.find(peer);
      if (found == links_.end()) return;
      PeerLink& state = found->second;
      link = state.link;
      isConnected = state.connected;
      switch (kind) {
        case Kind::accept:
          if (state.accepted) return closeLinkLater(link);
          state.accepted = true;
          ask = true;
          break;
        case Kind::certificateYes:
        case Kind::certificateNo:
          if (state.theirs || !state.accepted) return closeLinkLater(link);
          state.theirs = kind == Kind::certificateYes;
          connectedNow = settle(state);
          break;
        case Kind::data:
          if (!state.connected) return closeLinkLater(link);
          break;
        case Kind::streamOpen:
        case Kind::streamData:
        case Kind::streamEnd:
        case Kind::streamAck:
        case Kind::streamClose:
          if (!state.connected || !streamMessageFits(state, kind, message, opened)) return closeLinkLater(link);
          break;
        default: return closeLinkLater(link);
      }
    }
    if (kind == Kind::certificateNo) return link->close();
    if (ask) askCertificate(peer);
    if (connectedNow) report(peer, MCSessionState::connected);
    if (opened) {
      std::string name(message.begin() + 9, message.end());
      poster_.post(weak_from_this(), [opened, name, peer](LocalSession& self, MCSessionDelegate& delegate) {
        delegate.didReceiveStream(self, opened, name, peer);
      });
    }
    if (kind == Kind::data && isConnected) {
      support::Bytes data(message.begin() + 1, message.end());
      poster_.post(weak_from_this(), [data, peer](LocalSession& self, MCSessionDelegate& delegate) {
        delegate.didReceiveData(self, data, peer);
      });
    }
  }

 private:
  struct PeerLink {
    std::shared_ptr<EncryptedLink> link;
    std::shared_ptr<dispatch::Timer> expiry;
    // Named streams by number: those this side writes and those the other side writes.
    std::map<std::uint32_t, std::weak_ptr<OutgoingLinkStream>> outgoing;
    std::map<std::uint32_t, std::weak_ptr<IncomingLinkStream>> incoming;
    std::uint32_t lastOutgoing = 0;
    std::uint32_t lastIncoming = 0;
    bool accepted = false;  // the host accepted (set on both sides)
    bool asked = false;     // this side's certificate step was asked
    bool reported = false;  // `connecting` was reported, so the end is reported too
    std::optional<bool> mine;
    std::optional<bool> theirs;
    bool connected = false;
  };
  // Under mutex_: true when this call made the link connected.
  static bool settle(PeerLink& state) {
    if (state.connected || !state.mine || !state.theirs || !*state.mine || !*state.theirs) return false;
    state.connected = true;
    return true;
  }
  static void closeLinkLater(const std::shared_ptr<EncryptedLink>& link) {
    dispatch::globalQueue().async([link] { link->close(); });
  }
  void closeLink(const MCPeerID& peer) {
    std::shared_ptr<EncryptedLink> link;
    {
      std::lock_guard lock(mutex_);
      auto found = links_.find(peer);
      if (found != links_.end()) link = found->second.link;
    }
    if (link) link->close();
  }
  void answered(const MCPeerID& peer, bool yes) {
    std::shared_ptr<EncryptedLink> link;
    bool connectedNow = false;
    {
      std::lock_guard lock(mutex_);
      auto found = links_.find(peer);
      if (found == links_.end()) return;
      found->second.mine = yes;
      link = found->second.link;
      // Asked early: the answer waits for the invitation's acceptance.
      if (!found->second.accepted) return;
      connectedNow = settle(found->second);
    }
    link->send(messageOf(yes ? Kind::certificateYes : Kind::certificateNo));
    if (!yes) closeLinkLater(link);
    if (connectedNow) report(peer, MCSessionState::connected);
  }
  void expire(const MCPeerID& peer) {
    std::shared_ptr<EncryptedLink> link;
    {
      std::lock_guard lock(mutex_);
      auto found = links_.find(peer);
      if (found == links_.end() || found->second.connected) return;
      link = found->second.link;
    }
    link->close();
  }
  void closed(const MCPeerID& peer) {
    std::shared_ptr<dispatch::Timer> expiry;
    std::vector<std::shared_ptr<OutgoingLinkStream>> outgoing;
    std::vector<std::shared_ptr<IncomingLinkStream>> incoming;
    bool reported = false;
    {
      std::lock_guard lock(mutex_);
      auto found = links_.find(peer);
      if (found == links_.end()) return;
      expiry = std::move(found->second.expiry);
      for (auto& [number, weak] : found->second.outgoing) {
        if (auto stream = weak.lock()) outgoing.push_back(stream);
      }
      for (auto& [number, weak] : found->second.incoming) {
        if (auto stream = weak.lock()) incoming.push_back(stream);
      }
      reported = found->second.reported;
      links_.erase(found);
    }
    for (auto& stream : outgoing) stream->linkClosed();
    for (auto& stream : incoming) stream->linkClosed();
    if (reported) report(peer, MCSessionState::notConnected);
    if (expiry) dispatch::globalQueue().async([expiry] {});
  }

  // The largest message a frame carries once sealed (the sealed box adds less than this margin).
  std::size_t largestMessage() const { return limits_.maximumFrameBytes > 64 ? limits_.maximumFrameBytes - 64 : 0; }
  static StreamSender senderFor(const std::shared_ptr<EncryptedLink>& link) {
    return [weak = std::weak_ptr<EncryptedLink>(link)](support::Bytes message) {
      auto target = weak.lock();
      if (!target || target->closed()) return false;
      target->send(std::move(message));
      return true;
    };
  }
  // Under mutex_: applies one stream message of a connected link; false when the peer broke
  // the rules (the link then closes). A newly opened stream is handed back in `opened`.
  bool streamMessageFits(PeerLink& state, Kind kind, const support::Bytes& message,
                         std::shared_ptr<IncomingLinkStream>& opened) {
    if (message.size() < 5) return false;
    const std::uint32_t number = readNumber(message, 1);
    switch (kind) {
      case Kind::streamOpen: {
        // Numbers only grow, so a late message for a finished stream is told from a forged one.
        if (message.size() < 9 || number <= state.lastIncoming) return false;
        const std::uint32_t window = readNumber(message, 5);
        if (window == 0 || window > limits_.streamWindowBytes) return false;
        state.lastIncoming = number;
        opened = std::make_shared<IncomingLinkStream>(number, window, senderFor(state.link));
        state.incoming[number] = opened;
        return true;
      }
      case Kind::streamData:
      case Kind::streamEnd: {
        if (number > state.lastIncoming) return false;
        auto found = state.incoming.find(number);
        if (found == state.incoming.end()) return true;
        auto stream = found->second.lock();
        if (!stream) {
          state.incoming.erase(found);
          return true;
        }
        if (kind == Kind::streamEnd) {
          if (message.size() != 5) return false;
          stream->ended();
          state.incoming.erase(found);
          return true;
        }
        return stream->deliver(message.data() + 5, message.size() - 5);
      }
      case Kind::streamAck:
      case Kind::streamClose: {
        if (number > state.lastOutgoing) return false;
        if (message.size() != (kind == Kind::streamAck ? 9u : 5u)) return false;
        auto found = state.outgoing.find(number);
        if (found == state.outgoing.end()) return true;
        auto stream = found->second.lock();
        if (!stream) {
          state.outgoing.erase(found);
          return true;
        }
        if (kind == Kind::streamClose) {
          stream->readerClosed();
          state.outgoing.erase(found);
          return true;
        }
        return stream->acknowledged(readNumber(message, 5));
      }
      default: return false;
    }
  }

  mutable std::mutex mutex_;
  std::unordered_map<MCPeerID, PeerLink> links_;

 public:
  void report(const MCPeerID& peer, MCSessionState state) {
    poster_.post(weak_from_this(), [peer, state](LocalSession& self, MCSessionDelegate& delegate) {
      delegate.peerDidChangeState(self, peer, state);
    });
  }

 private:
  const MCPeerID peer_;
  const LinkLimits limits_;
  Poster<MCSessionDelegate> poster_;
};

class LocalAdvertiser : public MCNearbyServiceAdvertiser, public std::enable_shared_from_this<LocalAdvertiser> {
 public:
  LocalAdvertiser(MCPeerID peer, DiscoveryInfo info, std::string type, LinkLimits limits,
                  std::function<std::shared_ptr<LocalSession>(const MCPeerID&)> earlySession)
      : limits_(limits),
        earlySession_(std::move(earlySession)),
        peer_(std::move(peer)),
        info_(std::move(info)),
        type_(std::move(type)),
        poster_("multipeer.advertiser") {}
  ~LocalAdvertiser() override { stopAdvertisingPeer(); }
  const MCPeerID& myPeerID() const override { return peer_; }
  void setDelegate(std::weak_ptr<MCNearbyServiceAdvertiserDelegate> delegate) override {
    poster_.setDelegate(std::move(delegate));
  }
  void startAdvertisingPeer() override {
    std::lock_guard lock(mutex_);
    if (published_ || registered_) return;
    auto failed = [&](support::DomainError error) {
      poster_.post(weak_from_this(), [error](LocalAdvertiser& self, MCNearbyServiceAdvertiserDelegate& delegate) {
        delegate.didNotStartAdvertising(self, error);
      });
    };
    if (!validDiscoveryInfo(info_)) return failed(multipeerError(2, "The discovery info is not valid."));
    auto archive = peer_.archive();
    if (!archive) return failed(archive.failure());
    if (!validServiceType(type_)) return failed(multipeerError(2, "The service type is not valid."));
    const bool dnsSd = useDnsSd();
    std::optional<RendezvousDirectory> directory;
    if (!dnsSd) {
      auto opened = RendezvousDirectory::open(type_);
      if (!opened) return failed(opened.failure());
      directory.emplace(std::move(opened.value()));
    }
    // Over DNS-SD the links come from the network; over the directory from this machine only.
    auto listener = net::TcpListener::make(0, {}, dnsSd ? "0.0.0.0" : "127.0.0.1");
    if (!listener) return failed(multipeerError(6, "Discovery is unavailable: no listener."));
    std::weak_ptr<LocalAdvertiser> weak = weak_from_this();
    (*listener)->setNewConnectionHandler([weak](std::shared_ptr<net::TcpConnection> connection) {
      if (auto self = weak.lock())
        self->accepted(std::move(connection), self->archive_);
      else
        connection->cancel();
    });
    archive_ = archive.value();
    (*listener)->start(poster_.queue());
    const Advertisement advertisement{info_, archive.value(), (*listener)->port()};
    if (dnsSd) {
      auto registered = publishDnsSd(type_, advertisement);
      if (!registered) {
        (*listener)->cancel();
        return failed(registered.failure());
      }
      registered_ = std::move(registered.value());
    } else {
      auto published = directory->publish(advertisement);
      if (!published) {
        (*listener)->cancel();
        return failed(published.failure());
      }
      published_ = std::move(published.value());
    }
    listener_ = listener.value();
  }
  void stopAdvertisingPeer() override {
    std::lock_guard lock(mutex_);
    published_.reset();
    registered_.reset();
    if (listener_) listener_->cancel();
    listener_.reset();
  }

 private:
  // On the advertiser's queue: a new link waits for its handshake, then for one invitation.
  void accepted(std::shared_ptr<net::TcpConnection> connection, support::Bytes archive) {
    // A decided invitation no longer counts: its link belongs to a session or is closing.
    std::erase_if(pending_, [](const Pending& entry) { return entry.link->closed() || *entry.decided; });
    const std::string source = connection->source();
    if (!makeRoom(source)) {
      connection->cancel();
      return;
    }
    const std::shared_ptr<net::TcpConnection> tcp = connection;
    auto route = std::make_shared<Route>();
    auto other = std::make_shared<std::optional<MCPeerID>>();
    auto link = EncryptedLink::start(
        std::move(connection), LinkRole::listener, std::move(archive), limits_, poster_.queue(),
        [other](const MCPeerID& peer) { *other = peer; },
        [route](support::Bytes message) { route->deliver(std::move(message)); }, [route] { route->close(); });
    auto invitedFlag = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<EncryptedLink> weakLink = link;
    // Nobody may hold a link open without inviting: it must bring its invitation in time.
    auto arrival = dispatch::Timer::once(dispatch::globalQueue(), limits_.invitationArrivalTime,
                                         [weakLink, invitedFlag] {
                                           if (*invitedFlag) return;
                                           if (auto l = weakLink.lock()) l->close();
                                         });
    if (!arrival) {
      link->close();
      return;
    }
    pending_.push_back(Pending{link, std::make_shared<dispatch::Timer>(std::move(arrival.value())),
                               std::make_shared<std::atomic<bool>>(false), source, invitedFlag, tcp});
    std::weak_ptr<LocalAdvertiser> weakSelf = weak_from_this();
    std::lock_guard lock(route->mutex);
    route->message = [weakSelf, weakLink, weakRoute = std::weak_ptr<Route>(route), other](support::Bytes message) {
      auto route = weakRoute.lock();
      auto self = weakSelf.lock();
      auto link = weakLink.lock();
      if (!self || !link || !route || !*other) return;
      self->invited(**other, link, route, message);
    };
  }

  // On the advertiser's queue. Only an invitation may come first: its kind, a 4-byte timeout
  // in milliseconds, 0 or 1 for a context, then the context.
  void invited(const MCPeerID& peer, const std::shared_ptr<EncryptedLink>& link, const std::shared_ptr<Route>& route,
               const support::Bytes& message) {
    if (message.size() < 6 || message[0] != static_cast<std::uint8_t>(Kind::invitation) || message[5] > 1 ||
        (message[5] == 0 && message.size() != 6)) {
      link->close();
      return;
    }
    std::optional<support::Bytes> context;
    if (message[5] == 1) context = support::Bytes(message.begin() + 6, message.end());
    Pending* self = nullptr;
    std::size_t undecidedOfSource = 0;
    for (Pending& entry : pending_) {
      if (entry.link == link) self = &entry;
    }
    if (self == nullptr) {  // displaced meanwhile
      link->close();
      return;
    }
    for (const Pending& entry : pending_) {
      if (entry.link != link && entry.source == self->source && *entry.invited && !*entry.decided &&
          !entry.link->closed()) {
        undecidedOfSource++;
      }
    }
    *self->invited = true;
    if (undecidedOfSource >= limits_.maximumUndecidedInvitationsPerSource) {
      // The source already waits for a decision: this one is declined unseen.
      *self->decided = true;
      link->send(messageOf(Kind::decline));
      link->close();
      return;
    }
    std::weak_ptr<EncryptedLink> weakLink = link;
    {
      // Until it is decided, anything more from the inviter closes the link.
      std::lock_guard routeLock(route->mutex);
      route->message = [weakLink](support::Bytes) {
        if (auto l = weakLink.lock()) l->close();
      };
    }
    auto decided = std::make_shared<std::once_flag>();
    std::shared_ptr<std::atomic<bool>> settled;
    for (const Pending& entry : pending_) {
      if (entry.link == link) settled = entry.decided;
    }
    if (!settled) settled = std::make_shared<std::atomic<bool>>(false);
    // The invitation expires here too, so an inviter that never closes cannot hold it open.
    const std::chrono::milliseconds timeout(std::max<std::uint32_t>(readNumber(message, 1), 1));
    auto timer = dispatch::Timer::once(dispatch::globalQueue(), std::min(timeout, limits_.maximumInvitationTime),
                                       [weakLink, decided] {
                                         std::call_once(*decided, [&] {
                                           if (auto l = weakLink.lock()) l->close();
                                         });
                                       });
    for (Pending& entry : pending_) {
      if (entry.link == link && timer) entry.expiry = std::make_shared<dispatch::Timer>(std::move(timer.value()));
    }
    std::shared_ptr<LocalSession> early = earlySession_ ? earlySession_(peer_) : nullptr;
    if (early) early->askEarly(peer, link, route);
    InvitationHandler handler = [link, route, peer, decided, settled, early](bool accept,
                                                                             std::shared_ptr<MCSession> session) {
      std::call_once(*decided, [&] {
        *settled = true;
        auto local = std::dynamic_pointer_cast<LocalSession>(session);
        if (early && early != local) early->forgetEarly(peer, link);
        // An invitation whose link expired is answered by nobody.
        if (link->closed()) return;
        if (!accept || !local) {
          link->send(messageOf(Kind::decline));
          link->close();
          return;
        }
        // The session takes the link before the inviter learns of the accept (attach sends it):
        // the inviter's certificate step may follow the accept at once, and must find it there.
        local->attach(peer, link, route, std::nullopt, true);
      });
    };
    poster_.post(weak_from_this(),
                 [peer, context, handler](LocalAdvertiser& advertiser, MCNearbyServiceAdvertiserDelegate& delegate) {
                   delegate.didReceiveInvitation(advertiser, peer, context, handler);
                 });
  }

  // A link held until it closes (a session holds it too once its invitation is accepted),
  // with the expiry of its invitation's arrival, then of the invitation itself.
  struct Pending {
    std::shared_ptr<EncryptedLink> link;
    std::shared_ptr<dispatch::Timer> expiry;
    std::shared_ptr<std::atomic<bool>> decided;
    std::string source;
    std::shared_ptr<std::atomic<bool>> invited;
    // The link's connection, to tell whether its peer has sent anything yet.
    std::shared_ptr<net::TcpConnection> connection;
  };

  // Anyone who reaches the listener can hold undecided links, so one source may hold only its
  // share, and a full table gives way at the source holding the most silent links (whose peer
  // has sent nothing yet), the longest silent within it. A link whose handshake has begun (its
  // peer's bytes read, or waiting in the socket unread: the listener takes several links per
  // turn before any is read) is not displaced by a newcomer, which has sent nothing: sources
  // that each hold one silent link tie, and were the tie to go to the oldest link whatever it
  // had sent, a flood of them would push out a companion before its hello is read. Only when no
  // link is silent does a source holding two links more than the newcomer's give one up. A link
  // whose invitation has reached the application waits for a person, who may take long, and
  // never gives way: displacing it would let anyone who can open links keep a companion out.
  // False when nothing may give way: the newcomer is then refused (Platform/net/pending_room.h).
  bool makeRoom(const std::string& source) {
    std::vector<net::PendingPlace> places;
    places.reserve(pending_.size());
    for (const Pending& entry : pending_) {
      const bool invited = *entry.invited;
      places.push_back(net::PendingPlace{entry.source, invited || entry.connection->peerHasSent(), invited});
    }
    const net::RoomChoice choice =
        net::chooseRoom(places, source, limits_.maximumPendingLinks, limits_.maximumPendingLinksPerSource);
    if (choice.kind == net::RoomChoice::Kind::admit) return true;
    if (choice.kind == net::RoomChoice::Kind::refuse) return false;
    const std::shared_ptr<EncryptedLink> victim = pending_[choice.victim].link;
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(choice.victim));
    victim->close();
    return true;
  }
  const LinkLimits limits_;
  support::Bytes archive_;
  std::vector<Pending> pending_;
  // The session asked for its certificate step before an invitation is decided, if any.
  std::function<std::shared_ptr<LocalSession>(const MCPeerID&)> earlySession_;
  const MCPeerID peer_;
  const DiscoveryInfo info_;
  const std::string type_;
  Poster<MCNearbyServiceAdvertiserDelegate> poster_;
  std::mutex mutex_;
  std::shared_ptr<net::TcpListener> listener_;
  std::unique_ptr<PublishedAdvertisement> published_;
  std::unique_ptr<DnsSdRegistration> registered_;
};

class LocalBrowser : public MCNearbyServiceBrowser, public std::enable_shared_from_this<LocalBrowser> {
 public:
  LocalBrowser(MCPeerID peer, std::string type, LinkLimits limits)
      : peer_(std::move(peer)), type_(std::move(type)), limits_(limits), poster_("multipeer.browser") {}
  ~LocalBrowser() override { stopBrowsingForPeers(); }
  const MCPeerID& myPeerID() const override { return peer_; }
  void setDelegate(std::weak_ptr<MCNearbyServiceBrowserDelegate> delegate) override {
    poster_.setDelegate(std::move(delegate));
  }
  void startBrowsingForPeers() override {
    std::lock_guard lock(mutex_);
    if (watcher_ || browsing_) return;
    std::optional<support::DomainError> error;
    if (validServiceType(type_) && useDnsSd()) {
      std::weak_ptr<LocalBrowser> weak = weak_from_this();
      auto browsing = browseDnsSd(
          type_, poster_.queue(),
          [weak](const ResolvedService& service) {
            if (auto self = weak.lock()) self->discovered(service.name, service.advertisement, service.address);
          },
          [weak](const std::string& name) {
            if (auto self = weak.lock()) self->lost(name);
          });
      if (browsing)
        browsing_ = std::move(browsing.value());
      else
        error = browsing.failure();
    } else if (auto directory = RendezvousDirectory::open(type_); !directory) {
      error = directory.failure();
    } else {
      std::weak_ptr<LocalBrowser> weak = weak_from_this();
      auto watcher = RendezvousWatcher::start(
          std::move(directory.value()), poster_.queue(),
          [weak](const FoundAdvertisement& found) {
            if (auto self = weak.lock()) self->found(found);
          },
          [weak](const std::string& name) {
            if (auto self = weak.lock()) self->lost(name);
          });
      if (watcher)
        watcher_ = watcher.value();
      else
        error = watcher.failure();
    }
    if (error) {
      poster_.post(weak_from_this(), [e = *error](LocalBrowser& self, MCNearbyServiceBrowserDelegate& delegate) {
        delegate.didNotStartBrowsing(self, e);
      });
    }
  }
  void stopBrowsingForPeers() override {
    std::shared_ptr<RendezvousWatcher> watcher;
    std::unique_ptr<DnsSdRegistration> browsing;
    {
      std::lock_guard lock(mutex_);
      browsing = std::move(browsing_);
      watcher = std::move(watcher_);
      watcher_.reset();
    }
    if (watcher) watcher->cancel();
  }
  void invitePeer(const MCPeerID& peer, std::shared_ptr<MCSession> session, std::optional<support::Bytes> context,
                  std::chrono::milliseconds timeout) override {
    auto local = std::dynamic_pointer_cast<LocalSession>(session);
    if (!local) return;
    std::optional<std::uint16_t> port;
    std::string address;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [name, entry] : peers_) {
        if (entry.peer == peer) {
          port = entry.port;
          address = entry.address;
        }
      }
    }
    auto archive = local->myPeerID().archive();
    const LinkLimits limits = limits_;
    auto route = std::make_shared<Route>();
    const auto limit = std::min(std::max(timeout, std::chrono::milliseconds(1)), limits.maximumInvitationTime);
    support::Bytes invitation = messageOf(Kind::invitation);
    for (int shift = 24; shift >= 0; shift -= 8) {
      invitation.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(limit.count()) >> shift));
    }
    invitation.push_back(context ? 1 : 0);
    if (context) invitation.insert(invitation.end(), context->begin(), context->end());
    auto connection = port && archive ? net::TcpConnection::dial(address, *port) : nullptr;
    if (!connection) {
      local->report(peer, MCSessionState::connecting);
      local->report(peer, MCSessionState::notConnected);
      return;
    }
    auto expected = std::make_shared<MCPeerID>(peer);
    auto link = EncryptedLink::start(
        std::move(connection), LinkRole::dialer, archive.value(), limits, poster_.queue(),
        [expected, route](const MCPeerID& other) {
          // The advertisement promised this peer; a link that proves another is closed.
          if (!(other == *expected)) route->close();
        },
        [route](support::Bytes message) { route->deliver(std::move(message)); }, [route] { route->close(); });
    link->send(std::move(invitation));
    local->attach(peer, link, route, limit, false);
  }

 private:
  // On the poster's queue (the watcher's handlers run there).
  void found(const FoundAdvertisement& found) { discovered(found.name, found.advertisement, "127.0.0.1"); }
  void discovered(const std::string& name, const Advertisement& advertisement, const std::string& address) {
    auto peer = MCPeerID::unarchive(advertisement.peerArchive);
    if (!peer || peer.value() == peer_) return;
    {
      std::lock_guard lock(mutex_);
      peers_.insert_or_assign(name, Found{peer.value(), address, advertisement.port});
    }
    MCPeerID who = peer.value();
    DiscoveryInfo info = advertisement.entries;
    poster_.post(weak_from_this(), [who, info](LocalBrowser& self, MCNearbyServiceBrowserDelegate& delegate) {
      delegate.foundPeer(self, who, info);
    });
  }
  void lost(const std::string& name) {
    std::optional<MCPeerID> gone;
    {
      std::lock_guard lock(mutex_);
      auto it = peers_.find(name);
      if (it == peers_.end()) return;
      gone = it->second.peer;
      peers_.erase(it);
    }
    MCPeerID who = *gone;
    poster_.post(weak_from_this(),
                 [who](LocalBrowser& self, MCNearbyServiceBrowserDelegate& delegate) { delegate.lostPeer(self, who); });
  }

  const MCPeerID peer_;
  const std::string type_;
  const LinkLimits limits_;
  Poster<MCNearbyServiceBrowserDelegate> poster_;
  std::mutex mutex_;
  std::shared_ptr<RendezvousWatcher> watcher_;
  std::unique_ptr<DnsSdRegistration> browsing_;
  struct Found {
    MCPeerID peer;
    std::string address;
    std::uint16_t port = 0;
  };
  std::map<std::string, Found> peers_;
};

class LocalFabric : public MultipeerFabric {
 public:
  explicit LocalFabric(LocalOptions options) : options_(options), sessions_(std::make_shared<Sessions>()) {}
  std::shared_ptr<MCSession> makeSession(const MCPeerID& peer) override {
    auto session = std::make_shared<LocalSession>(peer, options_.limits);
    std::lock_guard lock(sessions_->mutex);
    std::erase_if(sessions_->all, [](const auto& weak) { return weak.expired(); });
    sessions_->all.push_back(session);
    return session;
  }
  std::shared_ptr<MCNearbyServiceAdvertiser> makeAdvertiser(const MCPeerID& peer, DiscoveryInfo info,
                                                            std::string serviceType) override {
    return std::make_shared<LocalAdvertiser>(peer, std::move(info), std::move(serviceType), options_.limits,
                                             earlySessionFinder());
  }
  std::shared_ptr<MCNearbyServiceBrowser> makeBrowser(const MCPeerID& peer, std::string serviceType) override {
    return std::make_shared<LocalBrowser>(peer, std::move(serviceType), options_.limits);
  }

 private:
  // The sessions this fabric made, for a certificate step asked before the decision.
  struct Sessions {
    std::mutex mutex;
    std::vector<std::weak_ptr<LocalSession>> all;
  };
  std::function<std::shared_ptr<LocalSession>(const MCPeerID&)> earlySessionFinder() const {
    if (!options_.certificateBeforeDecision) return nullptr;
    return [sessions = std::weak_ptr<Sessions>(sessions_)](const MCPeerID& peer) -> std::shared_ptr<LocalSession> {
      auto all = sessions.lock();
      if (!all) return nullptr;
      std::lock_guard lock(all->mutex);
      std::shared_ptr<LocalSession> found;
      for (const auto& weak : all->all) {
        if (auto session = weak.lock(); session && session->myPeerID() == peer) found = session;
      }
      return found;
    };
  }

  const LocalOptions options_;
  const std::shared_ptr<Sessions> sessions_;
};

}  // namespace

std::shared_ptr<MultipeerFabric> makeLocalFabric(LocalOptions options) {
  return std::make_shared<LocalFabric>(options);
}

}  // namespace platform::multipeer
