// The client side: a connection to a service on which calls are sent (a method name plus
// optional payload) and answered by exactly one reply each. Replies are matched to calls by
// number, so replies to calls that the service answers later may arrive in any order.
// A connection the service refused or closed fails every pending and later call with
// connectionInvalid.
//
//   auto connection = Connection::connect(*endpoint, &launchSpec);
//   Result<Reply> pong = (*connection)->sendSync("ping:", nullptr);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/fs/unique_fd.h"
#include "Platform/xpc/message.h"
#include "Platform/xpc/service_endpoint.h"
#include "Platform/xpc/service_launcher.h"
#include "Platform/xpc/xpc_error.h"

namespace platform::xpc {

class Connection {
 public:
  using ReplyHandler = std::function<void(Result<Reply>)>;

  // Connects to the service, starting it first when nothing listens and `launch` is given.
  static Result<std::unique_ptr<Connection>> connect(const ServiceEndpoint& endpoint,
                                                     const LaunchSpec* launch = nullptr);
  // A connection over an already connected socket.
  static std::unique_ptr<Connection> adopt(fs::UniqueFd socket);

  ~Connection();  // invalidates; pending handlers are called with connectionInvalid
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a call with a payload, or none for nullptr. `handler` runs exactly once, on the
  // connection's reply thread, with the reply or with the failure that ended the call.
  // The payload is written as it is, not copied.
  void send(std::string_view method, const Bytes* payload, ReplyHandler handler);

  // Sends a call and waits for its answer, at most `timeout` (timedOut after that; a reply
  // arriving later is dropped; a year or more waits without bound). When it is the only call
  // pending, the calling thread reads its reply itself. Must not be called from a reply
  // handler.
  Result<Reply> sendSync(std::string_view method, const Bytes* payload,
                         std::chrono::steady_clock::duration timeout = std::chrono::hours(24 * 365));

  bool isValid() const;
  void invalidate();

  struct Core;

 private:
  explicit Connection(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace platform::xpc
