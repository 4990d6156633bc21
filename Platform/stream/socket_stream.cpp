/*
 * Runs an input and an output stream over one socket descriptor that both ends share. Each end
 * keeps its own mutex, status and last error, so one can fail or close while the other goes on.
 * Reads and writes try the socket once without blocking and turn the result into a count, 0 or -1;
 * an end that is not open is refused before the socket is touched. Closing shuts down one
 * direction and then drops that end's share of the descriptor.
 */
#include "Platform/stream/socket_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace platform::stream {

namespace {

support::DomainError systemError(int code) {
  return support::DomainError("NSPOSIXErrorDomain", code,
                              std::string("The operation couldn\u2019t be completed. ") + std::strerror(code));
}

// EINTR counts too: an interrupted call moved nothing, so the caller may simply try again.
bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

struct Socket {
  explicit Socket(platform::fs::UniqueFd owned) : fd(std::move(owned)) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  }
  platform::fs::UniqueFd fd;
};

class SocketInput final : public InputStream {
 public:
  explicit SocketInput(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}
  ~SocketInput() override { close(); }

  void open() override {
    std::lock_guard lock(mutex_);
    if (status_ == StreamStatus::notOpen) status_ = StreamStatus::open;
  }

  std::ptrdiff_t read(std::uint8_t* buffer, std::size_t maximum) override {
    std::lock_guard lock(mutex_);
    // The end is lasting: later reads keep returning 0, not the -1 of a stream that is not open.
    if (status_ == StreamStatus::atEnd) return 0;
    if (status_ != StreamStatus::open) return -1;
    const ssize_t n = ::recv(socket_->fd.get(), buffer, maximum, MSG_DONTWAIT);
    if (n > 0) return n;
    // A receive of 0 means the peer has finished only if bytes were asked for; with a maximum of 0
    // it says nothing, and the stream stays open.
    if (n == 0 && maximum > 0) {
      status_ = StreamStatus::atEnd;
      return 0;
    }
    if (n == 0 || wouldBlock(errno)) return 0;
    error_ = systemError(errno);
    status_ = StreamStatus::error;
    return -1;
  }

  bool hasBytesAvailable() const override {
    std::lock_guard lock(mutex_);
    if (status_ != StreamStatus::open) return false;
    pollfd p{socket_->fd.get(), POLLIN, 0};
    // A hangup also makes poll return a positive count, so this is true at the end as well, and
    // the read that follows finds it.
    return ::poll(&p, 1, 0) > 0;
  }

  StreamStatus status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  std::optional<support::DomainError> error() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }

  void close() override {
    std::lock_guard lock(mutex_);
    // The destructor calls close again, and by then socket_ is null; this return keeps the
    // shutdown below from using it.
    if (status_ == StreamStatus::closed) return;
    status_ = StreamStatus::closed;
    (void)::shutdown(socket_->fd.get(), SHUT_RD);
    socket_.reset();
  }

  void waitForActivity(std::chrono::nanoseconds limit) override {
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      if (status_ != StreamStatus::open) return;
      // Only the number is taken under the lock; the poll runs without it, so other calls on this
      // end need not wait out the limit.
      fd = socket_->fd.get();
    }
    // Fractions of a millisecond are cut off, so 1.5 ms polls for 1 and 0.9 ms returns at once.
    // Negative limits become 0 below, because poll takes a negative timeout as waiting forever.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    (void)::poll(&p, 1, static_cast<int>(std::max<long long>(milliseconds, 0)));
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Socket> socket_;  // released on close, so the descriptor goes with the last end
  StreamStatus status_ = StreamStatus::notOpen;
  std::optional<support::DomainError> error_;
};

class SocketOutput final : public OutputStream {
 public:
  explicit SocketOutput(std::shared_ptr<Socket> socket) : socket_(std::move(socket)) {}
  ~SocketOutput() override { close(); }

  void open() override {
    std::lock_guard lock(mutex_);
    if (status_ == StreamStatus::notOpen) status_ = StreamStatus::open;
  }

  std::ptrdiff_t write(const std::uint8_t* bytes, std::size_t length) override {
    std::lock_guard lock(mutex_);
    if (status_ != StreamStatus::open) return -1;
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE result instead of a signal that would by
    // default end the process.
    const ssize_t n = ::send(socket_->fd.get(), bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (wouldBlock(errno)) return 0;
    error_ = systemError(errno);
    status_ = StreamStatus::error;
    return -1;
  }

  bool hasSpaceAvailable() const override {
    std::lock_guard lock(mutex_);
    if (status_ != StreamStatus::open) return false;
    pollfd p{socket_->fd.get(), POLLOUT, 0};
    // Poll also reports errors and hangups, so the POLLOUT bit itself is checked.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLOUT) != 0;
  }

  StreamStatus status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  std::optional<support::DomainError> error() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }

  void close() override {
    std::lock_guard lock(mutex_);
    if (status_ == StreamStatus::closed) return;
    status_ = StreamStatus::closed;
    (void)::shutdown(socket_->fd.get(), SHUT_WR);
    // Comes after the shutdown, which needs the descriptor. The shutdown is what lets the peer see
    // its end while the input end still holds the socket.
    socket_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Socket> socket_;
  StreamStatus status_ = StreamStatus::notOpen;
  std::optional<support::DomainError> error_;
};

}  // namespace

SocketStreams makeSocketStreams(platform::fs::UniqueFd socket) {
  auto shared = std::make_shared<Socket>(std::move(socket));
  return {std::make_shared<SocketInput>(shared), std::make_shared<SocketOutput>(shared)};
}

}  // namespace platform::stream
