// The transport under one owned-host read: one TCP connection to the host's loopback port,
// framed as lines (one JSON document per line, each ended by one 0x0A byte), under one overall
// deadline armed by connect() that every later write and read shares. All state lives on the
// connection's own serial queue; the calls block the calling thread until the queue resumes them.
//
//   auto connection = OwnedReadConnection::make("127.0.0.1", port, std::chrono::seconds(4));
//   connection->connect();
//   std::string hello = connection->readFrame(4096);
//   connection->writeFrame(auth);
//   connection->close();
//
// Failures are thrown: KivoOwnedHostReadError (deadline, cancelled, busy, unavailable,
// invalidMessage) or the platform's platform::net::NetError itself, unchanged. The first failure
// finishes the connection, and every later call fails with that same error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "KivoProtocol/ownedhost/owned_host_read_error.h"
#include "KivoTransport/ownedhost/owned_read_line.h"
#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/timer.h"
#include "Platform/net/net_error.h"
#include "Platform/net/tcp_connection.h"
#include "Support/base64/base64.h"

namespace kivo::transport {

class OwnedReadConnection : public std::enable_shared_from_this<OwnedReadConnection> {
 public:
  static constexpr std::size_t largestOutgoingLine = 98'303;  // content, without the newline
  static constexpr std::string_view queueLabel = "com.velmora.owned-host-read";

  // Nothing starts until connect().
  static std::shared_ptr<OwnedReadConnection> make(std::string host, std::uint16_t port,
                                                   std::chrono::nanoseconds deadline);
  ~OwnedReadConnection();

  // Arms the deadline and waits until the connection is ready. A refused or unanswered connect
  // keeps waiting, so the deadline ends it.
  void connect();
  // Sends `content` and one newline; returns once the platform has taken the bytes.
  // More than 98,303 bytes: invalidMessage for this call only, and nothing is sent.
  void writeFrame(std::string_view content);
  // One whole line without its newline. A line longer than `maximum` (newline included) or bytes
  // after the newline: invalidMessage; the host's end of stream before a newline: unavailable.
  std::string readFrame(std::size_t maximum);
  // From any thread; returns at once. Finishes the connection with `cancelled` unless it has
  // already finished, which fails a waiting call with that error.
  void close();

  struct Private {};
  OwnedReadConnection(Private, std::string host, std::uint16_t port, std::chrono::nanoseconds deadline);

 private:
  using Failure = std::variant<KivoOwnedHostReadError, platform::net::NetError>;

  static std::exception_ptr exceptionOf(const Failure& failure);
  void finish(const Failure& failure);
  void requestChunk();
  void received(support::Bytes content, bool atEnd, const std::optional<platform::net::NetError>& error);

  const std::string host_;
  const std::uint16_t port_;
  const std::chrono::nanoseconds deadline_;
  const platform::dispatch::Queue queue_;

  // Touched only on queue_.
  std::shared_ptr<platform::net::TcpConnection> connection_;
  std::optional<platform::dispatch::Timer> timer_;
  std::optional<std::promise<void>> connecting_;
  std::optional<std::promise<void>> writing_;
  std::optional<std::promise<std::string>> reading_;
  std::optional<OwnedReadLine> line_;  // the line being read
  std::optional<Failure> terminal_;
};

}  // namespace kivo::transport
