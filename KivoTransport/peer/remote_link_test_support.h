// Test helpers for the remote link: a recorder of the link's callbacks with bounded waits, and a
// scripted peer over a plain blocking loopback socket that speaks the wire form by hand, so
// tests can send what a well-behaved end never would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "KivoProtocol/remote/remote_crypto.h"
#include "KivoProtocol/remote/remote_frame.h"
#include "KivoProtocol/remote/remote_packet.h"
#include "KivoProtocol/remote/remote_sealed_channel.h"
#include "KivoTransport/peer/remote_socket_link.h"
#include "Platform/net/testing/other_user_socket.h"

namespace kivo::transport::testing {

using namespace std::chrono_literals;

// Each callback as one line of text: "error:<text>", "listener:yes", "peer:<name>:connected",
// "data:<name>:<bytes>", "stream:<name>:<stream>:<count>".
class LinkRecorder {
 public:
  explicit LinkRecorder(KivoRemoteSocketLink& link) {
    link.onError = [this](std::string text) { record("error:" + text); };
    link.onListenerStateChange = [this](bool ready) { record(ready ? "listener:yes" : "listener:no"); };
    link.onPeerStateChange = [this](platform::multipeer::MCPeerID peer, platform::multipeer::MCSessionState state) {
      record("peer:" + peer.displayName() + ":" + platform::multipeer::describe(state));
    };
    link.onData = [this](support::Bytes bytes, platform::multipeer::MCPeerID peer) {
      record("data:" + peer.displayName() + ":" + std::string(bytes.view()));
    };
    link.onStreamData = [this](support::Bytes bytes, std::string stream, platform::multipeer::MCPeerID peer) {
      {
        std::lock_guard lock(mutex_);
        streamBytes_ += bytes.view();
        chunkSizes_.push_back(bytes.size());
      }
      record("stream:" + peer.displayName() + ":" + stream + ":" + std::to_string(bytes.size()));
    };
  }

  void record(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }

  // The next line, or "" after `limit` (by default a bound for a failing run, far above what a
  // sanitized build on a loaded machine takes; tests that expect silence pass a short one).
  std::string next(std::chrono::milliseconds limit = 60000ms) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return !lines_.empty(); })) return "";
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  // Waits for lines of stream data until `count` bytes arrived; the bytes and chunk sizes.
  bool waitForStreamBytes(std::size_t count, std::chrono::milliseconds limit = 20000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return streamBytes_.size() >= count; });
  }
  std::string streamBytes() {
    std::lock_guard lock(mutex_);
    return streamBytes_;
  }
  std::vector<std::size_t> chunkSizes() {
    std::lock_guard lock(mutex_);
    return chunkSizes_;
  }
  void dropStreamLines() {
    std::lock_guard lock(mutex_);
    std::erase_if(lines_, [](const std::string& line) { return line.rfind("stream:", 0) == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::string streamBytes_;
  std::vector<std::size_t> chunkSizes_;
};

// A blocking loopback socket speaking frames by hand.
class RawPeer {
 public:
  // From `source`, another loopback address (127.0.0.2 and up). The socket is this process's
  // user's, so whatever the address the listener counts it toward that user.
  static RawPeer dial(std::uint16_t port, const char* source = nullptr) {
    RawPeer peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      (void)::inet_pton(AF_INET, source, &from.sin_addr);
      if (::bind(peer.fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return peer;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.connected_ = ::connect(peer.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    return peer;
  }
  // From loopback address `source` with a socket of another local user `owner` (root only: see
  // other_user_socket.h); not connected when it cannot be made.
  static RawPeer dialAs(uid_t owner, std::uint16_t port, const char* source) {
    RawPeer peer(platform::net::testing::dialLoopbackAs(owner, source, port).release());
    peer.connected_ = peer.fd_ >= 0;
    return peer;
  }
  explicit RawPeer(int fd) : fd_(fd) {}
  RawPeer(RawPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool sendBytes(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool sendFrame(std::string_view json) { return sendBytes(makeRemoteFrame(json).view()); }
  bool sendPacket(const RemotePacket& packet) { return sendFrame(encodeRemotePacket(packet)); }
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  // Closes with a reset instead of an orderly end.
  void resetClose() {
    const linger abort{1, 0};
    (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(std::exchange(fd_, -1));
  }

  // Exactly `count` bytes, or nothing at the end of the stream or after `limit`.
  std::optional<std::string> readExactly(std::size_t count, std::chrono::milliseconds limit = 5000ms) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) return std::nullopt;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  std::optional<std::string> readFrame(std::chrono::milliseconds limit = 5000ms) {
    auto length = readExactly(4, limit);
    if (!length) return std::nullopt;
    const auto* b = reinterpret_cast<const std::uint8_t*>(length->data());
    const std::uint32_t n =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    return readExactly(n, limit);
  }
  std::optional<RemotePacket> readPacket(std::chrono::milliseconds limit = 5000ms) {
    auto frame = readFrame(limit);
    if (!frame) return std::nullopt;
    return decodeRemotePacket(*frame);
  }
  // True when the other end closed within `limit` (any bytes before the end are skipped).
  bool closedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }

  // Client side of a handshake with `token`; on success the channel is keyed.
  bool clientHandshake(std::string_view token, std::string_view name = "Raw") {
    return sendBytes(clientHelloFrame(name).view()) && finishClientHandshake(token);
  }
  // The frame of a fresh client hello (new nonce and session id), for a test to send in pieces.
  support::Bytes clientHelloFrame(std::string_view name = "Raw") {
    clientNonce = RemoteCrypto::randomNonce();
    sessionID = support::Uuid::random();
    return makeRemoteFrame(encodeRemotePacket(RemoteClientHello{2, std::string(name), sessionID, clientNonce}));
  }
  // The rest of the handshake once the hello of clientHelloFrame() is sent.
  bool finishClientHandshake(std::string_view token) {
    auto packet = readPacket();
    if (!packet || !std::holds_alternative<RemoteServerHello>(*packet)) return false;
    const auto& hello = std::get<RemoteServerHello>(*packet);
    auto key = RemoteCrypto::deriveSessionKey(token, clientNonce, hello.serverNonce);
    const auto proof = RemoteCrypto::makeProof(
        key, RemoteCrypto::proofTranscript(RemoteCrypto::clientProofRole, sessionID, clientNonce, hello.serverNonce));
    if (!sendPacket(RemoteClientProof{support::Bytes(proof.begin(), proof.end())})) return false;
    channel.installSessionKey(std::move(key));
    return true;
  }

  support::Bytes clientNonce;
  support::Uuid sessionID;
  RemoteSealedChannel channel;

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A blocking loopback listener for scripted hosts.
class RawListener {
 public:
  RawListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)::listen(fd_, 8);
    socklen_t length = sizeof address;
    (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RawListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  std::optional<RawPeer> accept(std::chrono::milliseconds limit = 5000ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return RawPeer(fd);
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

}  // namespace kivo::transport::testing
