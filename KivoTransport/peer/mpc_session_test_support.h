// For the multipeer session's tests: a fabric whose objects only record what the session asks
// of them (tests then call the session's delegate entry points themselves, in any order and
// from any thread), stores over scratch defaults and an in-memory keychain, and main-queue
// pumping with bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KivoTransport/peer/mpc_session.h"
#include "Platform/dispatch/run_loop.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/keychain/in_memory_keychain.h"

namespace kivo::transport::testing {

namespace mp = platform::multipeer;
using platform::multipeer::MCPeerID;

// Runs the main queue until `done` or `limit` has passed; whether `done` held. Asks again every
// few milliseconds, since a change made on another thread does not wake the loop.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Asks before running the loop, so a condition that already holds returns without running any
  // task.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // Each slice ends after 5 ms or at the deadline, whichever is first, so the last one does not
    // overrun the limit.
    platform::dispatch::RunLoop::main().runUntil(
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)), done);
  }
  // Asks once more, since the condition may have come true in the last slice.
  return done();
}

// Runs every task already on the main queue.
inline void drainMain() {
  // Shared with the task, which may still be queued after a timeout and would otherwise write to a
  // dead local.
  auto ran = std::make_shared<bool>(false);
  // The marker goes behind the tasks already queued and runs after them. Tasks that these add in
  // turn land behind the marker and are not waited for.
  platform::dispatch::mainQueue().async([ran] { *ran = true; });
  pumpUntil([ran] { return *ran; });
}

// Claims to write the full length and throws the bytes away. Only open() leaves a trace, in
// `opened`; close() does not change the status.
class FakeOutputStream : public platform::stream::OutputStream {
 public:
  void open() override { opened = true; }
  std::ptrdiff_t write(const std::uint8_t*, std::size_t length) override { return static_cast<std::ptrdiff_t>(length); }
  bool hasSpaceAvailable() const override { return true; }
  platform::stream::StreamStatus status() const override {
    return opened ? platform::stream::StreamStatus::open : platform::stream::StreamStatus::notOpen;
  }
  std::optional<support::DomainError> error() const override { return std::nullopt; }
  void close() override {}
  bool opened = false;
};

// Has no data: read() returns 0 at once. It counts as open from the start, so `closed` tells
// whether the session closed it or merely let go of it.
class FakeInputStream : public platform::stream::InputStream {
 public:
  void open() override {}
  std::ptrdiff_t read(std::uint8_t*, std::size_t) override { return 0; }
  bool hasBytesAvailable() const override { return false; }
  platform::stream::StreamStatus status() const override {
    return closed ? platform::stream::StreamStatus::closed : platform::stream::StreamStatus::open;
  }
  std::optional<support::DomainError> error() const override { return std::nullopt; }
  void close() override { closed = true; }
  bool closed = false;
};

// Answers from its public fields, which a test sets beforehand, and never calls its delegate.
// disconnect() only counts: it neither empties `connected` nor reports a state change, so a test
// has to do that itself.
class FakeSession : public mp::MCSession {
 public:
  explicit FakeSession(MCPeerID peer) : peer_(std::move(peer)) {}
  const MCPeerID& myPeerID() const override { return peer_; }
  void setDelegate(std::weak_ptr<mp::MCSessionDelegate> delegate) override { this->delegate = std::move(delegate); }
  std::vector<MCPeerID> connectedPeers() const override { return connected; }
  std::optional<support::DomainError> sendData(const support::Bytes& data,
                                               const std::vector<MCPeerID>& peers) override {
    // Recorded before the result is chosen, so a send that is made to fail appears in `sends` too.
    // `sendError` stays in force until a test clears it.
    sends.push_back({data, peers});
    return sendError;
  }
  support::BasicResult<std::shared_ptr<platform::stream::OutputStream>, support::DomainError> startStream(
      const std::string& name, const MCPeerID& peer) override {
    streams.push_back({name, peer});
    if (streamError) return *streamError;
    return std::shared_ptr<platform::stream::OutputStream>(std::make_shared<FakeOutputStream>());
  }
  void disconnect() override { ++disconnects; }

  // Weak, so the fake does not keep the session under test alive.
  std::weak_ptr<mp::MCSessionDelegate> delegate;
  std::vector<MCPeerID> connected;
  std::vector<std::pair<support::Bytes, std::vector<MCPeerID>>> sends;
  std::vector<std::pair<std::string, MCPeerID>> streams;
  std::optional<support::DomainError> sendError;
  std::optional<support::DomainError> streamError;
  int disconnects = 0;

 private:
  MCPeerID peer_;
};

class FakeAdvertiser : public mp::MCNearbyServiceAdvertiser {
 public:
  // In the initializer `info(std::move(info))` the outer name is the member and the inner one the
  // parameter, which hides it.
  FakeAdvertiser(MCPeerID peer, mp::DiscoveryInfo info) : peer_(std::move(peer)), info(std::move(info)) {}
  const MCPeerID& myPeerID() const override { return peer_; }
  void setDelegate(std::weak_ptr<mp::MCNearbyServiceAdvertiserDelegate> delegate) override {
    this->delegate = std::move(delegate);
  }
  void startAdvertisingPeer() override { advertising = true; }
  void stopAdvertisingPeer() override { advertising = false; }

  std::weak_ptr<mp::MCNearbyServiceAdvertiserDelegate> delegate;
  bool advertising = false;

 private:
  MCPeerID peer_;

 public:
  mp::DiscoveryInfo info;
};

// What one invitePeer() call was given. An empty `context` means that the invitation carries no
// identity proof.
struct Invitation {
  MCPeerID peer;
  std::shared_ptr<mp::MCSession> session;
  std::optional<support::Bytes> context;
  std::chrono::milliseconds timeout;
};

// Inviting only appends to `invitations`; no peer state follows, so a test that wants a connection
// sets it on the FakeSession.
class FakeBrowser : public mp::MCNearbyServiceBrowser {
 public:
  explicit FakeBrowser(MCPeerID peer) : peer_(std::move(peer)) {}
  const MCPeerID& myPeerID() const override { return peer_; }
  void setDelegate(std::weak_ptr<mp::MCNearbyServiceBrowserDelegate> delegate) override {
    this->delegate = std::move(delegate);
  }
  void startBrowsingForPeers() override { browsing = true; }
  void stopBrowsingForPeers() override { browsing = false; }
  void invitePeer(const MCPeerID& peer, std::shared_ptr<mp::MCSession> session, std::optional<support::Bytes> context,
                  std::chrono::milliseconds timeout) override {
    invitations.push_back({peer, std::move(session), std::move(context), timeout});
  }

  std::weak_ptr<mp::MCNearbyServiceBrowserDelegate> delegate;
  bool browsing = false;
  std::vector<Invitation> invitations;

 private:
  MCPeerID peer_;
};

// Keeps a strong reference to each object it makes. Objects of a stopped run thus remain usable,
// which the tests need in order to send late events from them and to look at their final state.
class FakeFabric : public mp::MultipeerFabric {
 public:
  std::shared_ptr<mp::MCSession> makeSession(const MCPeerID& peer) override {
    sessions.push_back(std::make_shared<FakeSession>(peer));
    return sessions.back();
  }
  std::shared_ptr<mp::MCNearbyServiceAdvertiser> makeAdvertiser(const MCPeerID& peer, mp::DiscoveryInfo info,
                                                                std::string serviceType) override {
    serviceTypes.push_back(serviceType);
    advertisers.push_back(std::make_shared<FakeAdvertiser>(peer, std::move(info)));
    return advertisers.back();
  }
  std::shared_ptr<mp::MCNearbyServiceBrowser> makeBrowser(const MCPeerID& peer, std::string serviceType) override {
    serviceTypes.push_back(serviceType);
    browsers.push_back(std::make_shared<FakeBrowser>(peer));
    return browsers.back();
  }

  std::vector<std::shared_ptr<FakeSession>> sessions;
  std::vector<std::shared_ptr<FakeAdvertiser>> advertisers;
  std::vector<std::shared_ptr<FakeBrowser>> browsers;
  // Advertisers and browsers share this list, in the order in which they were made.
  std::vector<std::string> serviceTypes;
};

// The stores a companion keeps, over scratch defaults and an in-memory keychain.
struct CompanionStores {
  // The order of these members matters: the defaults file lies in `scratch`, and both stores below
  // are built from `defaults` or `keychain`, which must exist by then.
  platform::fs::testing::ScratchDir scratch;
  platform::defaults::UserDefaults defaults{scratch / "defaults.json"};
  platform::keychain::InMemoryKeychain keychain;
  std::shared_ptr<MCPeerIDStore> peerIDs = std::make_shared<MCPeerIDStore>(
      defaults, peerIDDefaultsKey,
      std::make_shared<KeychainMCPeerIDArchiveStore>(pairingKeychainService, peerIDKeychainAccount, keychain));
  // Uses the same keychain and service as the peer ID's archive; the account name alone keeps the
  // two entries apart.
  std::shared_ptr<KeychainMCPairingSigningKeyStore> signingKeys =
      std::make_shared<KeychainMCPairingSigningKeyStore>(pairingKeychainService, signingKeyKeychainAccount, keychain);
};

// A certificate handler that records its answers.
struct CertificateAnswers {
  // Held through shared pointers, because a handler takes copies of them and may be answered after
  // this object is gone.
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<bool>> answers = std::make_shared<std::vector<bool>>();
  mp::CertificateHandler handler(std::function<void()> whileAnswering = nullptr) const {
    return [mutex = mutex, answers = answers, whileAnswering](bool accept) {
      // Runs before the lock is taken, so the probe may itself call given() without a deadlock.
      if (whileAnswering) whileAnswering();
      std::lock_guard lock(*mutex);
      answers->push_back(accept);
    };
  }
  std::vector<bool> given() const {
    // Returns a copy made under the lock, so the caller can compare it while other answers still
    // arrive.
    std::lock_guard lock(*mutex);
    return *answers;
  }
};

// An invitation handler that records its answer.
struct InvitationAnswer {
  // Has no mutex, unlike CertificateAnswers, so answering and reading must happen on one thread or
  // be ordered by a join. A vector is kept instead of one value, so that a second answer would
  // show.
  std::shared_ptr<std::vector<std::pair<bool, std::shared_ptr<mp::MCSession>>>> answers =
      std::make_shared<std::vector<std::pair<bool, std::shared_ptr<mp::MCSession>>>>();
  mp::InvitationHandler handler() const {
    return [answers = answers](bool accept, std::shared_ptr<mp::MCSession> session) {
      answers->emplace_back(accept, std::move(session));
    };
  }
};

}  // namespace kivo::transport::testing
