// The peer-to-peer framework the peer transport drives: sessions, advertisers and browsers,
// with invitations and certificate steps, reliable data and named streams. One interface,
// made by a MultipeerFabric: an in-memory one (tests, one process) and the platform's own.
// Every object calls its delegate on a serial dispatch queue of its own, never the main
// queue, and holds the delegate weakly. Neither end has an identity: a certificate step
// offers an empty chain, and the application's own pairing proof authenticates.
//
//   auto fabric = makeInMemoryFabric();
//   auto session = fabric->makeSession(me);            session->setDelegate(sessionDelegate);
//   auto browser = fabric->makeBrowser(me, "kivo");    browser->setDelegate(browserDelegate);
//   browser->startBrowsingForPeers();   // found: browser->invitePeer(peer, session, context, 30s)
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/dispatch/queue.h"
#include "Platform/multipeer/advertisement.h"
#include "Platform/multipeer/link_limits.h"
#include "Platform/multipeer/peer_id.h"
#include "Platform/multipeer/rendezvous_directory.h"
#include "Platform/multipeer/session_state.h"
#include "Platform/stream/byte_stream.h"
#include "Support/base64/base64.h"
#include "Support/error/domain_error.h"
#include "Support/result/basic_result.h"

namespace platform::multipeer {

// MCErrorDomain codes.
enum class MCErrorCode : long {
  unknown = 0,
  notConnected = 1,
  invalidParameter = 2,
  unsupported = 3,
  timedOut = 4,
  cancelled = 5,
  unavailable = 6
};

class MCSession;
class MCNearbyServiceAdvertiser;
class MCNearbyServiceBrowser;

// Answers a certificate step: true admits the peer. May be called later, from any thread;
// only the first call counts.
using CertificateHandler = std::function<void(bool accept)>;
// Answers an invitation: accept with the session to join, or decline (false, nullptr).
using InvitationHandler = std::function<void(bool accept, std::shared_ptr<MCSession> session)>;

class MCSessionDelegate {
 public:
  virtual ~MCSessionDelegate() = default;
  virtual void peerDidChangeState(MCSession& session, const MCPeerID& peer, MCSessionState state) = 0;
  virtual void didReceiveData(MCSession& session, const support::Bytes& data, const MCPeerID& peer) = 0;
  virtual void didReceiveStream(MCSession& session, std::shared_ptr<stream::InputStream> stream,
                                const std::string& name, const MCPeerID& peer) = 0;
  // The chain is always empty here; the handler must be called once, now or later.
  virtual void didReceiveCertificate(MCSession& session, const std::vector<support::Bytes>& chain, const MCPeerID& peer,
                                     CertificateHandler handler) = 0;
};

class MCNearbyServiceAdvertiserDelegate {
 public:
  virtual ~MCNearbyServiceAdvertiserDelegate() = default;
  virtual void didReceiveInvitation(MCNearbyServiceAdvertiser& advertiser, const MCPeerID& peer,
                                    const std::optional<support::Bytes>& context, InvitationHandler handler) = 0;
  virtual void didNotStartAdvertising(MCNearbyServiceAdvertiser& advertiser, const support::DomainError& error) = 0;
};

class MCNearbyServiceBrowserDelegate {
 public:
  virtual ~MCNearbyServiceBrowserDelegate() = default;
  virtual void foundPeer(MCNearbyServiceBrowser& browser, const MCPeerID& peer, const DiscoveryInfo& info) = 0;
  virtual void lostPeer(MCNearbyServiceBrowser& browser, const MCPeerID& peer) = 0;
  virtual void didNotStartBrowsing(MCNearbyServiceBrowser& browser, const support::DomainError& error) = 0;
};

class MCSession {
 public:
  virtual ~MCSession() = default;
  virtual const MCPeerID& myPeerID() const = 0;
  virtual void setDelegate(std::weak_ptr<MCSessionDelegate> delegate) = 0;
  virtual std::vector<MCPeerID> connectedPeers() const = 0;
  // Reliable, in order. notConnected when a peer is not connected (nothing is sent then).
  virtual std::optional<support::DomainError> sendData(const support::Bytes& data,
                                                       const std::vector<MCPeerID>& peers) = 0;
  // An output stream whose bytes reach `peer` as a named input stream; a slow reader makes
  // writes return 0 once a window of bytes is in flight.
  virtual support::BasicResult<std::shared_ptr<stream::OutputStream>, support::DomainError> startStream(
      const std::string& name, const MCPeerID& peer) = 0;
  virtual void disconnect() = 0;
};

class MCNearbyServiceAdvertiser {
 public:
  virtual ~MCNearbyServiceAdvertiser() = default;
  virtual const MCPeerID& myPeerID() const = 0;
  virtual void setDelegate(std::weak_ptr<MCNearbyServiceAdvertiserDelegate> delegate) = 0;
  virtual void startAdvertisingPeer() = 0;
  virtual void stopAdvertisingPeer() = 0;
};

class MCNearbyServiceBrowser {
 public:
  virtual ~MCNearbyServiceBrowser() = default;
  virtual const MCPeerID& myPeerID() const = 0;
  virtual void setDelegate(std::weak_ptr<MCNearbyServiceBrowserDelegate> delegate) = 0;
  virtual void startBrowsingForPeers() = 0;
  virtual void stopBrowsingForPeers() = 0;
  // The session reports `connecting` for the peer at once; the invitation expires after
  // `timeout` (capped by the link limits) unless both certificate steps were admitted.
  virtual void invitePeer(const MCPeerID& peer, std::shared_ptr<MCSession> session,
                          std::optional<support::Bytes> context, std::chrono::milliseconds timeout) = 0;
};

class MultipeerFabric {
 public:
  virtual ~MultipeerFabric() = default;
  virtual std::shared_ptr<MCSession> makeSession(const MCPeerID& peer) = 0;
  virtual std::shared_ptr<MCNearbyServiceAdvertiser> makeAdvertiser(const MCPeerID& peer, DiscoveryInfo info,
                                                                    std::string serviceType) = 0;
  virtual std::shared_ptr<MCNearbyServiceBrowser> makeBrowser(const MCPeerID& peer, std::string serviceType) = 0;
};

struct InMemoryOptions {
  // Calls the host's certificate step as soon as the invitation arrives, before the
  // application decided it, as the platform may.
  bool certificateBeforeDecision = false;
  std::size_t streamWindowBytes = 64 * 1024;
};

// Peers of one fabric find and reach each other within the process only.
std::shared_ptr<MultipeerFabric> makeInMemoryFabric(InMemoryOptions options = {});

}  // namespace platform::multipeer

namespace platform::multipeer {

// The platform's fabric. Advertisers publish in the rendezvous directory (see
// rendezvous_directory.h) with the port of a 127.0.0.1 listener, browsers watch it; when no
// directory is named in the environment and the Avahi daemon answers, they use DNS-SD instead
// (dns_sd.h) with a listener on the wildcard address. An invitation travels over an
// encrypted link (encrypted_link.h) that then carries the
// certificate steps, the session's data and its named streams (each with a window of its
// own, stated when it opens; a receiver takes windows up to its own limit).
struct LocalOptions {
  LinkLimits limits;
  // Asks the host session of the advertiser's peer for its certificate step as soon as an
  // invitation arrives, as the in-memory option does; the answer is held until the accept.
  bool certificateBeforeDecision = false;
};
std::shared_ptr<MultipeerFabric> makeLocalFabric(LocalOptions options = {});

}  // namespace platform::multipeer
