// The in-memory fabric: advertisers, browsers and sessions of one process meet in a shared
// registry. Each object posts its delegate calls to a serial queue of its own; no lock is held
// while one object calls into another or into a delegate.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "Platform/dispatch/timer.h"
#include "Platform/multipeer/multipeer.h"
#include "Platform/stream/bound_pair.h"

namespace platform::multipeer {

namespace {

// World and Pairing hold pointers to these before they are defined. Pairing's methods that call a
// Session are defined after that class for the same reason.
class Session;
class Advertiser;
class Browser;

support::DomainError errorOf(MCErrorCode code, std::string sentence) {
  return support::DomainError("MCErrorDomain", static_cast<long>(code), std::move(sentence));
}

// The registry shared by the objects of one fabric. It holds weak pointers, so it keeps none of
// them alive and an entry must be locked before use. The mutex guards the three lists; where an
// object's own mutex is needed as well, this one is taken first, and a new path must keep that
// order. The options are set before the first object is made and are read without the lock.
struct World {
  InMemoryOptions options;
  std::mutex mutex;
  std::vector<std::weak_ptr<Advertiser>> advertisers;
  std::vector<std::weak_ptr<Browser>> browsers;
  std::vector<std::weak_ptr<Session>> sessions;
};

// One invitation from its sending to `connected` or its failure.
struct Pairing : std::enable_shared_from_this<Pairing> {
  // Guards the answers, the decision and the timer. It is released before a Session is called,
  // because the sessions take locks of their own.
  std::mutex mutex;
  // Set before the pairing is shared and not changed later, so it is read without the lock. The
  // session holds the pairing in its pending list in turn, a cycle that removePending() breaks.
  std::shared_ptr<Session> inviter;
  std::shared_ptr<Session> host;       // set once the invitation was accepted
  std::shared_ptr<Session> earlyHost;  // asked for its certificate before the decision
  MCPeerID inviterPeer;
  MCPeerID hostPeer;
  bool accepted = false;
  // Empty means not answered yet, which is different from false, a refusal.
  std::optional<bool> inviterSaid;
  std::optional<bool> hostSaid;
  // Set once, under the mutex, by whichever of settle() and fail() gets there first. The other
  // then returns, so a pairing has one outcome even when its expiry and the last answer coincide.
  bool finished = false;
  std::optional<dispatch::Timer> timer;

  Pairing(MCPeerID inviterPeer, MCPeerID hostPeer)
      : inviterPeer(std::move(inviterPeer)), hostPeer(std::move(hostPeer)) {}
  void answer(bool fromHost, bool yes);
  void decide(bool accept, std::shared_ptr<Session> session);
  void fail();
  // Expects the lock to be held and may return with it released, so a caller must not touch the
  // guarded fields afterwards.
  void settle(std::unique_lock<std::mutex>& lock);
};

// One side's session. It has no transport: sending means posting a call to the queue of the
// receiving session, and that serial queue keeps the data in order. Links to other sessions are
// weak, so two connected sessions do not keep each other alive. Calls are posted through
// weak_from_this(), so a Session must be owned by a shared_ptr.
class Session : public MCSession, public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<World> world, MCPeerID peer)
      : world_(std::move(world)), peer_(std::move(peer)), queue_(dispatch::makeSerialQueue("multipeer.session")) {}

  const MCPeerID& myPeerID() const override { return peer_; }
  void setDelegate(std::weak_ptr<MCSessionDelegate> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  std::vector<MCPeerID> connectedPeers() const override {
    std::lock_guard lock(mutex_);
    std::vector<MCPeerID> peers;
    for (const auto& [peer, other] : connected_) peers.push_back(peer);
    return peers;
  }
  // All or nothing: every peer is resolved before the first post, so a list of one connected and
  // one unknown peer returns the error and sends to neither. An empty list succeeds and sends
  // nothing.
  std::optional<support::DomainError> sendData(const support::Bytes& data,
                                               const std::vector<MCPeerID>& peers) override {
    std::vector<std::shared_ptr<Session>> targets;
    {
      std::lock_guard lock(mutex_);
      for (const MCPeerID& peer : peers) {
        auto found = connected_.find(peer);
        // A peer whose session has been destroyed still has an entry here, but it no longer locks
        // and counts as not connected.
        std::shared_ptr<Session> other = found == connected_.end() ? nullptr : found->second.lock();
        if (!other) return errorOf(MCErrorCode::notConnected, "Peers (" + peer.displayName() + ") not connected");
        targets.push_back(std::move(other));
      }
    }
    // Runs after the lock is released, as post() takes the mutex of the target session. The strong
    // pointers gathered above keep the targets alive until then.
    for (const auto& other : targets) {
      // The data and the sender are copied into the call, because it runs later on the receiver's
      // queue when the caller's arguments may be gone.
      other->post([data, from = peer_](Session& self, MCSessionDelegate& delegate) {
        delegate.didReceiveData(self, data, from);
      });
    }
    return std::nullopt;
  }
  // Makes a joined pair of streams, gives the reading end to the other session's delegate and
  // returns the writing end. If that session has no delegate when the call is posted, the reading
  // end is released undelivered, and the caller still gets its writing end.
  support::BasicResult<std::shared_ptr<stream::OutputStream>, support::DomainError> startStream(
      const std::string& name, const MCPeerID& peer) override {
    std::shared_ptr<Session> other;
    {
      std::lock_guard lock(mutex_);
      auto found = connected_.find(peer);
      if (found != connected_.end()) other = found->second.lock();
    }
    if (!other) return errorOf(MCErrorCode::notConnected, "Peers (" + peer.displayName() + ") not connected");
    stream::BoundStreamPair pair = stream::makeBoundStreamPair(world_->options.streamWindowBytes);
    other->post([input = pair.input, name, from = peer_](Session& self, MCSessionDelegate& delegate) {
      delegate.didReceiveStream(self, input, name, from);
    });
    return pair.output;
  }
  // Takes both lists out under the lock and works on them afterwards. A second call finds them
  // empty and reports nothing.
  void disconnect() override {
    std::unordered_map<MCPeerID, std::weak_ptr<Session>> links;
    std::vector<std::shared_ptr<Pairing>> pending;
    {
      std::lock_guard lock(mutex_);
      links.swap(connected_);
      pending.swap(pending_);
    }
    // Must run without the lock: fail() comes back through removePending() and report(), which
    // both take this same mutex.
    for (auto& pairing : pending) pairing->fail();
    for (const auto& [peer, weakOther] : links) {
      report(peer, MCSessionState::notConnected);
      // The other side forgets this session and tells its own delegate. dropLink() does not call
      // back here, so the two do not loop.
      if (auto other = weakOther.lock()) other->dropLink(peer_);
    }
  }

  // For the fabric.
  template <class Call>
  void post(Call call) {
    // The delegate is read when the call is posted, so a later setDelegate() does not redirect
    // calls that are already queued.
    std::weak_ptr<MCSessionDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_;
    }
    // Holds both objects weakly and calls the delegate with no lock held, so a delegate may call
    // straight back into the session. If either object is gone by then, the call is dropped
    // without a trace.
    queue_.async([weak = weak_from_this(), delegate, call]() {
      auto self = weak.lock();
      auto target = delegate.lock();
      if (self && target) call(*self, *target);
    });
  }
  void report(const MCPeerID& peer, MCSessionState state) {
    post([peer, state](Session& self, MCSessionDelegate& delegate) { delegate.peerDidChangeState(self, peer, state); });
  }
  // Hands the delegate an empty certificate chain and a handler that brings the answer back to
  // Pairing::answer.
  void askCertificate(const MCPeerID& peer, std::shared_ptr<Pairing> pairing, bool fromHost) {
    // The flag is shared by all copies of the handler, so the first answer counts and later ones
    // do nothing. The handler owns the pairing, so an answer kept for long still finds it.
    CertificateHandler handler = [pairing, fromHost, once = std::make_shared<std::once_flag>()](bool yes) {
      std::call_once(*once, [&] { pairing->answer(fromHost, yes); });
    };
    post([peer, handler](Session& self, MCSessionDelegate& delegate) {
      delegate.didReceiveCertificate(self, {}, peer, handler);
    });
  }
  void addPending(std::shared_ptr<Pairing> pairing) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(pairing));
  }
  // Does nothing when the pairing is no longer listed, as after disconnect() has swapped the list
  // out.
  void removePending(const Pairing* pairing) {
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const auto& p) { return p.get() == pairing; });
  }
  // A new pairing with the same peer replaces the older link.
  void addLink(const MCPeerID& peer, const std::shared_ptr<Session>& other) {
    std::lock_guard lock(mutex_);
    connected_.insert_or_assign(peer, other);
  }
  // Reports only if there was a link. When both sides disconnect one after the other, the second
  // finds its entry already erased and its delegate does not hear notConnected twice.
  void dropLink(const MCPeerID& peer) {
    bool had = false;
    {
      std::lock_guard lock(mutex_);
      had = connected_.erase(peer) > 0;
    }
    if (had) report(peer, MCSessionState::notConnected);
  }

 private:
  std::shared_ptr<World> world_;
  const MCPeerID peer_;
  dispatch::Queue queue_;
  mutable std::mutex mutex_;
  std::weak_ptr<MCSessionDelegate> delegate_;
  std::unordered_map<MCPeerID, std::weak_ptr<Session>> connected_;
  // These strong pointers keep a waiting pairing alive; its timer holds only a weak one.
  std::vector<std::shared_ptr<Pairing>> pending_;
};

// An answer after the end, for instance after the invitation expired, changes nothing.
void Pairing::answer(bool fromHost, bool yes) {
  std::unique_lock lock(mutex);
  if (finished) return;
  (fromHost ? hostSaid : inviterSaid) = yes;
  settle(lock);
}

// Takes the advertiser's decision. On acceptance it tells the host it is connecting, asks for the
// certificates still to be asked, and then lets settle() look at what is already known.
void Pairing::decide(bool accept, std::shared_ptr<Session> session) {
  std::unique_lock lock(mutex);
  if (finished || accepted) return;
  // Accepting with no session is a decline, and so is a session of another fabric, which arrives
  // here as null.
  if (!accept || !session) {
    lock.unlock();
    fail();
    return;
  }
  accepted = true;
  host = session;
  const bool askedEarly = earlyHost == session;
  // An answer given early belongs to the session that was asked. If another session was chosen,
  // that answer must not stand for it, and the new one is asked below.
  if (!askedEarly) hostSaid.reset();
  auto self = shared_from_this();
  // Released because the sessions lock their own mutexes, and because an answer may arrive on
  // another thread at once and needs this mutex.
  lock.unlock();
  session->addPending(self);
  // Posted before the certificate question to the same serial queue, so the host's delegate sees
  // connecting first.
  session->report(inviterPeer, MCSessionState::connecting);
  if (!askedEarly) session->askCertificate(inviterPeer, self, true);
  inviter->askCertificate(hostPeer, self, false);
  lock.lock();
  // Needed when the host answered before the decision: no further answer of its own will come, and
  // an early refusal takes effect only here. The pairing may also have ended while the lock was
  // released, which settle() checks.
  settle(lock);
}

void Pairing::settle(std::unique_lock<std::mutex>& lock) {
  if (finished) return;
  // The inviter's refusal ends the pairing at once. The host's counts only after acceptance, so an
  // early "no" is kept until the decision.
  if ((inviterSaid && !*inviterSaid) || (accepted && hostSaid && !*hostSaid)) {
    lock.unlock();
    fail();
    return;
  }
  // Three things are needed, in whatever order they come. With the invitation accepted and the
  // inviter's yes, this returns until the host's yes brings another call.
  if (!accepted || !inviterSaid || !hostSaid) return;
  finished = true;
  // The timer moves to a local and is destroyed at the end of the function, after the mutex is
  // released. Moving from an optional leaves it engaged, hence the reset.
  std::optional<dispatch::Timer> expiry = std::move(timer);
  timer.reset();
  auto a = inviter;
  auto b = host;
  lock.unlock();
  a->removePending(this);
  b->removePending(this);
  // Both links are in place before either side is told it is connected, so a delegate that sends
  // from that very call finds its peer.
  a->addLink(hostPeer, b);
  b->addLink(inviterPeer, a);
  a->report(hostPeer, MCSessionState::connected);
  b->report(inviterPeer, MCSessionState::connected);
}

// The common end of a decline, a refusal, an expiry and a disconnect. Callers must not hold the
// pairing's mutex.
void Pairing::fail() {
  std::unique_lock lock(mutex);
  if (finished) return;
  finished = true;
  std::optional<dispatch::Timer> expiry = std::move(timer);
  timer.reset();
  auto a = inviter;
  // Before acceptance the host's session was told nothing of a connection, so it is not told of
  // the failure either.
  auto b = accepted ? host : nullptr;
  lock.unlock();
  a->removePending(this);
  a->report(hostPeer, MCSessionState::notConnected);
  if (b) {
    b->removePending(this);
    b->report(inviterPeer, MCSessionState::notConnected);
  }
}

// While it runs, it is listed in the World, where browsers of the same service type find it. Peer,
// info and type are constant and are read without a lock; mutex_ guards the delegate and running_.
// World's mutex comes before it where both are taken.
class Advertiser : public MCNearbyServiceAdvertiser, public std::enable_shared_from_this<Advertiser> {
 public:
  Advertiser(std::shared_ptr<World> world, MCPeerID peer, DiscoveryInfo info, std::string type)
      : world_(std::move(world)),
        peer_(std::move(peer)),
        info_(std::move(info)),
        type_(std::move(type)),
        queue_(dispatch::makeSerialQueue("multipeer.advertiser")) {}
  ~Advertiser() override;

  const MCPeerID& myPeerID() const override { return peer_; }
  void setDelegate(std::weak_ptr<MCNearbyServiceAdvertiserDelegate> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  void startAdvertisingPeer() override;
  void stopAdvertisingPeer() override;

  const std::string& type() const { return type_; }
  const DiscoveryInfo& info() const { return info_; }
  bool running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }
  // Passes the invitation to the delegate together with a handler that leads to Pairing::decide.
  // Without a delegate nobody is asked, and the pairing waits until its timer ends it.
  void invite(std::shared_ptr<Pairing> pairing, std::optional<support::Bytes> context) {
    std::weak_ptr<MCNearbyServiceAdvertiserDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_;
    }
    // One decision per invitation, over all copies of the handler. The cast gives null for a
    // session that this fabric did not make, and decide() treats that as a decline.
    InvitationHandler handler = [pairing, once = std::make_shared<std::once_flag>()](
                                    bool accept, std::shared_ptr<MCSession> session) {
      std::call_once(*once, [&] { pairing->decide(accept, std::dynamic_pointer_cast<Session>(session)); });
    };
    queue_.async([weak = weak_from_this(), delegate, from = pairing->inviterPeer, context, handler]() {
      auto self = weak.lock();
      auto target = delegate.lock();
      if (self && target) target->didReceiveInvitation(*self, from, context, handler);
    });
  }

 private:
  std::shared_ptr<World> world_;
  const MCPeerID peer_;
  const DiscoveryInfo info_;
  const std::string type_;
  dispatch::Queue queue_;
  mutable std::mutex mutex_;
  std::weak_ptr<MCNearbyServiceAdvertiserDelegate> delegate_;
  bool running_ = false;
};

// The looking side of discovery. It is listed in the World while it runs, so that advertisers
// which start or stop later can tell it; those already running are read from the registry at the
// start.
class Browser : public MCNearbyServiceBrowser, public std::enable_shared_from_this<Browser> {
 public:
  Browser(std::shared_ptr<World> world, MCPeerID peer, std::string type)
      : world_(std::move(world)),
        peer_(std::move(peer)),
        type_(std::move(type)),
        queue_(dispatch::makeSerialQueue("multipeer.browser")) {}

  const MCPeerID& myPeerID() const override { return peer_; }
  void setDelegate(std::weak_ptr<MCNearbyServiceBrowserDelegate> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  void startBrowsingForPeers() override {
    if (!validServiceType(type_)) {
      post([](Browser& self, MCNearbyServiceBrowserDelegate& d) {
        d.didNotStartBrowsing(self, errorOf(MCErrorCode::invalidParameter, "The service type is not valid."));
      });
      return;
    }
    std::vector<std::shared_ptr<Advertiser>> visible;
    {
      // The World stays locked from setting running_ to the end of the search. An advertiser
      // starting at the same moment is either found here or finds this browser in the list, so the
      // peer is announced once and not missed.
      std::lock_guard worldLock(world_->mutex);
      {
        std::lock_guard lock(mutex_);
        // A second start neither lists the browser twice nor announces its peers again.
        if (running_) return;
        running_ = true;
      }
      world_->browsers.push_back(weak_from_this());
      for (auto& weak : world_->advertisers) {
        if (auto advertiser = weak.lock(); advertiser && advertiser->type() == type_ && advertiser->running()) {
          visible.push_back(advertiser);
        }
      }
    }
    for (auto& advertiser : visible) found(advertiser->myPeerID(), advertiser->info());
  }
  // Peers already found are not reported as lost, and calls already queued still reach the
  // delegate. Entries of destroyed browsers are cleared on the way.
  void stopBrowsingForPeers() override {
    std::lock_guard worldLock(world_->mutex);
    std::lock_guard lock(mutex_);
    running_ = false;
    std::erase_if(world_->browsers, [&](const auto& weak) { return weak.lock().get() == this || weak.expired(); });
  }
  void invitePeer(const MCPeerID& peer, std::shared_ptr<MCSession> session, std::optional<support::Bytes> context,
                  std::chrono::milliseconds timeout) override;

  const std::string& type() const { return type_; }
  bool running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }
  void found(const MCPeerID& peer, const DiscoveryInfo& info) {
    post([peer, info](Browser& self, MCNearbyServiceBrowserDelegate& d) { d.foundPeer(self, peer, info); });
  }
  void lost(const MCPeerID& peer) {
    post([peer](Browser& self, MCNearbyServiceBrowserDelegate& d) { d.lostPeer(self, peer); });
  }

 private:
  // Works as Session::post does: the delegate is read at posting, and the call is dropped if the
  // browser or the delegate is gone when it runs.
  template <class Call>
  void post(Call call) {
    std::weak_ptr<MCNearbyServiceBrowserDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_;
    }
    queue_.async([weak = weak_from_this(), delegate, call]() {
      auto self = weak.lock();
      auto target = delegate.lock();
      if (self && target) call(*self, *target);
    });
  }

  std::shared_ptr<World> world_;
  const MCPeerID peer_;
  const std::string type_;
  dispatch::Queue queue_;
  mutable std::mutex mutex_;
  std::weak_ptr<MCNearbyServiceBrowserDelegate> delegate_;
  bool running_ = false;
};

Advertiser::~Advertiser() = default;

void Advertiser::startAdvertisingPeer() {
  // Bad parameters are reported through the delegate, on the advertiser's queue, and the
  // advertiser stays unlisted and not running.
  if (!validServiceType(type_) || !validDiscoveryInfo(info_)) {
    std::weak_ptr<MCNearbyServiceAdvertiserDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_;
    }
    queue_.async([weak = weak_from_this(), delegate]() {
      auto self = weak.lock();
      auto target = delegate.lock();
      if (self && target) {
        target->didNotStartAdvertising(
            *self, errorOf(MCErrorCode::invalidParameter, "The service type or discovery info is not valid."));
      }
    });
    return;
  }
  std::vector<std::shared_ptr<Browser>> watching;
  {
    // The same locking as in startBrowsingForPeers(), which is what makes the two searches
    // complete each other.
    std::lock_guard worldLock(world_->mutex);
    {
      std::lock_guard lock(mutex_);
      if (running_) return;
      running_ = true;
    }
    world_->advertisers.push_back(weak_from_this());
    for (auto& weak : world_->browsers) {
      if (auto browser = weak.lock(); browser && browser->type() == type_ && browser->running())
        watching.push_back(browser);
    }
  }
  for (auto& browser : watching) browser->found(peer_, info_);
}

void Advertiser::stopAdvertisingPeer() {
  std::vector<std::shared_ptr<Browser>> watching;
  {
    std::lock_guard worldLock(world_->mutex);
    {
      std::lock_guard lock(mutex_);
      // Without a start there was nothing announced, so no browser hears of a loss.
      if (!running_) return;
      running_ = false;
    }
    std::erase_if(world_->advertisers, [&](const auto& weak) { return weak.lock().get() == this || weak.expired(); });
    for (auto& weak : world_->browsers) {
      if (auto browser = weak.lock(); browser && browser->type() == type_ && browser->running())
        watching.push_back(browser);
    }
  }
  for (auto& browser : watching) browser->lost(peer_);
}

// Starts a pairing. The order is: report connecting, give up if nobody advertises, set the expiry,
// ask early for the host's certificate if the options say so, and hand the invitation over last.
void Browser::invitePeer(const MCPeerID& peer, std::shared_ptr<MCSession> session,
                         std::optional<support::Bytes> context, std::chrono::milliseconds timeout) {
  auto inviter = std::dynamic_pointer_cast<Session>(session);
  // A null session, or one of another fabric, ends the call without any report.
  if (!inviter) return;
  std::shared_ptr<Advertiser> target;
  std::shared_ptr<Session> earlyHost;
  {
    std::lock_guard worldLock(world_->mutex);
    // The search goes on after a match, so among several advertisers with this peer and type the
    // last one listed is taken.
    for (auto& weak : world_->advertisers) {
      if (auto advertiser = weak.lock(); advertiser && advertiser->myPeerID() == peer && advertiser->type() == type_) {
        target = advertiser;
      }
    }
    if (world_->options.certificateBeforeDecision) {
      // The host has not named a session yet, so one is picked by its peer. decide() copes with a
      // different one being accepted.
      for (auto& weak : world_->sessions) {
        if (auto candidate = weak.lock(); candidate && candidate->myPeerID() == peer) earlyHost = candidate;
      }
    }
  }
  auto pairing = std::make_shared<Pairing>(inviter->myPeerID(), peer);
  pairing->inviter = inviter;
  inviter->addPending(pairing);
  inviter->report(peer, MCSessionState::connecting);
  // Asked again because the advertiser may have stopped since the World was unlocked. The
  // inviter's delegate sees connecting and then notConnected, as with an invitation that fails
  // later.
  if (!target || !target->running()) {
    pairing->fail();
    return;
  }
  // A timeout of zero or less becomes 1 ms, and one above maximumInvitationTime is cut down to it.
  const auto limit = std::min(std::max(timeout, std::chrono::milliseconds(1)), LinkLimits{}.maximumInvitationTime);
  auto timer = dispatch::Timer::once(dispatch::globalQueue(), limit, [weak = std::weak_ptr<Pairing>(pairing)] {
    if (auto p = weak.lock()) p->fail();
  });
  {
    // The timer already runs and may call fail() on another thread, so the fields are set under
    // the lock.
    std::lock_guard lock(pairing->mutex);
    if (timer) pairing->timer.emplace(std::move(timer.value()));
    pairing->earlyHost = earlyHost;
  }
  if (earlyHost) earlyHost->askCertificate(pairing->inviterPeer, pairing, true);
  // Comes last because the decision can follow at once, and decide() compares the accepted session
  // with earlyHost.
  target->invite(pairing, std::move(context));
}

class InMemoryFabric : public MultipeerFabric {
 public:
  explicit InMemoryFabric(InMemoryOptions options) : world_(std::make_shared<World>()) { world_->options = options; }
  // Sessions are listed when they are made, as they have no start of their own; advertisers and
  // browsers are listed when they start. Entries of destroyed sessions are cleared here.
  std::shared_ptr<MCSession> makeSession(const MCPeerID& peer) override {
    auto session = std::make_shared<Session>(world_, peer);
    std::lock_guard lock(world_->mutex);
    std::erase_if(world_->sessions, [](const auto& weak) { return weak.expired(); });
    world_->sessions.push_back(session);
    return session;
  }
  std::shared_ptr<MCNearbyServiceAdvertiser> makeAdvertiser(const MCPeerID& peer, DiscoveryInfo info,
                                                            std::string serviceType) override {
    return std::make_shared<Advertiser>(world_, peer, std::move(info), std::move(serviceType));
  }
  std::shared_ptr<MCNearbyServiceBrowser> makeBrowser(const MCPeerID& peer, std::string serviceType) override {
    return std::make_shared<Browser>(world_, peer, std::move(serviceType));
  }

 private:
  std::shared_ptr<World> world_;
};

}  // namespace

// Each call makes a World of its own, so objects of two fabrics do not meet.
std::shared_ptr<MultipeerFabric> makeInMemoryFabric(InMemoryOptions options) {
  return std::make_shared<InMemoryFabric>(options);
}

}  // namespace platform::multipeer
