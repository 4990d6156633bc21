/*
 * Turns a callback-driven TCP connection into blocking calls. A call puts its promise into a slot
 * for connecting, writing or reading on the serial queue, and its thread waits on the future until
 * a network callback empties that slot and settles the promise. Failures that end the connection
 * pass through finish(), which records the first one, stops the timer and the socket and fails
 * whatever is waiting. connect() has to come first, since it arms the timer and starts the
 * connection.
 */
#include "KivoTransport/ownedhost/owned_read_connection.h"

#include <algorithm>

namespace kivo::transport {

namespace {

using platform::net::ConnectionState;
using platform::net::NetError;
using Error = KivoOwnedHostReadError;

// Runs `body` on `queue` and blocks until it or a later completion settles the promise.
template <class T, class Body>
T runOnQueue(const platform::dispatch::Queue& queue, Body body) {
  // A promise can only be moved, so the shared pointer lets the queued closure be copied. This
  // must not be called from `queue` itself: get() would make a serial queue wait for a block it
  // cannot start.
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  queue.async([promise, body]() mutable { body(std::move(*promise)); });
  return future.get();
}

}  // namespace

std::shared_ptr<OwnedReadConnection> OwnedReadConnection::make(std::string host, std::uint16_t port,
                                                               std::chrono::nanoseconds deadline) {
  // weak_from_this() and shared_from_this() need an object owned by a shared_ptr, which
  // make_shared provides; it also needs a public constructor, so that one takes a Private tag.
  return std::make_shared<OwnedReadConnection>(Private{}, std::move(host), port, deadline);
}

// host_ and port_ are declared before connection_, so dial() reads members that are already set;
// the parameter `host` has been moved from by then.
OwnedReadConnection::OwnedReadConnection(Private, std::string host, std::uint16_t port,
                                         std::chrono::nanoseconds deadline)
    : host_(std::move(host)),
      port_(port),
      deadline_(deadline),
      queue_(platform::dispatch::makeSerialQueue(std::string(queueLabel))),
      connection_(platform::net::TcpConnection::dial(host_, port_)) {}

OwnedReadConnection::~OwnedReadConnection() {
  if (timer_) timer_->cancel();
  if (connection_) connection_->cancel();
}

std::exception_ptr OwnedReadConnection::exceptionOf(const Failure& failure) {
  // Unwraps the variant so that callers catch the concrete error type.
  return std::visit([](const auto& error) { return std::make_exception_ptr(error); }, failure);
}

void OwnedReadConnection::connect() {
  // The timer and the handler belong to this object, so a strong pointer in them would form a
  // cycle and keep it alive.
  std::weak_ptr<OwnedReadConnection> weak = weak_from_this();
  runOnQueue<void>(queue_, [self = shared_from_this(), weak](std::promise<void> caller) mutable {
    if (self->terminal_) return caller.set_exception(exceptionOf(*self->terminal_));
    // The slot is filled before the timer and the connection start, so a failure in the steps
    // below reaches the caller through finish().
    self->connecting_.emplace(std::move(caller));
    auto timer = platform::dispatch::Timer::once(self->queue_, self->deadline_, [weak] {
      if (auto strong = weak.lock()) strong->finish(Error(Error::deadline));
    });
    if (!timer) return self->finish(Error(Error::unavailable));
    self->timer_.emplace(std::move(*timer));
    if (!self->connection_) return self->finish(Error(Error::unavailable));  // a port no dial can reach
    self->connection_->setStateHandler([weak](ConnectionState state, std::optional<NetError> error) {
      auto strong = weak.lock();
      if (!strong) return;
      switch (state) {
        case ConnectionState::ready:
          // Empty once connect() has returned; settling a promise twice would throw.
          if (strong->connecting_) {
            auto waiting = std::move(*strong->connecting_);
            strong->connecting_.reset();
            waiting.set_value();
          }
          break;
        case ConnectionState::failed: strong->finish(error.value_or(NetError{})); break;
        // finish() also cancels the connection; a report of that arriving here changes nothing,
        // because terminal_ is already set.
        case ConnectionState::cancelled: strong->finish(Error(Error::cancelled)); break;
        default:  // setup, preparing, waiting: the deadline decides
          break;
      }
    });
    self->connection_->start(self->queue_);
  });
}

void OwnedReadConnection::writeFrame(std::string_view content) {
  // Thrown on the calling thread before the queue is involved, so terminal_ stays empty and the
  // connection remains usable.
  if (content.size() > largestOutgoingLine) throw Error(Error::invalidMessage);
  support::Bytes line(content.begin(), content.end());
  line.push_back('\n');
  std::weak_ptr<OwnedReadConnection> weak = weak_from_this();
  runOnQueue<void>(queue_,
                   [self = shared_from_this(), weak, line = std::move(line)](std::promise<void> caller) mutable {
                     if (self->terminal_) return caller.set_exception(exceptionOf(*self->terminal_));
                     // Refuses this call alone; the pending write goes on.
                     if (self->writing_) return caller.set_exception(std::make_exception_ptr(Error(Error::busy)));
                     self->writing_.emplace(std::move(caller));
                     self->connection_->send(std::move(line), [weak](std::optional<NetError> error) {
                       auto strong = weak.lock();
                       if (!strong) return;
                       if (error) return strong->finish(*error);
                       if (strong->writing_) {
                         auto waiting = std::move(*strong->writing_);
                         strong->writing_.reset();
                         waiting.set_value();
                       }
                     });
                   });
}

std::string OwnedReadConnection::readFrame(std::size_t maximum) {
  return runOnQueue<std::string>(queue_, [self = shared_from_this(), maximum](std::promise<std::string> caller) {
    if (self->terminal_) return caller.set_exception(exceptionOf(*self->terminal_));
    if (self->reading_) return caller.set_exception(std::make_exception_ptr(Error(Error::busy)));
    self->reading_.emplace(std::move(caller));
    self->line_.emplace(maximum);
    self->requestChunk();
  });
}

void OwnedReadConnection::requestChunk() {
  std::weak_ptr<OwnedReadConnection> weak = weak_from_this();
  connection_->receive(1, line_->nextRequest(),
                       [weak](support::Bytes content, bool atEnd, std::optional<NetError> error) {
                         if (auto strong = weak.lock()) strong->received(std::move(content), atEnd, error);
                       });
}

void OwnedReadConnection::received(support::Bytes content, bool atEnd, const std::optional<NetError>& error) {
  // finish() empties reading_ but leaves line_, so a chunk that arrives afterwards stops here.
  if (!reading_ || !line_) return;
  switch (line_->append(content.view(), atEnd, error.has_value())) {
    case OwnedReadLine::Step::needMore: return requestChunk();
    case OwnedReadLine::Step::tooLong:
    case OwnedReadLine::Step::trailing: return finish(Error(Error::invalidMessage));
    case OwnedReadLine::Step::endOfStream: return finish(Error(Error::unavailable));
    case OwnedReadLine::Step::networkError: return finish(*error);
    case OwnedReadLine::Step::line: break;
  }
  std::string line = line_->take();  // an error reported with the same chunk is ignored
  line_.reset();
  auto waiting = std::move(*reading_);
  reading_.reset();
  waiting.set_value(std::move(line));
}

void OwnedReadConnection::close() {
  std::weak_ptr<OwnedReadConnection> weak = weak_from_this();
  // Holds no strong pointer: if the last owner lets go first, the destructor cancels the
  // connection.
  queue_.async([weak] {
    if (auto strong = weak.lock()) strong->finish(Error(Error::cancelled));
  });
}

void OwnedReadConnection::finish(const Failure& failure) {
  if (terminal_) return;
  terminal_ = failure;
  // Moving from an optional leaves it engaged with an emptied promise, so the resets are needed
  // for checks such as `if (writing_)` to see that nobody waits.
  std::optional<std::promise<void>> connecting = std::move(connecting_);
  std::optional<std::promise<void>> writing = std::move(writing_);
  std::optional<std::promise<std::string>> reading = std::move(reading_);
  connecting_.reset();
  writing_.reset();
  reading_.reset();
  if (timer_) timer_->cancel();  // kept until the connection goes: it may be the caller
  if (connection_) connection_->cancel();
  const std::exception_ptr error = exceptionOf(failure);
  if (connecting) connecting->set_exception(error);
  if (writing) writing->set_exception(error);
  if (reading) reading->set_exception(error);
}

}  // namespace kivo::transport
