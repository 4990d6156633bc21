#include "Platform/net/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform::net {

namespace {

constexpr int acceptsPerCall = 16;

}  // namespace

TcpListener::TcpListener(Private, fs::UniqueFd socket, Port port, TcpOptions options)
    : socket_(std::move(socket)), port_(port), options_(options) {}

TcpListener::~TcpListener() { source_.reset(); }

ListenerResult TcpListener::make(Port port, TcpOptions options, const std::string& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    return NetError{EINVAL};
  }
  fs::UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return NetError{errno};
  const int on = 1;
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return NetError{errno};
  if (::listen(socket.get(), SOMAXCONN) != 0) return NetError{errno};
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) return NetError{errno};
  const Port chosen = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                        : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return std::make_shared<TcpListener>(Private{}, std::move(socket), chosen, options);
}

void TcpListener::setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }
void TcpListener::setNewConnectionHandler(ConnectionHandler handler) { connectionHandler_ = std::move(handler); }

void TcpListener::start(const dispatch::Queue& queue) {
  if (queue_) return;
  queue_ = queue;
  queue.async([self = shared_from_this()] {
    if (self->finished_) return;
    std::weak_ptr<TcpListener> weak = self;
    auto source = dispatch::ReadSource::start(self->socket_.get(), *self->queue_, [weak] {
      if (auto listener = weak.lock()) listener->acceptPending();
    });
    if (!source) {
      self->finish(ListenerState::failed, NetError{source.error().code});
      return;
    }
    self->source_.emplace(std::move(*source));
    if (self->stateHandler_) self->stateHandler_(ListenerState::ready, std::nullopt);
  });
}

void TcpListener::acceptPending() {
  // Connections that keep arriving must not hold the queue: after a few, the rest wait for the
  // source's next call, behind what the queue has to do meanwhile (the connections already
  // taken among it).
  for (int taken = 0; taken < acceptsPerCall && !finished_; ++taken) {
    fs::UniqueFd accepted(::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted) {
      const int code = errno;
      if (code == EAGAIN || code == EWOULDBLOCK) return;
      if (code == EINTR || code == ECONNABORTED || code == EPROTO) continue;
      finish(ListenerState::failed, NetError{code});
      return;
    }
    auto connection = TcpConnection::adopt(std::move(accepted), options_);
    if (connectionHandler_) {
      connectionHandler_(std::move(connection));
    } else {
      connection->cancel();
    }
  }
}

void TcpListener::finish(ListenerState state, std::optional<NetError> error) {
  if (finished_) return;
  finished_ = true;
  source_.reset();
  socket_.reset();
  if (stateHandler_) stateHandler_(state, error);
}

void TcpListener::cancel() {
  if (!queue_) {
    finished_ = true;
    socket_.reset();
    return;
  }
  queue_->async([self = shared_from_this()] { self->finish(ListenerState::cancelled, std::nullopt); });
}

}  // namespace platform::net
