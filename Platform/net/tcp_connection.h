// One TCP connection driven on a dispatch queue, in the shape the transport expects of the
// platform: states reported to a handler, sends of complete messages with a completion, and
// receives of a minimum to a maximum length. Every handler and completion runs on the queue
// given to start(); the public calls may come from any thread.
//
//   auto connection = TcpConnection::dial("127.0.0.1", 4000, TcpOptions{});
//   connection->setStateHandler([](ConnectionState state, std::optional<NetError>) { ... });
//   connection->start(queue);
//   connection->send(frame, [](std::optional<NetError> error) { ... });
//   connection->receive(4, 4, [](support::Bytes content, bool atEnd, std::optional<NetError>) { ... });
//
// Promises:
// - A dialled connection goes setup -> preparing -> ready. A dial that is refused or finds no
//   route goes to `waiting` (reported once with the error) and tries again every second; it
//   never fails on its own, so its owner's timer decides how long to wait.
// - A receive completes with at least `minimum` and at most `maximum` bytes; it is shorter only
//   at the end of the stream, where it carries every byte that came before the end and
//   `atEnd` true. Nothing received is ever dropped.
// - Sends leave in the order of the calls and each is written whole before the next.
// - An I/O failure after `ready` reports `failed` with the error; cancel() reports `cancelled`.
//   Either way, pending sends and receives complete with the error (ECANCELED for a cancel),
//   and so does every later one.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/read_source.h"
#include "Platform/dispatch/timer.h"
#include "Platform/dispatch/write_source.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/net/net_error.h"
#include "Platform/net/tcp_options.h"
#include "Support/base64/base64.h"

namespace platform::net {

enum class ConnectionState { setup, waiting, preparing, ready, failed, cancelled };

std::string_view describe(ConnectionState state);

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  using StateHandler = std::function<void(ConnectionState, std::optional<NetError>)>;
  using SendCompletion = std::function<void(std::optional<NetError>)>;
  using ReceiveCompletion = std::function<void(support::Bytes content, bool atEnd, std::optional<NetError>)>;

  // A connection to `host` (a name or an address) and `port`; nullptr for port 0.
  static std::shared_ptr<TcpConnection> dial(std::string host, Port port, TcpOptions options = {});
  // A connection over a socket a listener accepted; ready as soon as it starts.
  static std::shared_ptr<TcpConnection> adopt(fs::UniqueFd socket, TcpOptions options = {});

  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Set before start().
  void setStateHandler(StateHandler handler);
  // Starts connecting (or, for an accepted socket, reports ready) on `queue`. Once only.
  void start(const dispatch::Queue& queue);
  void send(support::Bytes message, SendCompletion completion);
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion);
  void cancel();

  // Messages handed to send() whose bytes have not all been written to the socket yet.
  std::size_t unsentCount() const noexcept { return unsent_.load(std::memory_order_acquire); }
  // The host dialled, or for an accepted socket the numeric address of its peer (IPv4-mapped
  // IPv6 shown as IPv4), by which a listener can tell its sources apart.
  const std::string& remoteHost() const noexcept { return host_; }
  // For an accepted socket, the source it counts toward (see socket_owner.h): "uid N" when the
  // peer's socket is on this machine, the shared local source when the peer's address is this
  // machine's but its owner cannot be named, else its IPv6 /64 or its IPv4 address; else
  // remoteHost().
  const std::string& source() const noexcept { return source_.empty() ? host_ : source_; }
  // Whether the peer has sent anything yet: a byte already read, or bytes arrived and waiting
  // in the socket unread (FIONREAD), as those of a connection accepted but not yet read from.
  // On the connection's queue (or before start()): elsewhere the socket may close meanwhile.
  bool peerHasSent() const;

  // The state last reported (read on the connection's queue for a consistent view).
  ConnectionState state() const noexcept { return state_.load(std::memory_order_acquire); }
  // The options the socket has in force; empty until the socket exists.
  std::optional<TcpOptions> socketOptions() const;
  // The socket, for diagnostics and tests that set an option on it; -1 when there is none.
  // Reading or writing through it would break the connection's framing.
  int descriptor() const noexcept { return descriptor_.load(); }

  struct Private {};
  TcpConnection(Private, std::string host, Port port, fs::UniqueFd socket, TcpOptions options);

 private:
  struct PendingSend {
    support::Bytes bytes;
    std::size_t offset = 0;
    SendCompletion completion;
  };
  struct PendingReceive {
    std::size_t minimum;
    std::size_t maximum;
    ReceiveCompletion completion;
  };

  void begin();
  void attemptConnect();
  void connectFinished();
  void enterWaiting(NetError error);
  void becomeReady();
  void setState(ConnectionState state, std::optional<NetError> error = std::nullopt);
  void pumpReceives();
  void flushSends();
  void fail(NetError error);
  void teardown(NetError error);
  void cancelNow();
  bool terminal() const;

  const std::string host_;
  std::string source_;  // set once, before the connection is shared
  const Port port_;
  const TcpOptions options_;
  const bool accepted_;
  std::optional<dispatch::Queue> queue_;
  bool started_ = false;
  StateHandler stateHandler_;

  // Everything below is touched on the queue only.
  std::atomic<ConnectionState> state_{ConnectionState::setup};
  std::atomic<int> descriptor_{-1};
  fs::UniqueFd socket_;
  std::optional<NetError> terminalError_;
  std::optional<dispatch::ReadSource> readSource_;
  std::optional<dispatch::WriteSource> writeSource_;
  bool writeArmed_ = false;
  std::optional<dispatch::WriteSource> connectSource_;
  std::optional<dispatch::Timer> retryTimer_;
  bool waitingReported_ = false;
  support::Bytes inbound_;
  std::size_t inboundOffset_ = 0;
  bool endOfStream_ = false;
  std::atomic<bool> received_{false};  // a byte was read
  std::deque<PendingReceive> receives_;
  std::deque<PendingSend> sends_;
  std::atomic<std::size_t> unsent_{0};
};

}  // namespace platform::net
