// The service side: a listener on a Unix-domain socket that checks every connecting peer
// against the service's code-signing requirement before it reads a byte from it, lets the
// delegate configure each accepted connection (exported interface and object), and then
// serves the connection's calls one at a time on the connection's own serial queue.
// A peer that fails the check, or that the delegate declines, is closed; the exported
// object never sees it. Without a requirement no connection is accepted.
//
// No peer can starve the others: a served connection that takes longer than 10 s over one
// frame, sits idle for 60 s with no call pending, or leaves one reply unread for 10 s, is
// closed (ServeBounds); no thread that answers calls waits for a peer to read. What served
// connections hold (slots, frames in progress, and the bytes of frames from their first byte
// until their calls' replies are written) is bounded per peer process and in total
// (ServeBudget): new peers are accepted and checked even while every slot is taken, and one
// that passes takes the slot of a holding connection (idle, or with a frame in progress) of the
// peer holding the most, the longest-holding first; it waits for a slot only while every slot
// has a call at work. A connection whose peer's unanswered calls and frames still arriving fill
// its share of bytes reads its next frame's body only once they have made room.
//
//   Listener listener(std::move(socket), trust);
//   listener.setConnectionCodeSigningRequirement(requirementText);
//   listener.setDelegate([bridge](ServiceConnection& connection) {
//       connection.setExportedInterface(serviceInterface);
//       connection.setExportedObject(bridge);
//       return true;
//   });
//   listener.resume();
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "Platform/codesign/requirement.h"
#include "Platform/codesign/trust_settings.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/xpc/call_server.h"
#include "Platform/xpc/exported_object.h"
#include "Platform/xpc/message.h"
#include "Platform/xpc/peer_check.h"
#include "Platform/xpc/serve_budget.h"
#include "Platform/xpc/service_endpoint.h"

namespace platform::xpc {

// One accepted peer, as the delegate sees it before it is served.
class ServiceConnection {
 public:
  explicit ServiceConnection(const PeerIdentity& peer) : peer_(peer) {}

  const PeerIdentity& peer() const { return peer_; }
  void setExportedInterface(InterfaceDescription interface) { interface_ = std::move(interface); }
  void setExportedObject(std::shared_ptr<ExportedObject> object) { object_ = std::move(object); }

  const InterfaceDescription& exportedInterface() const { return interface_; }
  const std::shared_ptr<ExportedObject>& exportedObject() const { return object_; }

 private:
  const PeerIdentity& peer_;
  InterfaceDescription interface_;
  std::shared_ptr<ExportedObject> object_;
};

class Listener {
 public:
  struct Limits {
    // What served connections may hold at once, per peer and in total.
    ServeLimits serving;
    // Peers accepted at once, being checked, served or waiting for a slot; further peers
    // wait in the socket's backlog.
    std::size_t maximumAccepted = 512;
    ServeBounds bounds;
  };

  Listener(fs::UniqueFd listeningSocket, codesign::TrustSettings trust);
  ~Listener();  // invalidates
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The listening socket passed by a launcher or socket activation, else a socket bound to
  // the endpoint under its start-up lock (so a live service's socket is never replaced).
  static Result<fs::UniqueFd> listeningSocketForService(const ServiceEndpoint& endpoint);

  // Parses and sets the requirement every peer must satisfy; set it before resume().
  // A text that does not parse leaves the listener without a requirement (accepting nothing).
  codesign::Status setConnectionCodeSigningRequirement(std::string_view requirementText);

  // Called for every peer that passed the check; returning false, or leaving the exported
  // object unset, closes the connection.
  void setDelegate(std::function<bool(ServiceConnection&)> shouldAcceptNewConnection);

  // Told of every refused peer (for tests and diagnostics); runs on the checking thread.
  void setRefusalObserver(std::function<void(const PeerDecision&)> observer);

  // Replaces the default limits (tests use small ones); set them before resume().
  void setLimits(const Limits& limits);

  // What the served connections hold now (for tests and diagnostics).
  ServeUsage usage() const;

  // Stands for the system ending an idle service it starts on demand: once no peer has
  // been connected for `idle`, `end` runs (by default the process exits with status 0) and
  // the listener accepts nothing more. It runs only under the endpoint's start-up lock and
  // only with no peer waiting in the socket's backlog, so a client that connects afterwards
  // finds nothing listening and starts the service again. Set it before resume().
  static constexpr std::chrono::seconds kDefaultIdleExit{60};
  void endWhenIdle(
      std::chrono::milliseconds idle, const ServiceEndpoint& endpoint, std::function<void()> end = [] { ::_exit(0); });

  // Starts accepting. Calls after the first do nothing.
  void resume();

  // Stops accepting, closes every connection and waits until no call is being served.
  void invalidate();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace platform::xpc
