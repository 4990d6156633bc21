// A TCP listener driven on a dispatch queue: it binds when made (so a port in use is refused at
// once), reports `ready` once started, and hands each accepted socket to its handler as a
// TcpConnection carrying the listener's options. Port 0 binds a free port, which port() reports.
//
//   auto listener = TcpListener::make(0, TcpOptions{}, "127.0.0.1");
//   (*listener)->setNewConnectionHandler([](std::shared_ptr<TcpConnection> c) { ... });
//   (*listener)->start(queue);
//
// An accept failure other than a connection aborted before it was taken reports `failed` with
// the error and stops the listener; cancel() reports `cancelled`. Handlers run on the queue.
// Connections are taken a few at a time, so however fast they arrive, the queue's other work
// (those already taken among it) has its turns in between.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/read_source.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/net/net_error.h"
#include "Platform/net/tcp_connection.h"
#include "Platform/net/tcp_options.h"
#include "Support/result/basic_result.h"

namespace platform::net {

enum class ListenerState { setup, waiting, ready, failed, cancelled };

class TcpListener;
using ListenerResult = support::BasicResult<std::shared_ptr<TcpListener>, NetError>;

class TcpListener : public std::enable_shared_from_this<TcpListener> {
 public:
  using StateHandler = std::function<void(ListenerState, std::optional<NetError>)>;
  using ConnectionHandler = std::function<void(std::shared_ptr<TcpConnection>)>;

  // Binds `address` (an IPv4 or IPv6 literal; the wildcard "0.0.0.0" by default) and listens.
  static ListenerResult make(Port port, TcpOptions options = {}, const std::string& address = "0.0.0.0");

  ~TcpListener();

  // The bound port (the chosen one for port 0).
  Port port() const noexcept { return port_; }

  // Set before start().
  void setStateHandler(StateHandler handler);
  void setNewConnectionHandler(ConnectionHandler handler);
  void start(const dispatch::Queue& queue);
  void cancel();

  struct Private {};
  TcpListener(Private, fs::UniqueFd socket, Port port, TcpOptions options);

 private:
  void acceptPending();
  void finish(ListenerState state, std::optional<NetError> error);

  fs::UniqueFd socket_;
  const Port port_;
  const TcpOptions options_;
  std::optional<dispatch::Queue> queue_;
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
  std::optional<dispatch::ReadSource> source_;
  bool finished_ = false;
};

}  // namespace platform::net
