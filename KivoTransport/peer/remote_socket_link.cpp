/*
 * Takes a TCP connection, accepted or dialled, through a mutual token handshake to sealed traffic.
 * Public calls check their arguments and then hop to one serial queue, which alone touches the
 * tables of pending connections, authenticated connections and stream pumps, so these need no
 * lock. Accepting and dialling both end in attach, which makes the connection pending; client
 * hello, server hello and client proof then pass through handle until authenticate moves it to the
 * authenticated table. Results leave through post on the callback queue. Code that closes
 * connections removes them from the tables before cancelling, so a later close report finds
 * nothing to do.
 */
#include "KivoTransport/peer/remote_socket_link.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "KivoProtocol/remote/remote_crypto.h"
#include "KivoProtocol/remote/remote_socket_limits.h"
#include "Platform/dispatch/timer.h"
#include "Platform/net/pending_room.h"
#include "Platform/stream/bound_pair.h"
#include "Support/text/escaped_peer_text.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace kivo::transport {

namespace limits = KivoRemoteSocketLimits;
using platform::multipeer::MCPeerID;
using platform::multipeer::MCSessionState;
using platform::net::ConnectionState;
using platform::net::ListenerState;

namespace {

constexpr std::string_view fallbackDisplayName = "Kivo Remote";

// Returns an owned copy, because the caller's view may be gone by the time the queued start or
// attach uses the text.
std::string trimmed(std::string_view text) { return std::string(support::text::trimWhitespaceAndNewlines(text)); }

// Both callers trim first, so padding white space does not help a short token reach the minimum.
// The length is counted in characters, not bytes.
bool tokenLongEnough(std::string_view token) {
  return support::text::characterCount(token) >= limits::minimumAccessTokenLength;
}

}  // namespace

std::string normalizeRemoteDisplayName(std::string_view name) {
  const std::string_view trimmedName = support::text::trimWhitespaceAndNewlines(name);
  if (trimmedName.empty()) return std::string(fallbackDisplayName);
  const std::string_view kept = support::text::prefixCharacters(trimmedName, limits::displayNameLength);
  // Checked again after the cut, so that the result is not empty even if the prefix keeps nothing.
  if (kept.empty()) return std::string(fallbackDisplayName);
  return std::string(kept);
}

support::DomainError remotePeerNotConnectedError() {
  return support::DomainError("KivoTransport", 40, "Remote peer is not connected");
}

support::DomainError remoteStreamPairError() {
  return support::DomainError("KivoTransport", 41, "Remote stream pair could not be created");
}

std::shared_ptr<KivoRemoteSocketLink> KivoRemoteSocketLink::create(double handshakeTimeout, int maximumPending,
                                                                   int maximumAuthenticated, Options options) {
  // The link must be owned by a shared_ptr: weakly relies on weak_from_this, which gives an empty
  // pointer for any other object, and then no queued work or callback would run.
  return std::make_shared<KivoRemoteSocketLink>(Private{}, handshakeTimeout, maximumPending, maximumAuthenticated,
                                                std::move(options));
}

std::shared_ptr<KivoRemoteSocketLink> KivoRemoteSocketLink::create(double handshakeTimeout, int maximumPending,
                                                                   int maximumAuthenticated) {
  return create(handshakeTimeout, maximumPending, maximumAuthenticated, Options{});
}

// Members are initialised in declaration order, and this relies on it. The pending limit is raised
// to at least 1 before it serves as the upper bound of the clamp, so the bounds cannot cross: a
// pending limit of 0 with a share of 4 gives 1 and 1. The share is read before options is moved
// from, and the callback queue is then taken from the member options_.
KivoRemoteSocketLink::KivoRemoteSocketLink(Private, double handshakeTimeout, int maximumPending,
                                           int maximumAuthenticated, Options options)
    : handshakeTimeout_(std::max(handshakeTimeout, limits::minimumHandshakeTimeout)),
      maximumPendingHostConnections_(std::max(maximumPending, 1)),
      maximumAuthenticatedHostConnections_(std::max(maximumAuthenticated, 1)),
      maximumPendingPerSource_(std::clamp(options.maximumPendingPerSource, 1, maximumPendingHostConnections_)),
      options_(std::move(options)),
      queue_(platform::dispatch::makeSerialQueue("com.velmora.korvane.transport.remote")),
      callbackQueue_(options_.callbackQueue.value_or(platform::dispatch::mainQueue())) {}

// ---- Delivery ---------------------------------------------------------------------------------

template <class F>
auto KivoRemoteSocketLink::weakly(F f) {
  // The locked pointer keeps the link alive for the whole call, not just for the test. The lambda
  // is mutable so that f can move its captures out when it runs.
  return [weak = weak_from_this(), f = std::move(f)](auto&&... arguments) mutable {
    if (auto self = weak.lock()) f(*self, std::forward<decltype(arguments)>(arguments)...);
  };
}

// Objects such as a connection or listener store the handlers made here. A strong capture of the
// object would form a cycle and keep it alive for good.
template <class Object, class F>
auto KivoRemoteSocketLink::weakly(const std::shared_ptr<Object>& object, F f) {
  return [weak = weak_from_this(), weakObject = std::weak_ptr<Object>(object),
          f = std::move(f)](auto&&... arguments) mutable {
    auto self = weak.lock();
    auto held = weakObject.lock();
    if (self && held) f(*self, held, std::forward<decltype(arguments)>(arguments)...);
  };
}

// Always queues, even when called from the link queue, so f runs after the current block has
// finished. Work still queued when the link is destroyed is dropped.
template <class F>
void KivoRemoteSocketLink::onLinkQueue(F f) {
  queue_.async(weakly(std::move(f)));
}

// The application's handler is looked up when the delivery runs, not when it is posted. The post
// helpers test it first, since calling an empty std::function throws.
template <class Deliver>
void KivoRemoteSocketLink::post(Deliver deliver) {
  callbackQueue_.async(weakly(std::move(deliver)));
}

void KivoRemoteSocketLink::postError(std::string text) {
  post([text = std::move(text)](KivoRemoteSocketLink& link) {
    if (link.onError) link.onError(text);
  });
}

void KivoRemoteSocketLink::postListenerState(bool ready) {
  post([ready](KivoRemoteSocketLink& link) {
    if (link.onListenerStateChange) link.onListenerStateChange(ready);
  });
}

void KivoRemoteSocketLink::postPeerState(const MCPeerID& peer, MCSessionState state) {
  post([peer, state](KivoRemoteSocketLink& link) {
    if (link.onPeerStateChange) link.onPeerStateChange(peer, state);
  });
}

// ---- Host -------------------------------------------------------------------------------------

void KivoRemoteSocketLink::startHost(std::string_view displayName, std::uint16_t port, std::string_view token) {
  std::string hostToken = trimmed(token);
  if (!tokenLongEnough(hostToken)) {
    if (onError) onError("Remote access token is missing or too short.");
    // A refused start leaves a running listener alone, so "off" is reported only when none runs.
    onLinkQueue([](KivoRemoteSocketLink& link) {
      if (!link.listener_) link.postListenerState(false);
    });
    return;
  }
  // Every 16-bit port is a valid listening port (0 asks for a free one), so no port is refused.
  onLinkQueue(
      [name = std::string(displayName), port, hostToken = std::move(hostToken)](KivoRemoteSocketLink& link) mutable {
        link.startHostOnQueue(std::move(name), port, std::move(hostToken));
      });
}

// Has three outcomes. The same port with the same token changes only the name sent in later server
// hellos. The same port with a new token keeps the listener but closes the host-side connections.
// Another port, or no running listener, closes those connections and builds a new listener.
void KivoRemoteSocketLink::startHostOnQueue(std::string displayName, std::uint16_t port, std::string token) {
  localDisplayName_ = normalizeRemoteDisplayName(displayName);
  // listeningPort_ holds the port that was asked for, not the one bound. A second start with port
  // 0 therefore matches 0 and keeps the running listener and its port instead of picking another.
  if (listener_ && listeningPort_ == port) {
    // Connections already made hold keys derived from the old token, so they are closed and their
    // peers have to prove the new one.
    if (token != hostToken_) {
      hostToken_ = std::move(token);
      closeHostConnections();
    }
    return;
  }
  if (listener_) {
    // The member is emptied before cancel, so that the old listener's cancelled report fails the
    // identity test in listenerStateChanged and cannot stop the listener that replaces it.
    auto old = std::move(listener_);
    listener_.reset();
    listeningPort_.reset();
    old->cancel();
    postListenerState(false);
  }
  closeHostConnections();
  hostToken_ = std::move(token);

  auto made = platform::net::TcpListener::make(port, platform::net::TcpOptions{}, options_.listenAddress);
  if (!made.ok()) {
    // No listener is installed at this point. After a change of port the application can see false
    // twice, once for the old listener and once for this failure.
    postError("Remote listener could not start: " + made.failure().description());
    postListenerState(false);
    return;
  }
  std::shared_ptr<platform::net::TcpListener> listener = *made;
  listener->setStateHandler(weakly(
      listener,
      [](KivoRemoteSocketLink& link, const std::shared_ptr<platform::net::TcpListener>& reporting, ListenerState state,
         std::optional<platform::net::NetError> error) { link.listenerStateChanged(reporting, state, error); }));
  // A connection arriving after the link or its listener is gone is refused, not left open.
  listener->setNewConnectionHandler(
      [accept =
           weakly(listener, [](KivoRemoteSocketLink& link, const std::shared_ptr<platform::net::TcpListener>& reporting,
                               std::shared_ptr<platform::net::TcpConnection>& tcp) {
             link.accept(reporting, std::move(tcp));
           })](std::shared_ptr<platform::net::TcpConnection> tcp) mutable {
        // The inner handler takes the pointer by reference and moves it out. If it is still set
        // afterwards, weakly skipped the call because the link or listener is gone, and the socket
        // is cancelled on the next line.
        accept(tcp);
        if (tcp) tcp->cancel();
      });
  // Both fields are set before start, so whatever the listener reports passes the identity tests
  // in listenerStateChanged and accept.
  listener_ = listener;
  listeningPort_ = port;
  listener->start(queue_);
}

void KivoRemoteSocketLink::listenerStateChanged(const std::shared_ptr<platform::net::TcpListener>& reporting,
                                                ListenerState state, std::optional<platform::net::NetError> error) {
  // Reports from a listener that has been replaced or stopped can still arrive. Only the current
  // one may change the state, so a cancelled report handled below was not caused by stopListener,
  // which empties listener_ first.
  if (reporting != listener_) return;
  switch (state) {
    case ListenerState::ready: postListenerState(true); break;
    case ListenerState::failed:
      postError("Remote listener failed: " + error.value_or(platform::net::NetError{}).description());
      stopListener(true);
      break;
    case ListenerState::cancelled: stopListener(true); break;
    default: break;
  }
}

// May be called again without harm: false is reported only if a listener was running. stop passes
// false for closeConnections because it empties the tables of both sides itself.
void KivoRemoteSocketLink::stopListener(bool closeConnections) {
  if (listener_) {
    auto old = std::move(listener_);
    listener_.reset();
    listeningPort_.reset();
    old->cancel();
    postListenerState(false);
  }
  if (closeConnections) closeHostConnections();
}

void KivoRemoteSocketLink::stopHost() {
  onLinkQueue([](KivoRemoteSocketLink& link) { link.stopListener(true); });
}

// A null `only` selects all pumps; otherwise those whose connection is the same object. erase
// returns the next iterator, so the loop advances by hand only when it keeps an entry.
void KivoRemoteSocketLink::closePumps(const ConnectionPtr* only) {
  for (auto it = streamPumps_.begin(); it != streamPumps_.end();) {
    if (only == nullptr || it->second->connection == *only) {
      it->second->input->close();
      it = streamPumps_.erase(it);
    } else {
      ++it;
    }
  }
}

// Entries are taken out of both tables first and cancelled afterwards. When a cancel leads to
// connectionClosed, it finds no entry, and so each peer gets one notConnected rather than two.
// Entries made by connect stay in the tables.
void KivoRemoteSocketLink::closeHostConnections() {
  closePumps(nullptr);
  std::vector<ConnectionPtr> pending;
  std::erase_if(pendingConnections_, [&](const ConnectionPtr& c) {
    if (!c->isHostSide) return false;
    pending.push_back(c);
    return true;
  });
  for (const auto& c : pending) c->connection->cancel();
  std::vector<ConnectionPtr> authenticatedHost;
  std::erase_if(connectionsByID_, [&](const auto& entry) {
    if (!entry.second->isHostSide) return false;
    authenticatedHost.push_back(entry.second);
    return true;
  });
  for (const auto& c : authenticatedHost) {
    if (c->peer) postPeerState(*c->peer, MCSessionState::notConnected);
    c->connection->cancel();
  }
}

// One link can host and dial at the same time, so the host limit must count only accepted
// connections.
std::size_t KivoRemoteSocketLink::hostSideCount(const std::vector<ConnectionPtr>& table) const {
  return static_cast<std::size_t>(
      std::count_if(table.begin(), table.end(), [](const auto& c) { return c->isHostSide; }));
}

// Returns a snapshot of shared pointers, so a caller can go on looping, with the connections kept
// alive, even if the table changes meanwhile.
std::vector<KivoRemoteSocketLink::ConnectionPtr> KivoRemoteSocketLink::authenticated() const {
  std::vector<ConnectionPtr> out;
  out.reserve(connectionsByID_.size());
  for (const auto& entry : connectionsByID_) out.push_back(entry.second);
  return out;
}

void KivoRemoteSocketLink::accept(const std::shared_ptr<platform::net::TcpListener>& reporting,
                                  std::shared_ptr<platform::net::TcpConnection> tcp) {
  if (reporting != listener_) {
    tcp->cancel();
    return;
  }
  // The authenticated limit is tested before makeRoomForPending, because that call may cancel a
  // waiting connection, which should not be lost to a newcomer that is refused anyway.
  const std::size_t authenticatedHost = hostSideCount(authenticated());
  if (authenticatedHost >= static_cast<std::size_t>(maximumAuthenticatedHostConnections_)) {
    tcp->cancel();
    return;
  }
  if (!makeRoomForPending(tcp->source())) {
    tcp->cancel();
    return;
  }
  // No client token means that handle gets the host token. The empty name is never sent, since
  // only the dialling side sends a client hello.
  attach(std::make_shared<RemoteConnection>(std::move(tcp), true), std::nullopt, std::string());
}

// Must run on the link queue. Registering first starts the handshake timer before the socket, so
// the time limit covers the TCP connect as well as the handshake. The handlers are set before
// start so that no packet or state change arrives without one.
void KivoRemoteSocketLink::attach(const ConnectionPtr& connection, std::optional<std::string> clientToken,
                                  std::string clientName) {
  registerPending(connection);
  connection->onPacket =
      weakly(connection, [clientToken = std::move(clientToken)](KivoRemoteSocketLink& link, const ConnectionPtr& c,
                                                                const RemotePacket& packet) {
        // The host token is read as each packet arrives: a changed token applies at once.
        link.handle(packet, c, clientToken ? *clientToken : link.hostToken_);
      });
  connection->onClosed =
      weakly(connection, [](KivoRemoteSocketLink& link, const ConnectionPtr& c) { link.connectionClosed(c); });
  connection->connection->setStateHandler(
      weakly(connection,
             [clientName = std::move(clientName)](KivoRemoteSocketLink& link, const ConnectionPtr& c,
                                                  ConnectionState state, std::optional<platform::net::NetError> error) {
               link.tcpStateChanged(c, clientName, state, error);
             }));
  connection->connection->start(queue_);
  connection->receiveNextFrame();
}

// Anyone who reaches the port can open connections that need no token until their handshake
// times out, so a source reopening silent connections must not take every pending place: each
// source (a local user whatever address or device its sockets use, an IPv6 /64 or an IPv4
// address; one attacker has the loopback's many addresses or a /64's at hand) has a share of
// its own, and a full table gives way at its silent connections, the source holding the most
// first, the longest silent within it. A connection whose peer has sent its first bytes (read,
// or waiting in the socket: the listener takes several connections per turn before any is
// read) is not displaced by a silent one: sources that each hold one silent connection tie,
// and were the tie to go to the oldest connection whatever it had sent, a flood of them would
// push a companion out before its hello is read. Only when nothing is silent does a source
// holding two places more than the newcomer's give one up; when nothing may give way the
// newcomer is refused (Platform/net/pending_room.h).
bool KivoRemoteSocketLink::makeRoomForPending(const std::string& source) {
  // Runs parallel to places, because the chosen victim is an index into places and not into
  // pendingConnections_. With a dialled connection D and accepted ones A and B pending, in that
  // order, victim 1 means B, which is at index 2 of the full table.
  std::vector<ConnectionPtr> hostSide;
  std::vector<platform::net::PendingPlace> places;
  for (const auto& c : pendingConnections_) {
    if (!c->isHostSide) continue;
    hostSide.push_back(c);
    // registerPending appends, so places runs from oldest to newest. No time is passed on: the
    // position is what tells the age.
    places.push_back(platform::net::PendingPlace{c->connection->source(), c->peerHasSent()});
  }
  const platform::net::RoomChoice choice =
      platform::net::chooseRoom(places, source, static_cast<std::size_t>(maximumPendingHostConnections_),
                                static_cast<std::size_t>(maximumPendingPerSource_));
  switch (choice.kind) {
    case platform::net::RoomChoice::Kind::admit: return true;
    case platform::net::RoomChoice::Kind::refuse: return false;
    case platform::net::RoomChoice::Kind::displace: break;
  }
  // A copy is needed: std::erase takes its value by reference, and a reference into
  // pendingConnections_ would change while elements are shifted. The copy also keeps the
  // connection alive for the cancel.
  const ConnectionPtr victim = hostSide[choice.victim];
  std::erase(pendingConnections_, victim);
  victim->connection->cancel();
  return true;
}

void KivoRemoteSocketLink::registerPending(const ConnectionPtr& connection) {
  pendingConnections_.push_back(connection);
  // Converts fractional seconds to whole nanoseconds: 0.25 s becomes 250,000,000.
  const auto delay =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(handshakeTimeout_));
  auto timer = platform::dispatch::Timer::once(
      queue_, delay, weakly(connection, [](KivoRemoteSocketLink& link, const ConnectionPtr& c) {
        // The lookup decides whether the timeout still matters. A timer that fired just as
        // authenticate ran may already have its callback queued; it then finds the connection no
        // longer pending and leaves it open.
        auto found = std::find(link.pendingConnections_.begin(), link.pendingConnections_.end(), c);
        if (found == link.pendingConnections_.end()) return;
        link.pendingConnections_.erase(found);
        c->connection->cancel();
      }));
  if (timer) {
    // The connection owns its timer, while the timer's callback holds the connection only weakly,
    // so the two do not keep each other alive.
    connection->handshakeTimer.emplace(std::move(*timer));
  } else {
    // Without a timer the handshake could wait forever: refuse the connection instead.
    connection->connection->cancel();
  }
}

// Can run more than once for one connection, from onClosed and from a failed or cancelled state.
// Only the call that really removes an authenticated entry reports notConnected; a connection that
// was still pending goes without a peer report.
void KivoRemoteSocketLink::connectionClosed(const ConnectionPtr& connection) {
  std::erase(pendingConnections_, connection);
  const auto before = connectionsByID_.size();
  // Matches the connection object rather than its id, so a connection whose entry was replaced in
  // authenticate cannot remove its successor when it closes.
  std::erase_if(connectionsByID_, [&](const auto& entry) { return entry.second == connection; });
  // Pumps writing over a closed connection are closed with it: their writers' next write fails.
  closePumps(&connection);
  if (connection->peer && connectionsByID_.size() != before)
    postPeerState(*connection->peer, MCSessionState::notConnected);
}

void KivoRemoteSocketLink::tcpStateChanged(const ConnectionPtr& connection, const std::string& clientName,
                                           ConnectionState state, std::optional<platform::net::NetError> error) {
  switch (state) {
    case ConnectionState::ready:
      // The dialling side speaks first; an accepted connection waits for the client hello.
      if (!connection->isHostSide) {
        support::Bytes nonce = RemoteCrypto::randomNonce();
        // The nonce is stored before the original is moved into the message. handleServerHello
        // needs it to derive the key and refuses a server hello without it.
        connection->clientNonce = nonce;
        std::lock_guard lock(connection->sendLock);
        connection->send(RemoteClientHello{limits::protocolVersion, clientName, connection->id, std::move(nonce)});
      }
      break;
    case ConnectionState::failed: {
      const std::string description = error.value_or(platform::net::NetError{}).description();
      // The error is posted before connectionClosed, so the application hears the reason before
      // the notConnected that may follow.
      postError((connection->isHostSide ? "Remote peer failed: " : "Remote connection failed: ") + description);
      connectionClosed(connection);
      break;
    }
    case ConnectionState::cancelled: connectionClosed(connection); break;
    default: break;
  }
}

// ---- Client -----------------------------------------------------------------------------------

void KivoRemoteSocketLink::connect(std::string_view host, std::uint16_t port, std::string_view displayName,
                                   std::string_view token) {
  // These checks run on the caller's thread and report directly, before anything is queued. A
  // refused call leaves the tables untouched.
  const std::string trimmedHost = trimmed(host);
  std::string trimmedToken = trimmed(token);
  if (trimmedHost.empty()) {
    if (onError) onError("Remote endpoint host is missing.");
    return;
  }
  if (!tokenLongEnough(trimmedToken)) {
    if (onError) onError("Remote access token is missing. Pair locally once before using cellular remote access.");
    return;
  }
  auto tcp = platform::net::TcpConnection::dial(trimmedHost, port, platform::net::TcpOptions{});
  if (!tcp) {
    if (onError) onError("Remote endpoint port is invalid.");
    return;
  }
  auto connection = std::make_shared<RemoteConnection>(std::move(tcp), false);
  // Until attach stores it in the pending table, this queued block is what keeps the new
  // connection alive, hence the strong capture. If the link is gone when the block runs, the
  // connection is released with it.
  onLinkQueue([connection, name = normalizeRemoteDisplayName(displayName),
               token = std::move(trimmedToken)](KivoRemoteSocketLink& link) { link.attach(connection, token, name); });
}

// ---- Handshake and sealed packets -------------------------------------------------------------

void KivoRemoteSocketLink::handle(const RemotePacket& packet, const ConnectionPtr& connection,
                                  const std::string& token) {
  // Dispatch goes by packet type alone; each handler checks for itself whether the packet fits the
  // side and the stage. The last branch accepts only RemoteSealed, so a new packet type fails to
  // compile here until it has a branch.
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, RemoteClientHello>) {
          handleClientHello(p, connection, token);
        } else if constexpr (std::is_same_v<P, RemoteServerHello>) {
          handleServerHello(p, connection, token);
        } else if constexpr (std::is_same_v<P, RemoteClientProof>) {
          handleClientProof(p, connection);
        } else {
          handleSealed(p, connection);
        }
      },
      packet);
}

// The host's first step. It derives a key from the token and both nonces, proves that it holds it,
// and keeps the key as pending. Nothing is authenticated yet: the session key is installed only
// after handleClientProof has checked the answer.
void KivoRemoteSocketLink::handleClientHello(const RemoteClientHello& hello, const ConnectionPtr& connection,
                                             const std::string& token) {
  if (!connection->isHostSide) {
    postError("Rejected unexpected client handshake.");
    connection->connection->cancel();
    return;
  }
  if (hello.version != limits::protocolVersion) {
    // The name comes from anyone who reaches the port, before any proof: it is shown normalised,
    // with nothing in it that could end the line or reorder what follows.
    postError("Rejected remote peer " + support::text::escapedPeerText(normalizeRemoteDisplayName(hello.displayName)) +
              ": unsupported or invalid session.");
    connection->connection->cancel();
    return;
  }
  support::Bytes serverNonce = RemoteCrypto::randomNonce();
  // The client derives its key from the same three inputs, so the proofs match only if both tokens
  // are equal. The fresh server nonce gives each hello a key of its own, even when a client nonce
  // is repeated.
  auto key = RemoteCrypto::deriveSessionKey(token, hello.clientNonce, serverNonce);
  connection->clientNonce = hello.clientNonce;
  connection->serverNonce = serverNonce;
  connection->pendingSessionID = hello.sessionID;
  connection->pendingDisplayName = normalizeRemoteDisplayName(hello.displayName);
  // The transcript names the role as well as the session and nonces. The host's proof therefore
  // cannot be sent back to it as the client's.
  const auto proof = RemoteCrypto::makeProof(
      key,
      RemoteCrypto::proofTranscript(RemoteCrypto::serverProofRole, hello.sessionID, hello.clientNonce, serverNonce));
  // Moved only after the proof has been made from it. In the same way serverNonce is copied into
  // the connection above before it is moved into the message below.
  connection->pendingSessionKey = std::move(key);
  std::lock_guard lock(connection->sendLock);
  connection->send(RemoteServerHello{limits::protocolVersion, localDisplayName_, std::move(serverNonce),
                                     support::Bytes(proof.begin(), proof.end())});
}

void KivoRemoteSocketLink::handleServerHello(const RemoteServerHello& hello, const ConnectionPtr& connection,
                                             const std::string& token) {
  // Refuses a server hello on an accepted connection, one that comes after a key is installed, one
  // with another version, and one that arrives before the client hello has set the nonce.
  if (connection->isHostSide || connection->hasSessionKey() || hello.version != limits::protocolVersion ||
      !connection->clientNonce) {
    postError("Rejected invalid remote host handshake.");
    connection->connection->cancel();
    return;
  }
  const support::Bytes& clientNonce = *connection->clientNonce;
  auto key = RemoteCrypto::deriveSessionKey(token, clientNonce, hello.serverNonce);
  // The host is checked before the client's own proof goes out, so a host with another token never
  // receives one. connection->id is the session id sent in the client hello, which the host put in
  // its transcript.
  if (!RemoteCrypto::isValidProof(hello.proof, key,
                                  RemoteCrypto::proofTranscript(RemoteCrypto::serverProofRole, connection->id,
                                                                clientNonce, hello.serverNonce))) {
    postError("Remote host authentication failed.");
    connection->connection->cancel();
    return;
  }
  connection->serverNonce = hello.serverNonce;
  const auto proof = RemoteCrypto::makeProof(
      key,
      RemoteCrypto::proofTranscript(RemoteCrypto::clientProofRole, connection->id, clientNonce, hello.serverNonce));
  {
    // The block releases sendLock before authenticate runs. The proof must also be sent before
    // authenticate puts the connection in the table that send reads: a sealed packet reaching the
    // host ahead of the proof would find no peer there and end the connection.
    std::lock_guard lock(connection->sendLock);
    connection->send(RemoteClientProof{support::Bytes(proof.begin(), proof.end())});
  }
  authenticate(connection, std::move(key), normalizeRemoteDisplayName(hello.displayName));
}

void KivoRemoteSocketLink::handleClientProof(const RemoteClientProof& proof, const ConnectionPtr& connection) {
  // The order of the tests matters: && stops at the first missing value, so none of the optionals
  // is dereferenced while empty. A proof sent before any client hello fails here because the
  // pending fields are not set.
  const bool valid = connection->isHostSide && connection->pendingSessionKey && connection->pendingSessionID &&
                     connection->clientNonce && connection->serverNonce && connection->pendingDisplayName &&
                     RemoteCrypto::isValidProof(
                         proof.proof, *connection->pendingSessionKey,
                         RemoteCrypto::proofTranscript(RemoteCrypto::clientProofRole, *connection->pendingSessionID,
                                                       *connection->clientNonce, *connection->serverNonce));
  if (!valid) {
    postError("Remote client authentication failed.");
    connection->connection->cancel();
    return;
  }
  // Tested again because several connections can pass accept while still pending. With a limit of
  // 8, 7 authenticated and 3 pending, the first valid proof makes 8 and the other two are
  // cancelled here.
  if (hostSideCount(authenticated()) >= static_cast<std::size_t>(maximumAuthenticatedHostConnections_)) {
    connection->connection->cancel();
    return;
  }
  platform::crypto::SecretBytes key = *connection->pendingSessionKey;
  authenticate(connection, std::move(key), *connection->pendingDisplayName);
}

// The last step for both sides. The key and the peer are set before the connection enters the
// table, because send seals to whatever it finds there and look-ups compare the peer's name.
void KivoRemoteSocketLink::authenticate(const ConnectionPtr& connection, platform::crypto::SecretBytes key,
                                        const std::string& peerName) {
  connection->installSessionKey(std::move(key));
  // Peer objects take names of limited byte length: a long name is cut further, by whole characters.
  connection->peer = MCPeerID(platform::multipeer::fittingDisplayName(peerName));
  // Entries are keyed by the connection's own id; on the host, the session id from the hello is
  // used only in the transcript. An equal id is replaced in place, so no id occurs twice.
  auto existing = std::find_if(connectionsByID_.begin(), connectionsByID_.end(),
                               [&](const auto& entry) { return entry.first == connection->id; });
  if (existing != connectionsByID_.end()) {
    existing->second = connection;
  } else {
    connectionsByID_.emplace_back(connection->id, connection);
  }
  std::erase(pendingConnections_, connection);
  connection->handshakeTimer.reset();
  // Posted last, so a handler that calls hasConnection or openStream finds the peer, unless the
  // connection has closed since.
  postPeerState(*connection->peer, MCSessionState::connected);
}

void KivoRemoteSocketLink::handleSealed(const RemoteSealed& sealed, const ConnectionPtr& connection) {
  std::optional<RemotePayload> payload;
  // An exception from openSealed is turned into an empty payload, so a throw and an empty result
  // take the same path: report and cancel. A sealed packet that arrives before authentication is
  // refused there too, since no peer is set.
  try {
    payload = connection->openSealed(sealed.sequence, sealed.payload);
  } catch (const std::exception&) {
    payload.reset();
  }
  if (!payload || !connection->peer) {
    postError("Rejected remote packet: authentication or replay check failed.");
    connection->connection->cancel();
    return;
  }
  const MCPeerID peer = *connection->peer;
  if (auto* envelope = std::get_if<RemoteEnvelopePayload>(&*payload)) {
    post([bytes = std::move(envelope->payload), peer](KivoRemoteSocketLink& link) mutable {
      if (link.onData) link.onData(std::move(bytes), peer);
    });
  } else {
    // With two payload kinds, whatever is not an envelope must be a stream chunk. A third kind
    // would make std::get throw here, outside the try block above.
    auto& chunk = std::get<RemoteStreamDataPayload>(*payload);
    post([bytes = std::move(chunk.payload), name = std::move(chunk.streamName),
          peer](KivoRemoteSocketLink& link) mutable {
      if (link.onStreamData) link.onStreamData(std::move(bytes), std::move(name), peer);
    });
  }
}

// ---- Sending, look-ups, streams, stop ---------------------------------------------------------

void KivoRemoteSocketLink::send(support::Bytes envelope, std::optional<std::vector<MCPeerID>> to) {
  // No list means all authenticated peers, while an empty list names nobody and sends nothing.
  // Peers are matched by display name, so two peers called "Ada" both receive an envelope
  // addressed to one of them.
  onLinkQueue([envelope = std::move(envelope), to = std::move(to)](KivoRemoteSocketLink& link) {
    const RemotePayload payload = RemoteEnvelopePayload{envelope};
    for (const auto& connection : link.authenticated()) {
      if (to) {
        const bool named = std::any_of(to->begin(), to->end(), [&](const MCPeerID& peer) {
          return connection->peer && peer.displayName() == connection->peer->displayName();
        });
        if (!named) continue;
      }
      // One payload serves the whole loop, but it is sealed afresh for each connection because
      // each has its own session key.
      connection->sendSealed(payload);
    }
  });
}

std::vector<MCPeerID> KivoRemoteSocketLink::connectedPeers() {
  assert(!queue_.isCurrent() && "a synchronous look-up from the link queue would never return");
  std::vector<MCPeerID> peers;
  // Waits for work already on the queue. A stop or send made just before from the same thread has
  // therefore run when the look-up reads the table.
  queue_.sync([&] {
    for (const auto& entry : connectionsByID_) {
      if (entry.second->peer) peers.push_back(*entry.second->peer);
    }
  });
  return peers;
}

// Link queue only. The table is in order of authentication, so of several peers with one name the
// earliest is returned, whereas send reaches them all.
KivoRemoteSocketLink::ConnectionPtr KivoRemoteSocketLink::connectionFor(const MCPeerID& peer) const {
  for (const auto& entry : connectionsByID_) {
    if (entry.second->peer && entry.second->peer->displayName() == peer.displayName()) return entry.second;
  }
  return nullptr;
}

bool KivoRemoteSocketLink::hasConnection(const MCPeerID& peer) {
  assert(!queue_.isCurrent() && "a synchronous look-up from the link queue would never return");
  bool found = false;
  queue_.sync([&] { found = connectionFor(peer) != nullptr; });
  return found;
}

std::optional<std::uint16_t> KivoRemoteSocketLink::boundPort() {
  assert(!queue_.isCurrent());
  std::optional<std::uint16_t> port;
  queue_.sync([&] {
    // Asks the listener itself, because listeningPort_ keeps the requested value and would give 0
    // after a start with port 0.
    if (listener_) port = listener_->port();
  });
  return port;
}

std::size_t KivoRemoteSocketLink::streamPumpCount() {
  assert(!queue_.isCurrent());
  std::size_t count = 0;
  queue_.sync([&] { count = streamPumps_.size(); });
  return count;
}

std::shared_ptr<platform::stream::OutputStream> KivoRemoteSocketLink::openStream(const std::string& streamName,
                                                                                 const MCPeerID& peer) {
  assert(!queue_.isCurrent() && "a synchronous look-up from the link queue would never return");
  ConnectionPtr connection;
  // The queue is released again after this look-up, so the connection may close before the pump is
  // registered. That is why registration below checks the table once more.
  queue_.sync([&] { connection = connectionFor(peer); });
  if (!connection) throw remotePeerNotConnectedError();
  auto pair = platform::stream::makeBoundStreamPair(platform::stream::boundPairDefaultBufferSize);
  if (!pair.input || !pair.output) throw remoteStreamPairError();
  // The random part lets the same stream name be opened several times to one peer without one pump
  // taking another's place in the map.
  const std::string key = peer.displayName() + "|" + streamName + "|" + support::Uuid::random().string();
  auto pump = std::make_shared<RemoteStreamPump>(
      pair.input, streamName, connection, weakly([key](KivoRemoteSocketLink& link) {
        // The erase is queued rather than done at once. A pump that finishes while closePumps
        // walks the map thus cannot invalidate its iterator, nor be destroyed inside its own
        // callback. If the entry is already gone, erasing the key does nothing.
        link.onLinkQueue([key](KivoRemoteSocketLink& again) { again.streamPumps_.erase(key); });
      }));
  auto registerPump = weakly([key, pump](KivoRemoteSocketLink& link, bool& registered) {
    // Compares connection objects, not names: a peer that reconnected under the same name has
    // another connection, and this pump must not be tied to the closed one.
    registered = std::any_of(link.connectionsByID_.begin(), link.connectionsByID_.end(),
                             [&](const auto& entry) { return entry.second == pump->connection; });
    if (!registered) return;
    link.streamPumps_.emplace(key, pump);
    pump->start();
  });
  // This block holds the pump strongly and is not wrapped in weakly, so it runs even when the link
  // is gone. registerPump then does nothing, registered stays false, and the input is closed
  // instead of leaving the writer waiting.
  queue_.async([registerPump, pump]() mutable {
    bool registered = false;
    registerPump(registered);
    // The connection closed meanwhile, or the link is gone: the writer finds the stream closed.
    if (!registered) pump->input->close();
  });
  // The caller may get the stream before the queued registration has started the pump. What it
  // writes until then waits in the pair's buffer.
  pair.output->open();
  return pair.output;
}

// Returns before the work is done. Unlike stopHost it also ends dialled connections, and since the
// tables are emptied before the cancels, the close reports find no entry and no notConnected is
// posted.
void KivoRemoteSocketLink::stop() {
  onLinkQueue([](KivoRemoteSocketLink& link) {
    link.stopListener(false);
    link.closePumps(nullptr);
    auto pending = std::move(link.pendingConnections_);
    // A moved-from vector is valid but its content is unspecified, so it is cleared explicitly.
    link.pendingConnections_.clear();
    auto authenticatedConnections = link.authenticated();
    link.connectionsByID_.clear();
    for (const auto& c : pending) c->connection->cancel();
    for (const auto& c : authenticatedConnections) c->connection->cancel();
  });
}

}  // namespace kivo::transport
