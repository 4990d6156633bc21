/*
 * Runs one multipeer role at a time, host or client, and carries framework events from delegate
 * threads to the application's callbacks. Each start tears down the earlier run, builds new
 * framework objects, stores them under the lock and only then begins advertising or browsing.
 * Delegate methods ask currentRun whether their sender is still the stored object and take the run
 * number along; the work queued for the main thread is dropped if run_ has changed by the time it
 * executes. In the client role isClientTarget narrows traffic to one host. Found hosts and their
 * challenges sit in two maps that share the key made by discoveryKey.
 */
#include "KivoTransport/peer/mpc_session.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "KivoTransport/peer/pairing_authenticator.h"
#include "Platform/dispatch/queue.h"
#include "Support/text/case_mapping.h"
#include "Support/text/escaped_peer_text.h"
#include "Support/text/graphemes.h"
#include "Support/text/whitespace.h"

namespace kivo::transport {

namespace mp = platform::multipeer;
using platform::multipeer::MCPeerID;

// Mixes the variant's index into the hash, so an archived identifier and an in-memory peer whose
// payloads hash alike still tend to differ. For index 1 the shifts add 64 and 0 before the XOR
// with 1; for index 0 they add nothing. The unsigned sum may wrap, which is well defined.
std::size_t CertificatePeerKeyHash::operator()(const CertificatePeerKey& key) const noexcept {
  const std::size_t kind = key.value().index();
  const std::size_t payload =
      kind == 0 ? std::hash<std::string>{}(std::get<0>(key.value())) : std::hash<MCPeerID>{}(std::get<1>(key.value()));
  return kind ^ (payload + 0x9e3779b97f4a7c15ULL + (kind << 6) + (kind >> 2));
}

// Two peer objects with the same archived identifier get equal keys, so an authorization recorded
// for one also covers the other.
CertificatePeerKey defaultCertificatePeerKey(const MCPeerID& peer) {
  if (auto identifier = KivoPeerIdentity::archivedPeerIdentifier(peer))
    return CertificatePeerKey::archived(*identifier);
  return CertificatePeerKey::inMemory(peer);
}

// The prefixes keep the two kinds of key apart even if a display name equals some identifier.
// Peers that cannot be archived and have the same display name share one key, so the later one
// replaces the earlier in the discovery maps.
std::string discoveryKey(const MCPeerID& peer) {
  if (auto identifier = KivoPeerIdentity::archivedPeerIdentifier(peer)) return "identity:" + *identifier;
  return "display:" + peer.displayName();
}

std::string machineHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer starts zeroed and its last byte is held back from the call, so the name stays
  // terminated even if the system fills the whole length it was given.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return std::string(name);
}

std::string resolvedDisplayName(std::string_view name) { return resolvedDisplayName(name, machineHostName()); }

// The order matters: trimming comes first so that a blank name counts as empty and falls back to
// the host name, and both cuts then apply to whichever was chosen. The character cut alone does
// not bound the size, since 48 characters of four bytes each take 192 bytes; the byte cut
// therefore comes last.
std::string resolvedDisplayName(std::string_view name, std::string_view hostName) {
  std::string chosen(support::text::trimWhitespaceAndNewlines(name));
  if (chosen.empty()) chosen = hostName;
  // A peer ID carries a limited number of bytes; a longer name could not be archived and the
  // companion would lose its stable identity.
  std::string cut = mp::fittingDisplayName(support::text::prefixCharacters(chosen, mpcDisplayNameCharacters));
  // Tested after the cuts, so an empty result from any earlier step ends in the fallback name.
  if (cut.empty()) return mpcFallbackDisplayName;
  return cut;
}

// Any code other than 3 gets the not-started text, so a new code needs its own case here.
support::DomainError mpcSessionError(long code) {
  return support::DomainError(mpcErrorDomain, code,
                              code == 3 ? "Client is not paired with this peer" : "MCSession not started");
}

std::shared_ptr<MPCSession> MPCSession::create() { return create(nullptr, nullptr); }

// Fills in the defaults before construction, because the members are const afterwards. The object
// has to be owned by a shared_ptr: delegates and queued tasks reach it through weak_from_this,
// which yields nothing otherwise.
std::shared_ptr<MPCSession> MPCSession::create(std::shared_ptr<MCPeerIDStore> peerIDStore,
                                               std::shared_ptr<MCPairingSigningKeyStoring> signingKeyStore,
                                               CertificatePeerKeyProvider keyRule,
                                               std::shared_ptr<mp::MultipeerFabric> fabric) {
  if (!peerIDStore) peerIDStore = MCPeerIDStore::makeDefault();
  if (!signingKeyStore) {
    signingKeyStore =
        std::make_shared<KeychainMCPairingSigningKeyStore>(pairingKeychainService, signingKeyKeychainAccount);
  }
  if (!keyRule) keyRule = defaultCertificatePeerKey;
  if (!fabric) fabric = mp::makeLocalFabric();
  return std::make_shared<MPCSession>(Private{}, std::move(peerIDStore), std::move(signingKeyStore), std::move(keyRule),
                                      std::move(fabric));
}

MPCSession::MPCSession(Private, std::shared_ptr<MCPeerIDStore> peerIDStore,
                       std::shared_ptr<MCPairingSigningKeyStoring> signingKeyStore, CertificatePeerKeyProvider keyRule,
                       std::shared_ptr<mp::MultipeerFabric> fabric)
    : peerIDStore_(std::move(peerIDStore)),
      signingKeyStore_(std::move(signingKeyStore)),
      certificatePeerKeyProvider_(std::move(keyRule)),
      fabric_(std::move(fabric)) {}

MPCSession::~MPCSession() {
  // No callbacks now; held certificate answers must still be given, or the framework would
  // wait for them until the invitation expires.
  for (auto& handler : tearDown()) handler(false);
}

// Works in three steps: copy the pointers under the lock, stop the objects without it, then clear
// the state under it again. The lock is not recursive and currentRun takes it, so a delegate call
// made while the objects are stopping must find it free.
std::vector<mp::CertificateHandler> MPCSession::tearDown() {
  std::shared_ptr<mp::MCSession> session;
  std::shared_ptr<mp::MCNearbyServiceAdvertiser> advertiser;
  std::shared_ptr<mp::MCNearbyServiceBrowser> browser;
  std::vector<mp::CertificateHandler> held;
  {
    std::lock_guard lock(authorizationLock_);
    session = session_;
    advertiser = advertiser_;
    browser = browser_;
  }
  // Events raised during these calls still match the stored objects, but their tasks carry the old
  // run number and are dropped once run_ moves on.
  if (advertiser) advertiser->stopAdvertisingPeer();
  if (browser) browser->stopBrowsingForPeers();
  if (session) session->disconnect();
  if (advertiser) advertiser->setDelegate({});
  if (browser) browser->setDelegate({});
  if (session) session->setDelegate({});
  localPeerID_.reset();
  clientTargetPeer_.reset();
  {
    std::lock_guard lock(authorizationLock_);
    advertiser_.reset();
    browser_.reset();
    hostChallenge_.reset();
    usedProofNonces_.clear();
    session_.reset();
    // Changes under the same lock that clears the objects, so currentRun cannot pair an old object
    // with the new number.
    ++run_;
    certificateAuthorizedPeers_.clear();
    for (auto& [key, handlers] : pendingCertificateHandlers_) {
      for (auto& handler : handlers) held.push_back(std::move(handler));
    }
    pendingCertificateHandlers_.clear();
  }
  return held;
}

void MPCSession::stop() {
  for (auto& handler : tearDown()) handler(false);
  discoveredHostChallenges_.clear();
  if (!discoveredPeersByIdentity_.empty()) {
    discoveredPeersByIdentity_.clear();
    // The callback is copied before the call, so it may replace or clear the member while it is
    // running.
    if (auto callback = onDiscoveredPeersChanged) callback({});
  }
}

// Makes a new peer ID at each start, unlike startClient, which takes its ID from the store. The
// delegates are weak references, so the framework objects do not keep this session alive.
void MPCSession::startHost(std::string_view displayName) {
  stop();
  clientTargetPeer_.reset();
  const MCPeerID peer(resolvedDisplayName(displayName));
  auto session = fabric_->makeSession(peer);
  session->setDelegate(weak_from_this());
  const std::optional<support::Bytes> challenge =
      MCPairingAuthenticator::randomBytes(MCPairingAuthenticator::challengeSize);
  mp::DiscoveryInfo info{{"role", "host"}};
  // When no random bytes can be had, the host still advertises, but without a challenge entry, and
  // hostChallenge_ stays empty. Otherwise the advertised text and the stored bytes are the same
  // value.
  if (challenge) info.emplace("challenge", support::base64Encode(*challenge));
  auto advertiser = fabric_->makeAdvertiser(peer, info, mpcServiceType);
  advertiser->setDelegate(weak_from_this());
  localPeerID_ = peer;
  {
    std::lock_guard lock(authorizationLock_);
    hostChallenge_ = challenge;
    usedProofNonces_.clear();
    session_ = session;
    advertiser_ = advertiser;
  }
  discoveredPeersByIdentity_.clear();
  discoveredHostChallenges_.clear();
  // Reports an empty list at every start, even if stop() has just reported one, so a restart after
  // hosts were found calls this twice.
  if (auto callback = onDiscoveredPeersChanged) callback({});
  // Comes last because currentRun turns away events from an advertiser that is not yet stored in
  // advertiser_.
  advertiser->startAdvertisingPeer();
}

void MPCSession::startClient(std::string_view displayName) {
  stop();
  clientTargetPeer_.reset();
  // The store supplies the peer ID, so that the companion can be recognised across starts; the
  // name is resolved first because it goes into the ID.
  const MCPeerID peer = peerIDStore_->loadOrCreatePeerID(resolvedDisplayName(displayName));
  auto session = fabric_->makeSession(peer);
  session->setDelegate(weak_from_this());
  auto browser = fabric_->makeBrowser(peer, mpcServiceType);
  browser->setDelegate(weak_from_this());
  localPeerID_ = peer;
  {
    std::lock_guard lock(authorizationLock_);
    session_ = session;
    browser_ = browser;
  }
  discoveredPeersByIdentity_.clear();
  discoveredHostChallenges_.clear();
  if (auto callback = onDiscoveredPeersChanged) callback({});
  // Browsing starts only after browser_ is stored and the maps are empty, so the first host found
  // is neither dropped nor wiped.
  browser->startBrowsingForPeers();
}

// The returned pointer keeps the framework session alive after stop(), but by then it is
// disconnected.
std::shared_ptr<mp::MCSession> MPCSession::session() const {
  std::lock_guard lock(authorizationLock_);
  return session_;
}

// Without a browser, as in the host role, every peer passes; as a client with no target yet, none
// does. Archived identifiers are compared first, so a different peer object for the same host
// still matches, and plain equality serves when either side lacks one. It reads browser_ without
// the lock, so call it only on the caller's thread or the main queue.
bool MPCSession::isClientTarget(const MCPeerID& peer) const {
  if (!browser_) return true;
  if (!clientTargetPeer_) return false;
  const auto a = KivoPeerIdentity::archivedPeerIdentifier(peer);
  const auto b = KivoPeerIdentity::archivedPeerIdentifier(*clientTargetPeer_);
  if (a && b) return *a == *b;
  return peer == *clientTargetPeer_;
}

std::vector<MCPeerID> MPCSession::connectedPeers() const {
  std::vector<MCPeerID> peers;
  if (!session_) return peers;
  for (const MCPeerID& peer : session_->connectedPeers()) {
    if (isClientTarget(peer)) peers.push_back(peer);
  }
  return peers;
}

// Explicit recipients pass through the same filter as connected peers. If a client names two peers
// and one is its host, only the host gets the data.
std::optional<support::DomainError> MPCSession::send(const support::Bytes& data,
                                                     std::optional<std::vector<MCPeerID>> recipients) {
  if (!session_) return mpcSessionError(1);
  std::vector<MCPeerID> targets;
  for (const MCPeerID& peer : recipients ? *recipients : session_->connectedPeers()) {
    if (isClientTarget(peer)) targets.push_back(peer);
  }
  // Having nobody to send to is not an error: the caller gets the same empty result as after a
  // successful send.
  if (targets.empty()) return std::nullopt;
  return session_->sendData(data, targets);
}

// The stream is returned already opened. As a client, any peer but the target is refused with code
// 3 before the framework is asked.
support::BasicResult<std::shared_ptr<platform::stream::OutputStream>, support::DomainError> MPCSession::openStream(
    const std::string& name, const MCPeerID& peer) {
  if (!session_) return mpcSessionError(2);
  if (browser_ && (!clientTargetPeer_ || !isClientTarget(peer))) return mpcSessionError(3);
  auto started = session_->startStream(name, peer);
  if (!started) return started.failure();
  std::shared_ptr<platform::stream::OutputStream> output = started.value();
  output->open();
  return output;
}

// Compares addresses only and never dereferences object. Reading the pointer and run_ under one
// lock makes the number belong to that very object; a null current pointer matches nothing.
std::optional<std::uint64_t> MPCSession::currentRun(Reporter kind, const void* object) {
  std::lock_guard lock(authorizationLock_);
  const void* current = kind == Reporter::session      ? static_cast<const void*>(session_.get())
                        : kind == Reporter::advertiser ? static_cast<const void*>(advertiser_.get())
                                                       : static_cast<const void*>(browser_.get());
  if (current == nullptr || current != object) return std::nullopt;
  return run_;
}

// The task holds only a weak reference while queued, so a waiting event does not prolong the
// session's life; the locked pointer then keeps it alive until the task returns.
void MPCSession::postToMain(std::uint64_t run, std::function<void(MPCSession&)> task) {
  platform::dispatch::mainQueue().async([weak = weak_from_this(), run, task = std::move(task)] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->authorizationLock_);
      if (self->run_ != run) return;
    }
    // Runs after the lock is released, since a callback may call stop() or a start, which take the
    // same lock and would deadlock.
    task(*self);
  });
}

void MPCSession::peerDidChangeState(mp::MCSession& session, const MCPeerID& peer, MCSessionState state) {
  const auto run = currentRun(Reporter::session, &session);
  if (!run) return;
  postToMain(*run, [peer, state](MPCSession& self) {
    // Checked on the main queue, where clientTargetPeer_ may be read, and against the target at
    // that moment rather than when the event arrived.
    if (!self.isClientTarget(peer)) return;
    if (auto callback = self.onPeerStateChange) callback(peer, state);
  });
}

void MPCSession::didReceiveData(mp::MCSession& session, const support::Bytes& data, const MCPeerID& peer) {
  const auto run = currentRun(Reporter::session, &session);
  if (!run) return;
  postToMain(*run, [peer, data](MPCSession& self) {
    if (!self.isClientTarget(peer)) return;
    if (auto callback = self.onData) callback(data, peer);
  });
}

void MPCSession::didReceiveStream(mp::MCSession& session, std::shared_ptr<platform::stream::InputStream> stream,
                                  const std::string& name, const MCPeerID& peer) {
  const auto run = currentRun(Reporter::session, &session);
  if (!run) {
    stream->close();
    return;
  }
  // A stream dropped here is closed at once, so that it does not hold its sender.
  platform::dispatch::mainQueue().async([weak = weak_from_this(), run = *run, stream, name, peer] {
    auto self = weak.lock();
    bool current = false;
    if (self) {
      std::lock_guard lock(self->authorizationLock_);
      current = self->run_ == run;
    }
    // current is true only if self was locked, so the short circuit also guards the dereference of
    // self.
    if (!current || !self->isClientTarget(peer)) {
      stream->close();
      return;
    }
    if (auto callback = self->onStream) callback(stream, name, peer);
  });
}

void MPCSession::didNotStartAdvertising(mp::MCNearbyServiceAdvertiser& advertiser, const support::DomainError& error) {
  const auto run = currentRun(Reporter::advertiser, &advertiser);
  if (!run) return;
  // The sentence is built before queuing, so the task does not depend on the framework's error
  // reference.
  postToMain(*run, [text = error.sentence()](MPCSession& self) {
    if (auto callback = self.onError) callback("Advertiser failed: " + text);
  });
}

void MPCSession::didNotStartBrowsing(mp::MCNearbyServiceBrowser& browser, const support::DomainError& error) {
  const auto run = currentRun(Reporter::browser, &browser);
  if (!run) return;
  postToMain(*run, [text = error.sentence()](MPCSession& self) {
    if (auto callback = self.onError) callback("Browser failed: " + text);
  });
}

void MPCSession::foundPeer(mp::MCNearbyServiceBrowser& browser, const MCPeerID& peer, const mp::DiscoveryInfo& info) {
  const auto run = currentRun(Reporter::browser, &browser);
  if (!run) return;
  std::optional<std::string> advertised;
  if (auto entry = info.find("challenge"); entry != info.end()) advertised = entry->second;
  // The peer and challenge text are captured by value because the references belong to the
  // delegate call. Decoding waits for the main queue, where the maps are changed.
  postToMain(*run, [peer, advertised](MPCSession& self) {
    const std::string key = discoveryKey(peer);
    if (!KivoPeerIdentity::archivedPeerIdentifier(peer)) {
      if (auto callback = self.onDiscoveryNotice) {
        callback("Found " + support::text::escapedPeerText(peer.displayName()) +
                 ", but this iOS build could not archive its peer identity. Continuing with one-time Mac approval.");
      }
    }
    self.discoveredPeersByIdentity_.insert_or_assign(key, peer);
    std::optional<support::Bytes> challenge = advertised ? support::base64Decode(*advertised) : std::nullopt;
    if (challenge && challenge->size() == MCPairingAuthenticator::challengeSize) {
      self.discoveredHostChallenges_.insert_or_assign(key, std::move(*challenge));
    } else {
      // A host found again with a missing, undecodable or wrongly sized challenge loses its
      // earlier one, so a stale challenge is not kept beside the new entry. The host itself stays
      // listed.
      self.discoveredHostChallenges_.erase(key);
    }
    self.publishDiscoveredPeers();
  });
}

// Rebuilds the key just as foundPeer did and erases from both maps, so no challenge outlives its
// host. Erasing an absent key does nothing, but the list is still published.
void MPCSession::lostPeer(mp::MCNearbyServiceBrowser& browser, const MCPeerID& peer) {
  const auto run = currentRun(Reporter::browser, &browser);
  if (!run) return;
  postToMain(*run, [peer](MPCSession& self) {
    const std::string key = discoveryKey(peer);
    self.discoveredPeersByIdentity_.erase(key);
    self.discoveredHostChallenges_.erase(key);
    self.publishDiscoveredPeers();
  });
}

void MPCSession::publishDiscoveredPeers() {
  std::vector<std::pair<std::string, MCPeerID>> named;
  for (const auto& [key, peer] : discoveredPeersByIdentity_)
    named.emplace_back(support::text::lowercased(peer.displayName()), peer);
  // Names are compared in lower case, so "mac a" comes before "Mac B". The stable sort leaves
  // equal names in the map's key order, which keeps the list from shuffling between updates.
  std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MCPeerID> peers;
  for (auto& [name, peer] : named) peers.push_back(std::move(peer));
  if (auto callback = onDiscoveredPeersChanged) callback(std::move(peers));
}

}  // namespace kivo::transport
