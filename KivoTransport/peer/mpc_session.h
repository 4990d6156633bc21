// The multipeer leg of the peer transport. As host (the Mac) it advertises "korvane-v1" with a
// fresh 32-byte pairing challenge and admits the peers that invite it; as client (the
// companion) it browses, remembers each host's challenge and invites one host with a signed
// pairing proof, then talks to that host only. A peer's session certificate is let through
// only once the application accepted its invitation, so nothing reaches a peer the
// application did not admit.
//
// Threads: operations run on the caller's thread (the application's main thread), one at a
// time. Received data, streams, peer states, found and lost hosts and start failures reach the
// callbacks on the main queue; invitations and certificates are decided on the framework's
// delegate threads, where onInvitationDecision and the rejection errors are called. The
// authorization lock guards the session, the host challenge, the used proof nonces and the
// certificate bookkeeping; no callback or handler runs while it is held. Callbacks are set
// before starting.
//
//   auto mpc = MPCSession::create();
//   mpc->onInvitationDecision = [](MCPeerID peer, std::optional<KivoPeerIdentity> who, auto decide) { decide(true); };
//   mpc->startHost("Ada's Mac");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "KivoTransport/peer/peer_id_store.h"
#include "KivoTransport/peer/peer_identity.h"
#include "KivoTransport/peer/signing_key_store.h"
#include "Platform/multipeer/multipeer.h"
#include "Support/error/domain_error.h"
#include "Support/result/basic_result.h"

namespace kivo::transport {

inline constexpr const char* mpcServiceType = "korvane-v1";
inline constexpr const char* mpcErrorDomain = "KivoTransport";
inline constexpr std::size_t mpcDisplayNameCharacters = 48;
inline constexpr const char* mpcFallbackDisplayName = "Kivo";
inline constexpr std::chrono::seconds mpcInvitationTimeout{120};

// The key a peer's certificate authorization is kept under: its archived peer identifier, or
// the peer itself when it cannot be archived.
class CertificatePeerKey {
 public:
  static CertificatePeerKey archived(std::string identifier) { return CertificatePeerKey(std::move(identifier)); }
  static CertificatePeerKey inMemory(platform::multipeer::MCPeerID peer) { return CertificatePeerKey(std::move(peer)); }

  const std::variant<std::string, platform::multipeer::MCPeerID>& value() const noexcept { return value_; }
  friend bool operator==(const CertificatePeerKey&, const CertificatePeerKey&) = default;

 private:
  explicit CertificatePeerKey(std::variant<std::string, platform::multipeer::MCPeerID> value)
      : value_(std::move(value)) {}
  std::variant<std::string, platform::multipeer::MCPeerID> value_;
};

struct CertificatePeerKeyHash {
  std::size_t operator()(const CertificatePeerKey& key) const noexcept;
};

using CertificatePeerKeyProvider = std::function<CertificatePeerKey(const platform::multipeer::MCPeerID&)>;
// `archived` with the peer's archived identifier when it has one, else `inMemory`.
CertificatePeerKey defaultCertificatePeerKey(const platform::multipeer::MCPeerID& peer);

// "identity:" + archived identifier, or "display:" + display name when it cannot be archived.
std::string discoveryKey(const platform::multipeer::MCPeerID& peer);

// The name trimmed of white space and line breaks (the machine's host name when nothing is
// left), cut to its first 48 characters and to what a peer ID can carry; "Kivo" when empty.
std::string resolvedDisplayName(std::string_view name);
std::string resolvedDisplayName(std::string_view name, std::string_view hostName);
// The machine's host name as the system reports it; empty when it cannot be read.
std::string machineHostName();

// "KivoTransport" errors: 1 and 2 "MCSession not started" (send, openStream), 3 "Client is not
// paired with this peer".
support::DomainError mpcSessionError(long code);

class MPCSession : public std::enable_shared_from_this<MPCSession>,
                   public platform::multipeer::MCSessionDelegate,
                   public platform::multipeer::MCNearbyServiceAdvertiserDelegate,
                   public platform::multipeer::MCNearbyServiceBrowserDelegate {
 public:
  using MCPeerID = platform::multipeer::MCPeerID;
  using MCSessionState = platform::multipeer::MCSessionState;
  using DecideFunction = std::function<void(bool accept)>;

  // The default stores (standard defaults and the keychain, see peer_id_store.h), the default
  // key rule and the platform's fabric.
  static std::shared_ptr<MPCSession> create();
  // Empty arguments take their defaults.
  static std::shared_ptr<MPCSession> create(std::shared_ptr<MCPeerIDStore> peerIDStore,
                                            std::shared_ptr<MCPairingSigningKeyStoring> signingKeyStore,
                                            CertificatePeerKeyProvider keyRule = nullptr,
                                            std::shared_ptr<platform::multipeer::MultipeerFabric> fabric = nullptr);

  ~MPCSession() override;
  MPCSession(const MPCSession&) = delete;
  MPCSession& operator=(const MPCSession&) = delete;

  std::function<void(support::Bytes, MCPeerID)> onData;
  std::function<void(std::shared_ptr<platform::stream::InputStream>, std::string, MCPeerID)> onStream;
  std::function<void(MCPeerID, MCSessionState)> onPeerStateChange;
  std::function<void(std::vector<MCPeerID>)> onDiscoveredPeersChanged;
  std::function<void(std::string)> onDiscoveryNotice;
  std::function<void(std::string)> onError;
  std::function<void(MCPeerID)> onPairingProofRequired;
  // The application's decision on an invitation, with the inviter's verified identity or none
  // (a one-time approval at most). Call `decide` once, on any thread; later calls are ignored.
  std::function<void(MCPeerID, std::optional<KivoPeerIdentity>, DecideFunction)> onInvitationDecision;

  void startHost(std::string_view displayName);
  void startClient(std::string_view displayName);
  void stop();
  // Invites a found host with a pairing proof when one can be made; problems reach onError,
  // onDiscoveryNotice and onPairingProofRequired.
  void invite(const MCPeerID& host);

  // The framework session of the current run; nothing while neither role runs.
  std::shared_ptr<platform::multipeer::MCSession> session() const;
  std::vector<MCPeerID> connectedPeers() const;
  // To `recipients`, or every connected peer; in the client role only the invited host.
  std::optional<support::DomainError> send(const support::Bytes& data,
                                           std::optional<std::vector<MCPeerID>> recipients = std::nullopt);
  support::BasicResult<std::shared_ptr<platform::stream::OutputStream>, support::DomainError> openStream(
      const std::string& name, const MCPeerID& peer);

  // Framework delegate entry points.
  void peerDidChangeState(platform::multipeer::MCSession& session, const MCPeerID& peer, MCSessionState state) override;
  void didReceiveData(platform::multipeer::MCSession& session, const support::Bytes& data,
                      const MCPeerID& peer) override;
  void didReceiveStream(platform::multipeer::MCSession& session, std::shared_ptr<platform::stream::InputStream> stream,
                        const std::string& name, const MCPeerID& peer) override;
  void didReceiveCertificate(platform::multipeer::MCSession& session, const std::vector<support::Bytes>& chain,
                             const MCPeerID& peer, platform::multipeer::CertificateHandler handler) override;
  void didReceiveInvitation(platform::multipeer::MCNearbyServiceAdvertiser& advertiser, const MCPeerID& peer,
                            const std::optional<support::Bytes>& context,
                            platform::multipeer::InvitationHandler handler) override;
  void didNotStartAdvertising(platform::multipeer::MCNearbyServiceAdvertiser& advertiser,
                              const support::DomainError& error) override;
  void foundPeer(platform::multipeer::MCNearbyServiceBrowser& browser, const MCPeerID& peer,
                 const platform::multipeer::DiscoveryInfo& info) override;
  void lostPeer(platform::multipeer::MCNearbyServiceBrowser& browser, const MCPeerID& peer) override;
  void didNotStartBrowsing(platform::multipeer::MCNearbyServiceBrowser& browser,
                           const support::DomainError& error) override;

  struct Private {};
  MPCSession(Private, std::shared_ptr<MCPeerIDStore> peerIDStore,
             std::shared_ptr<MCPairingSigningKeyStoring> signingKeyStore, CertificatePeerKeyProvider keyRule,
             std::shared_ptr<platform::multipeer::MultipeerFabric> fabric);

 private:
  enum class Reporter { session, advertiser, browser };

  // The run that `object` belongs to, when it is the current object of that kind.
  std::optional<std::uint64_t> currentRun(Reporter kind, const void* object);
  // Runs `task` on the main queue while this object lives and `run` is still current.
  void postToMain(std::uint64_t run, std::function<void(MPCSession&)> task);
  bool isClientTarget(const MCPeerID& peer) const;
  void publishDiscoveredPeers();
  std::optional<support::Bytes> makeInvitationProof(const MCPeerID& host);
  void reportMissingProof(const MCPeerID& host, const std::string& reason);
  void authorizeCertificates(const MCPeerID& peer);
  void denyCertificates(const MCPeerID& peer);
  // Stops the framework objects and empties the certificate bookkeeping; the handlers held
  // are returned for answering once the lock is released.
  std::vector<platform::multipeer::CertificateHandler> tearDown();

  const std::shared_ptr<MCPeerIDStore> peerIDStore_;
  const std::shared_ptr<MCPairingSigningKeyStoring> signingKeyStore_;
  const CertificatePeerKeyProvider certificatePeerKeyProvider_;
  const std::shared_ptr<platform::multipeer::MultipeerFabric> fabric_;

  // Caller's thread and main queue (the same thread in an application).
  std::optional<MCPeerID> localPeerID_;
  std::map<std::string, MCPeerID> discoveredPeersByIdentity_;
  std::map<std::string, support::Bytes> discoveredHostChallenges_;
  std::optional<MCPeerID> clientTargetPeer_;

  // Written on the caller's thread under authorizationLock_; read there freely, elsewhere
  // under the lock.
  mutable std::mutex authorizationLock_;
  std::shared_ptr<platform::multipeer::MCSession> session_;
  std::shared_ptr<platform::multipeer::MCNearbyServiceAdvertiser> advertiser_;
  std::shared_ptr<platform::multipeer::MCNearbyServiceBrowser> browser_;
  std::uint64_t run_ = 0;  // changes with every stop, so events of an earlier run are dropped
  std::optional<support::Bytes> hostChallenge_;
  std::set<support::Bytes> usedProofNonces_;
  std::unordered_set<CertificatePeerKey, CertificatePeerKeyHash> certificateAuthorizedPeers_;
  std::unordered_map<CertificatePeerKey, std::vector<platform::multipeer::CertificateHandler>, CertificatePeerKeyHash>
      pendingCertificateHandlers_;
};

}  // namespace kivo::transport
