/*
 * Runs one TCP connection as a state machine on a dispatch queue. A dialled connection goes from
 * begin() through attemptConnect(), with enterWaiting() arming a new attempt after a failed one,
 * while an accepted socket goes straight to becomeReady(). Sends and receives wait in two deques
 * that flushSends() and pumpReceives() work off, each stopping when the socket would block and
 * resumed by a write or read source. fail() and cancelNow() both end in teardown(), which closes
 * the socket and completes what is pending. start() must come before send() and receive(), because
 * they post their work to its queue.
 */
#include "Platform/net/tcp_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "Platform/net/socket_owner.h"

namespace platform::net {

namespace {

// Each read takes what the socket holds, at least what the receive still needs, within this
// bound: growing the buffer by the whole of a large message per read would clear it again and
// again. A connection that has sent nothing (as each of a flood's) costs no buffer.
constexpr std::size_t largestRead = 262'144;
// Counted from the end of a failed attempt, since enterWaiting() arms a one-shot timer; attempts
// therefore do not overlap.
constexpr auto redialInterval = std::chrono::seconds(1);

// The numeric address of the socket's peer, an IPv4-mapped IPv6 address as plain IPv4; empty
// when it cannot be read.
std::string peerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) == nullptr) return {};
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      if (::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text) == nullptr) return {};
    } else if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) == nullptr) {
      return {};
    }
  } else {
    return {};
  }
  return text;
}

}  // namespace

std::string_view describe(ConnectionState state) {
  switch (state) {
    case ConnectionState::setup: return "setup";
    case ConnectionState::waiting: return "waiting";
    case ConnectionState::preparing: return "preparing";
    case ConnectionState::ready: return "ready";
    case ConnectionState::failed: return "failed";
    case ConnectionState::cancelled: return "cancelled";
  }
  return "unknown";
}

// accepted_ is declared before socket_ and so is initialised first, while `socket` still holds its
// descriptor. Swapping the two declarations would make every accepted connection look like a
// dialled one.
TcpConnection::TcpConnection(Private, std::string host, Port port, fs::UniqueFd socket, TcpOptions options)
    : host_(std::move(host)), port_(port), options_(options), accepted_(socket.valid()), socket_(std::move(socket)) {
  descriptor_.store(socket_.get());
}

TcpConnection::~TcpConnection() {
  // Sources hold the connection weakly; they must stop before the descriptor closes.
  readSource_.reset();
  writeSource_.reset();
  connectSource_.reset();
  retryTimer_.reset();
}

std::shared_ptr<TcpConnection> TcpConnection::dial(std::string host, Port port, TcpOptions options) {
  if (!isDialablePort(port)) return nullptr;
  return std::make_shared<TcpConnection>(Private{}, std::move(host), port, fs::UniqueFd(), options);
}

// The peer's address and source are read while `socket` is still owned here, before the move into
// the connection. Port 0 is harmless: an accepted connection does not dial.
std::shared_ptr<TcpConnection> TcpConnection::adopt(fs::UniqueFd socket, TcpOptions options) {
  applyTcpOptions(socket.get(), options);
  std::string peer = peerAddress(socket.get());
  std::string source = connectionSource(peer, peerOrigin(socket.get()));
  auto connection = std::make_shared<TcpConnection>(Private{}, std::move(peer), 0, std::move(socket), options);
  connection->source_ = std::move(source);
  return connection;
}

void TcpConnection::setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }

// received_ outlives the socket, so the answer stays true after a close; without a byte read, a
// closed socket gives false.
bool TcpConnection::peerHasSent() const {
  if (received_.load(std::memory_order_acquire)) return true;
  const int fd = descriptor_.load();
  int queued = 0;
  return fd >= 0 && ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

std::optional<TcpOptions> TcpConnection::socketOptions() const {
  const int fd = descriptor_.load();
  if (fd < 0) return std::nullopt;
  return readTcpOptions(fd);
}

void TcpConnection::start(const dispatch::Queue& queue) {
  if (started_) return;
  started_ = true;
  queue_ = queue;
  queue.async([self = shared_from_this()] { self->begin(); });
}

bool TcpConnection::terminal() const {
  const ConnectionState s = state_.load();
  return s == ConnectionState::failed || s == ConnectionState::cancelled;
}

// The state is stored before the handler runs, so a handler that calls state() sees the value it
// is being told about.
void TcpConnection::setState(ConnectionState state, std::optional<NetError> error) {
  state_.store(state, std::memory_order_release);
  if (stateHandler_) stateHandler_(state, error);
}

void TcpConnection::begin() {
  // A cancel() before start() has no queue to post to and only stores the state; this check keeps
  // such a connection from dialling.
  if (terminal()) return;
  if (accepted_) {
    becomeReady();
    return;
  }
  setState(ConnectionState::preparing);
  attemptConnect();
}

// Makes one attempt, resolving the name afresh and using the first address found. The connect does
// not block: its outcome is known at once, or arrives through connectSource_ and
// connectFinished().
void TcpConnection::attemptConnect() {
  if (terminal()) return;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port_);
  // getaddrinfo() reports its own codes, not errno values, so a failed lookup is reported as
  // EHOSTUNREACH.
  if (::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    enterWaiting(NetError{EHOSTUNREACH});
    return;
  }
  fs::UniqueFd socket(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) {
    const int code = errno;
    ::freeaddrinfo(found);
    enterWaiting(NetError{code});
    return;
  }
  applyTcpOptions(socket.get(), options_);
  const int result = ::connect(socket.get(), found->ai_addr, found->ai_addrlen);
  // Saved before freeaddrinfo(), which may overwrite errno; the checks below depend on it.
  const int code = errno;
  ::freeaddrinfo(found);
  // The socket becomes a member before the source starts, because connectFinished() reads the
  // result from socket_.
  socket_ = std::move(socket);
  descriptor_.store(socket_.get());
  if (result == 0) {
    becomeReady();
    return;
  }
  if (code != EINPROGRESS) {
    enterWaiting(NetError{code});
    return;
  }
  std::weak_ptr<TcpConnection> weak = weak_from_this();
  auto source = dispatch::WriteSource::start(socket_.get(), *queue_, [weak] {
    if (auto self = weak.lock()) self->connectFinished();
    return false;
  });
  if (!source) {
    fail(NetError{source.error().code});
    return;
  }
  connectSource_.emplace(std::move(*source));
}

// Writability only says that the connect has ended. SO_ERROR tells how: 0 for connected, otherwise
// the errno, such as ECONNREFUSED, that goes to enterWaiting().
void TcpConnection::connectFinished() {
  if (terminal() || !socket_) return;
  int code = 0;
  socklen_t length = sizeof code;
  if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
  if (code == 0) {
    becomeReady();
    return;
  }
  enterWaiting(NetError{code});
}

void TcpConnection::enterWaiting(NetError error) {
  // The source stops before its descriptor closes, and -1 is published before the close so that a
  // later descriptor() does not return a number the kernel may already have reused.
  connectSource_.reset();
  descriptor_.store(-1);
  socket_.reset();
  // The flag is not cleared, so a dial refused three times reports `waiting` once, with the first
  // error, and stays in that state during the retries.
  if (!waitingReported_) {
    waitingReported_ = true;
    setState(ConnectionState::waiting, error);
  }
  std::weak_ptr<TcpConnection> weak = weak_from_this();
  auto timer = dispatch::Timer::once(*queue_, redialInterval, [weak] {
    if (auto self = weak.lock()) self->attemptConnect();
  });
  if (timer) retryTimer_.emplace(std::move(*timer));
}

void TcpConnection::becomeReady() {
  connectSource_.reset();
  retryTimer_.reset();
  // The state must change first: flushSends() does nothing, and pumpReceives() reads nothing,
  // unless it is `ready`. The two calls below then start work queued while connecting.
  setState(ConnectionState::ready);
  if (terminal()) return;  // the handler cancelled
  flushSends();
  pumpReceives();
}

void TcpConnection::send(support::Bytes message, SendCompletion completion) {
  // Counted on the caller's thread, so unsentCount() includes a message before the queue has seen
  // it. Each way out takes it off once: no queue, already ended, fully written, or teardown().
  unsent_.fetch_add(1, std::memory_order_acq_rel);
  // Without a queue the completion runs right here, on the caller's thread.
  if (!queue_) {
    unsent_.fetch_sub(1, std::memory_order_acq_rel);
    if (completion) completion(NetError{ENOTCONN});
    return;
  }
  queue_->async(
      [self = shared_from_this(), message = std::move(message), completion = std::move(completion)]() mutable {
        if (self->terminal()) {
          self->unsent_.fetch_sub(1, std::memory_order_acq_rel);
          // terminalError_ is empty only if the connection was cancelled before start(), hence the
          // ECANCELED fallback.
          if (completion) completion(self->terminalError_.value_or(NetError{ECANCELED}));
          return;
        }
        self->sends_.push_back(PendingSend{std::move(message), 0, std::move(completion)});
        self->flushSends();
      });
}

// Writes messages from the front until none is left or the socket is full. An empty message skips
// the inner loop and completes without a write.
void TcpConnection::flushSends() {
  if (state_.load() != ConnectionState::ready) return;
  while (!sends_.empty()) {
    PendingSend& front = sends_.front();
    while (front.offset < front.bytes.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a process-ending
      // SIGPIPE; MSG_DONTWAIT keeps the queue from blocking whatever the mode of an accepted
      // socket.
      const ssize_t n = ::send(socket_.get(), front.bytes.data() + front.offset, front.bytes.size() - front.offset,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      const int code = errno;
      if (n > 0) {
        // A partial write resumes where it stopped: if 4 of 10 bytes went out, the next call sends
        // 6 from offset 4.
        front.offset += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && code == EINTR) continue;
      if (n < 0 && (code == EAGAIN || code == EWOULDBLOCK)) {
        // writeSource_ stays set after its callback has returned false, so this flag, not the
        // optional, tells whether a source is still watching. It also keeps a flush made from the
        // callback from replacing the source it runs in.
        if (!writeArmed_) {
          std::weak_ptr<TcpConnection> weak = weak_from_this();
          auto source = dispatch::WriteSource::start(socket_.get(), *queue_, [weak] {
            auto self = weak.lock();
            if (!self) return false;
            self->flushSends();
            const bool more = !self->sends_.empty() && self->state_.load() == ConnectionState::ready;
            if (!more) self->writeArmed_ = false;
            return more;
          });
          if (!source) {
            fail(NetError{source.error().code});
            return;
          }
          writeArmed_ = true;
          writeSource_.emplace(std::move(*source));
        }
        return;
      }
      // A return of 0 sets no errno, so EPIPE stands for it.
      fail(NetError{n < 0 ? code : EPIPE});
      return;
    }
    // Taken off the deque and out of the count before the completion runs, so the completion finds
    // both up to date.
    PendingSend done = std::move(front);
    sends_.pop_front();
    unsent_.fetch_sub(1, std::memory_order_acq_rel);
    if (done.completion) done.completion(std::nullopt);
    if (terminal()) return;
  }
}

void TcpConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
  // A minimum of 0 would complete at once with no bytes. (0, 0) becomes (1, 1), and (4, 2) becomes
  // (4, 4).
  minimum = std::max<std::size_t>(minimum, 1);
  maximum = std::max(maximum, minimum);
  if (!queue_) {
    if (completion) completion({}, false, NetError{ENOTCONN});
    return;
  }
  queue_->async([self = shared_from_this(), minimum, maximum, completion = std::move(completion)]() mutable {
    if (self->terminal()) {
      if (completion) completion({}, false, self->terminalError_.value_or(NetError{ECANCELED}));
      return;
    }
    self->receives_.push_back(PendingReceive{minimum, maximum, std::move(completion)});
    self->pumpReceives();
  });
}

// Serves receives in order, from buffered bytes first and from the socket only when those fall
// short of the front receive's minimum. Called for a new receive, on becoming ready and by the
// read source.
void TcpConnection::pumpReceives() {
  while (!receives_.empty() && !terminal()) {
    PendingReceive& front = receives_.front();
    const std::size_t available = inbound_.size() - inboundOffset_;
    if (available >= front.minimum || endOfStream_) {
      const std::size_t n = std::min(available, front.maximum);
      support::Bytes content(inbound_.begin() + static_cast<std::ptrdiff_t>(inboundOffset_),
                             inbound_.begin() + static_cast<std::ptrdiff_t>(inboundOffset_ + n));
      inboundOffset_ += n;
      if (inboundOffset_ == inbound_.size()) {
        inbound_.clear();
        inboundOffset_ = 0;
      }
      // True only for the receive that takes the last byte. With 10 bytes left at the end and a
      // maximum of 4, receives get 4, 4 and 2, and the third carries atEnd; later ones get empty
      // content with atEnd.
      const bool atEnd = endOfStream_ && inboundOffset_ == inbound_.size();
      PendingReceive done = std::move(front);
      receives_.pop_front();
      if (done.completion) done.completion(std::move(content), atEnd, std::nullopt);
      continue;
    }
    if (state_.load() != ConnectionState::ready) return;  // resumes once ready
    // Room for what the receive still needs, read in chunks of a bounded size.
    if (inboundOffset_ > 0 && inboundOffset_ * 2 > inbound_.size()) {
      inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(inboundOffset_));
      inboundOffset_ = 0;
    }
    int queued = 0;
    if (::ioctl(socket_.get(), FIONREAD, &queued) != 0) queued = 0;
    // The subtraction cannot wrap, as available is below the minimum here. Needing 4 with 1
    // buffered and nothing queued asks for 3; a million queued bytes are cut to 262,144.
    const std::size_t want =
        std::clamp(std::max(front.minimum - available, static_cast<std::size_t>(std::max(queued, 0))), std::size_t{1},
                   largestRead);
    const std::size_t before = inbound_.size();
    inbound_.resize(before + want);
    const ssize_t n = ::recv(socket_.get(), inbound_.data() + before, want, MSG_DONTWAIT);
    const int code = errno;  // before anything else can change it
    // Trims the buffer to what arrived; on an error, where n is -1, it returns to its former size.
    inbound_.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
      received_.store(true, std::memory_order_release);
      continue;
    }
    // As want is at least 1, zero can only mean the end of the stream. The next pass completes the
    // receive with what is buffered.
    if (n == 0) {
      endOfStream_ = true;
      continue;
    }
    if (code == EINTR) continue;
    if (code == EAGAIN || code == EWOULDBLOCK) {
      if (!readSource_) {
        std::weak_ptr<TcpConnection> weak = weak_from_this();
        auto source = dispatch::ReadSource::start(socket_.get(), *queue_, [weak] {
          if (auto self = weak.lock()) {
            self->pumpReceives();
            // Nobody waits for bytes: stop watching until the next receive.
            if (self->receives_.empty()) self->readSource_.reset();
          }
        });
        if (!source) {
          fail(NetError{source.error().code});
          return;
        }
        readSource_.emplace(std::move(*source));
      }
      return;
    }
    fail(NetError{code});
    return;
  }
}

void TcpConnection::teardown(NetError error) {
  terminalError_ = error;
  readSource_.reset();
  writeSource_.reset();
  writeArmed_ = false;
  connectSource_.reset();
  retryTimer_.reset();
  descriptor_.store(-1);
  socket_.reset();
  // Moved to locals before any completion runs, so a completion that reaches this connection again
  // cannot disturb the loops. A partly written message also completes with the error.
  auto receives = std::move(receives_);
  receives_.clear();
  auto sends = std::move(sends_);
  sends_.clear();
  for (PendingSend& send : sends) {
    unsent_.fetch_sub(1, std::memory_order_acq_rel);
    if (send.completion) send.completion(error);
  }
  for (PendingReceive& receive : receives) {
    if (receive.completion) receive.completion({}, false, error);
  }
}

// The state is reported before pending sends and receives complete, so an owner learns why
// the connection ended before it sees the work end.
void TcpConnection::fail(NetError error) {
  if (terminal()) return;
  terminalError_ = error;
  setState(ConnectionState::failed, error);
  teardown(error);
}

// The handler gets `cancelled` without an error, while pending work completes with ECANCELED. Once
// the connection has ended, by failure or cancel, this does nothing.
void TcpConnection::cancelNow() {
  if (terminal()) return;
  terminalError_ = NetError{ECANCELED};
  setState(ConnectionState::cancelled);
  teardown(NetError{ECANCELED});
}

// After start() this only posts the work, so the state changes later, on the queue. Before start()
// the state changes at once and the handler is not called.
void TcpConnection::cancel() {
  if (!queue_) {
    state_.store(ConnectionState::cancelled, std::memory_order_release);
    return;
  }
  queue_->async([self = shared_from_this()] { self->cancelNow(); });
}

}  // namespace platform::net
