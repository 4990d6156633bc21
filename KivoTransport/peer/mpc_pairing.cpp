// The pairing half of the multipeer session: the client's invitation with a proof, the host's
// admission of invitations, the application's decision, and the certificate answers held
// until that decision.
#include <atomic>

#include "KivoTransport/peer/mpc_session.h"
#include "KivoTransport/peer/pairing_authenticator.h"
#include "KivoTransport/peer/pairing_log.h"
#include "Support/text/escaped_peer_text.h"

namespace kivo::transport {

namespace mp = platform::multipeer;
using platform::log::LogLevel;
using platform::multipeer::MCPeerID;

// Client side only: needs a running browser and a session, and otherwise reports through onError
// and sends nothing. A proof that cannot be made does not stop the invitation, which then goes out
// without context.
void MPCSession::invite(const MCPeerID& host) {
  if (!browser_) {
    if (auto callback = onError) callback("Client browser is not running");
    return;
  }
  if (!session_) {
    if (auto callback = onError) callback("MCSession not available");
    return;
  }
  clientTargetPeer_ = host;
  std::optional<support::Bytes> proof = makeInvitationProof(host);
  // Authorizing comes before the invitation because the host's certificate can arrive as soon as
  // the invitation is out, and would otherwise be held with nobody to decide on it.
  authorizeCertificates(host);
  browser_->invitePeer(host, session_, std::move(proof), mpcInvitationTimeout);
}

// Returns nothing at the first step that fails, after reporting that one reason. The challenge is
// the one the host last advertised, so a proof fits only that run of the host.
std::optional<support::Bytes> MPCSession::makeInvitationProof(const MCPeerID& host) {
  if (!KivoPeerIdentity::archivedPeerIdentifier(host)) {
    reportMissingProof(host, "this iPhone could not archive the Mac's peer identity");
    return std::nullopt;
  }
  const auto challenge = discoveredHostChallenges_.find(discoveryKey(host));
  if (challenge == discoveredHostChallenges_.end()) {
    reportMissingProof(host, "the Mac's pairing challenge was not in its latest discovery info");
    return std::nullopt;
  }
  if (!localPeerID_) {
    reportMissingProof(host, "this iPhone has no local peer identity");
    return std::nullopt;
  }
  const auto key = signingKeyStore_->loadOrCreateSigningKey();
  if (!key) {
    reportMissingProof(host, "this iPhone could not load its pairing signing key");
    return std::nullopt;
  }
  auto context = MCPairingAuthenticator::makeInvitationContext(*localPeerID_, challenge->second, *key);
  if (!context) {
    reportMissingProof(host, "the pairing proof could not be signed");
    return std::nullopt;
  }
  return context;
}

void MPCSession::reportMissingProof(const MCPeerID& host, const std::string& reason) {
  const std::string name = support::text::escapedPeerText(host.displayName());
  pairingLog().log(LogLevel::defaultLevel, "Invitation to %{public}s sent without identity proof: %{public}s.",
                   {platform::log::EscapedText{name}, reason});
  if (auto callback = onDiscoveryNotice) {
    callback("Invitation to " + name + " sent without identity proof: " + reason +
             ". Approval on the Mac will be one-time.");
  }
  if (auto callback = onPairingProofRequired) callback(host);
}

// Reads the shared state under the lock, then calls out without it. Each path answers the handler
// exactly once: here when refusing, or through decide.
void MPCSession::didReceiveInvitation(mp::MCNearbyServiceAdvertiser&, const MCPeerID& peer,
                                      const std::optional<support::Bytes>& context, mp::InvitationHandler handler) {
  std::shared_ptr<mp::MCSession> current;
  std::optional<InvitationProofResult> verified;
  bool challengeActive = false;
  auto decision = onInvitationDecision;
  {
    std::lock_guard lock(authorizationLock_);
    current = session_;
    if (current && decision) {
      challengeActive = hostChallenge_.has_value();
      if (challengeActive) {
        // Checking and recording the nonce happen under one lock, so two copies of a proof
        // arriving together cannot both pass. verified is filled whenever challengeActive is true,
        // which the dereferences below rely on.
        verified = MCPairingAuthenticator::verifyInvitationContext(context, peer, hostChallenge_, usedProofNonces_);
      }
    }
  }
  if (!current) {
    if (auto callback = onError)
      callback("Rejected invitation from " + support::text::escapedPeerText(peer.displayName()) +
               ": MCSession not ready");
    // Also answers certificate requests already held for this peer, which no decision would ever
    // release now.
    denyCertificates(peer);
    handler(false, nullptr);
    return;
  }
  if (!decision) {
    if (auto callback = onError) callback("Rejected invitation because no pairing authorization handler is installed");
    denyCertificates(peer);
    handler(false, nullptr);
    return;
  }

  std::optional<KivoPeerIdentity> identity;
  if (!challengeActive) {
    pairingLog().log(LogLevel::defaultLevel,
                     "Invitation from %{public}s is one-time approval only: no pairing challenge is active.",
                     {platform::log::peerText(peer.displayName())});
  } else if (!verified->ok()) {
    pairingLog().log(LogLevel::defaultLevel, "Invitation from %{public}s is one-time approval only: %{public}s.",
                     {platform::log::peerText(peer.displayName()), describe(verified->failure())});
  } else {
    identity = verified->value();
  }

  // The application answers once; a second answer could otherwise authorize a peer it had
  // declined, or answer the framework twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Holds the MPCSession weakly but the framework session strongly, so a late answer still reaches
  // the inviter with a valid session after the MPCSession is gone.
  DecideFunction decide = [weak = weak_from_this(), peer, handler, current, answered](bool accept) {
    // exchange returns the earlier value, so of two threads answering at once only one sees false
    // and goes on.
    if (answered->exchange(true)) return;
    auto self = weak.lock();
    if (accept) {
      if (self) self->authorizeCertificates(peer);
      handler(true, current);
    } else {
      if (self) self->denyCertificates(peer);
      handler(false, nullptr);
    }
  };
  // The application may call decide from inside this call, and decide takes authorizationLock_, so
  // the lock must not be held here.
  decision(peer, std::move(identity), std::move(decide));
}

// Answers true at once for an authorized peer, false at once for a session that is not the current
// one, and otherwise keeps the handler until authorizeCertificates, denyCertificates or a stop
// settles it.
void MPCSession::didReceiveCertificate(mp::MCSession& session, const std::vector<support::Bytes>&, const MCPeerID& peer,
                                       mp::CertificateHandler handler) {
  const CertificatePeerKey key = certificatePeerKeyProvider_(peer);
  bool answer = false;
  {
    std::lock_guard lock(authorizationLock_);
    if (session_ && session_.get() == &session) {
      if (certificateAuthorizedPeers_.contains(key)) {
        answer = true;
      } else {
        // A list for each peer, since several requests may arrive before one decision. The handler
        // has been moved away, so the method must return here without reaching the answer below.
        pendingCertificateHandlers_[key].push_back(std::move(handler));
        return;
      }
    }
  }
  handler(answer);
}

void MPCSession::authorizeCertificates(const MCPeerID& peer) {
  const CertificatePeerKey key = certificatePeerKeyProvider_(peer);
  std::vector<mp::CertificateHandler> held;
  {
    std::lock_guard lock(authorizationLock_);
    // Inserting the key and taking the held handlers under one lock leaves no gap: a concurrent
    // request either sees the key or is already in the list.
    certificateAuthorizedPeers_.insert(key);
    if (auto found = pendingCertificateHandlers_.find(key); found != pendingCertificateHandlers_.end()) {
      held = std::move(found->second);
      pendingCertificateHandlers_.erase(found);
    }
  }
  // Called after the lock is released, so a handler that leads back into this class does not block
  // on it.
  for (auto& handler : held) handler(true);
}

void MPCSession::denyCertificates(const MCPeerID& peer) {
  const CertificatePeerKey key = certificatePeerKeyProvider_(peer);
  std::vector<mp::CertificateHandler> held;
  {
    std::lock_guard lock(authorizationLock_);
    // Declining keeps no record of refusal: the peer's next certificate is held again, not
    // refused.
    certificateAuthorizedPeers_.erase(key);
    if (auto found = pendingCertificateHandlers_.find(key); found != pendingCertificateHandlers_.end()) {
      held = std::move(found->second);
      pendingCertificateHandlers_.erase(found);
    }
  }
  for (auto& handler : held) handler(false);
}

}  // namespace kivo::transport
