/*
 * Accepts peers on one acceptor thread and gives each its own detached thread, which checks the
 * peer, asks the delegate, takes a slot and serves the calls. They share a Core: the setters
 * change it under its mutex, the acceptor counts connection threads up in it, and those count
 * themselves down as they finish. That count caps how many peers are accepted, helps decide when
 * the service is idle and tells invalidate() when nothing is left running. Configuration belongs
 * before resume(), and invalidate() is final.
 */
#include "Platform/xpc/listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "Platform/fs/advisory_lock.h"
#include "Platform/xpc/call_server.h"
#include "Platform/xpc/socket_activation.h"

namespace platform::xpc {

// Held by shared_ptr from the Listener, the acceptor and the connection threads, so a detached
// thread that has just reported its end can still unlock the mutex after the Listener is gone.
struct Listener::Core {
  Core(fs::UniqueFd socket, codesign::TrustSettings trustSettings)
      : listening(std::move(socket)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), trust(std::move(trustSettings)) {}

  fs::UniqueFd listening;
  // Written by invalidate() and never read back, so it stays readable and stops the acceptor even
  // if the write comes before its poll.
  fs::UniqueFd wake;
  const codesign::TrustSettings trust;

  std::mutex mutex;
  std::condition_variable changed;
  std::optional<codesign::Requirement> requirement;
  std::function<bool(ServiceConnection&)> delegate;
  std::function<void(const PeerDecision&)> observer;
  std::set<std::shared_ptr<detail::ConnectionWriter>> connections;
  Listener::Limits limits;
  std::shared_ptr<ServeBudget> budget = std::make_shared<ServeBudget>();
  std::size_t active = 0;  // connection threads running
  std::chrono::steady_clock::time_point lastActive = std::chrono::steady_clock::now();
  struct IdleEnd {
    std::chrono::milliseconds after;
    ServiceEndpoint endpoint;  // whose start-up lock launchers hold
    std::function<void()> end;
  };
  std::optional<IdleEnd> idleEnd;
  bool resumed = false;
  bool invalidated = false;
  std::thread acceptor;
};

namespace {

using Core = Listener::Core;

// Everything one connection goes through, on its own thread: the peer check before any read,
// the delegate, a serving slot, then its calls in order.
void runConnection(const std::shared_ptr<Core>& core, fs::UniqueFd socket) {
  auto writer = std::make_shared<detail::ConnectionWriter>(socket.release());
  std::optional<codesign::Requirement> requirement;
  std::function<bool(ServiceConnection&)> delegate;
  std::function<void(const PeerDecision&)> observer;
  ServeBounds bounds;
  std::shared_ptr<ServeBudget> budget;
  {
    // Copies the settings so that the check, the delegate and the calls run without the mutex.
    // Testing invalidated and joining connections under one lock leaves no gap: either
    // invalidate() finds this writer and closes it, or this thread sees the flag and serves
    // nothing, in which case the observer is told noRequirement.
    std::lock_guard lock(core->mutex);
    bounds = core->limits.bounds;
    budget = core->budget;
    requirement = core->requirement;
    delegate = core->delegate;
    observer = core->observer;
    if (core->invalidated)
      requirement.reset();  // nothing is served once invalidated
    else
      core->connections.insert(writer);
  }
  if (requirement) {
    PeerDecision decision = checkPeer(writer->fd(), *requirement, core->trust);
    if (decision.accepted) {
      ServiceConnection connection(*decision.accepted);
      if (delegate && delegate(connection) && connection.exportedObject()) {
        if (std::optional<ServeBudget::Ticket> ticket = budget->admit(writer, decision.accepted->pid)) {
          serveCalls(writer, connection.exportedInterface(), *connection.exportedObject(), bounds, &*ticket);
        }
      }
    } else if (observer) {
      observer(decision);
    }
  } else if (observer) {
    observer(refusePeer(writer->fd(), PeerRefusal::noRequirement));
  }
  writer->close();
  std::lock_guard lock(core->mutex);
  core->connections.erase(writer);
  --core->active;
  core->lastActive = std::chrono::steady_clock::now();
  core->changed.notify_all();
}

// How long the acceptor may sleep before the idle end is due; -1 without one.
int idlePollTimeout(const Core& core) {
  if (!core.idleEnd) return -1;
  // A connection's end does not wake the poll, so a full period is slept and then rechecked: with
  // 60 s, a peer leaving after 10 s lets endIfIdle() find 50 s idle, and the next poll waits the
  // last 10 s.
  if (core.active > 0) return static_cast<int>(core.idleEnd->after.count());
  auto due = core.lastActive + core.idleEnd->after - std::chrono::steady_clock::now();
  // Rounded up, since 0.4 ms left would otherwise become a zero timeout and spin. An overdue end
  // is clamped to 0 because poll takes a negative timeout as no limit.
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(due).count();
  return static_cast<int>(std::max<decltype(millis)>(millis, 0));
}

// True when the service ended: it has been idle long enough, no launcher holds the start-up
// lock and no peer waits to be accepted. Runs on the acceptor, the only thread that admits
// peers, so nothing is admitted meanwhile.
bool endIfIdle(const std::shared_ptr<Core>& core) {
  std::function<void()> end;
  {
    std::lock_guard lock(core->mutex);
    if (!core->idleEnd || core->active > 0) return false;
    if (std::chrono::steady_clock::now() - core->lastActive < core->idleEnd->after) return false;
    end = core->idleEnd->end;
  }
  // Taken without waiting, so a launcher holding it only postpones the end; once taken it stays
  // held through end(). idleEnd is read here without the mutex and must not change once the
  // acceptor runs.
  fs::Result<fs::AdvisoryLock> startUp =
      fs::lockFile(core->idleEnd->endpoint.directoryFd(), core->idleEnd->endpoint.lockName(), fs::LockMode::exclusive,
                   fs::LockWait::fail);
  if (!startUp) return false;
  pollfd waiting{core->listening.get(), POLLIN, 0};
  if (::poll(&waiting, 1, 0) != 0) return false;
  end();
  return true;
}

void acceptLoop(const std::shared_ptr<Core>& core) {
  for (;;) {
    {
      std::unique_lock lock(core->mutex);
      core->changed.wait(lock, [&] { return core->invalidated || core->active < core->limits.maximumAccepted; });
      if (core->invalidated) return;
    }
    int timeout = -1;
    {
      std::lock_guard lock(core->mutex);
      timeout = idlePollTimeout(*core);
    }
    pollfd watched[2] = {{core->listening.get(), POLLIN, 0}, {core->wake.get(), POLLIN, 0}};
    int ready = ::poll(watched, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      if (endIfIdle(core)) return;
      continue;
    }
    if ((watched[1].revents & POLLIN) != 0) return;
    int fd = ::accept4(core->listening.get(), nullptr, nullptr, SOCK_CLOEXEC);
    // Without a free descriptor the peer stays in the backlog and poll reports it again at once;
    // the pause keeps the loop from spinning.
    if (fd < 0) {
      // A peer that left before it was accepted, or a shortage of descriptors: go on.
      if (errno == EMFILE || errno == ENFILE) ::usleep(10000);
      continue;
    }
    {
      std::lock_guard lock(core->mutex);
      if (core->invalidated) {
        ::close(fd);
        return;
      }
      // Counted before the thread starts: invalidate() joins the acceptor first, so it cannot see
      // zero while a connection is still about to begin.
      ++core->active;
    }
    std::thread(runConnection, core, fs::UniqueFd(fd)).detach();
  }
}

}  // namespace

Listener::Listener(fs::UniqueFd listeningSocket, codesign::TrustSettings trust)
    : core_(std::make_shared<Core>(std::move(listeningSocket), std::move(trust))) {}

Listener::~Listener() { invalidate(); }

Result<fs::UniqueFd> Listener::listeningSocketForService(const ServiceEndpoint& endpoint) {
  if (std::optional<Result<fs::UniqueFd>> passed = takeActivatedListener()) return std::move(*passed);
  // Held until the new socket is bound, so two services starting this way cannot both find nobody
  // answering and both bind.
  fs::Result<fs::AdvisoryLock> lock =
      fs::lockFile(endpoint.directoryFd(), endpoint.lockName(), fs::LockMode::exclusive, fs::LockWait::block);
  if (!lock) return Failure{XPCError::serviceUnavailable, lock.error().message()};
  if (Result<fs::UniqueFd> live = endpoint.connect())
    return Failure{XPCError::serviceUnavailable, "the service already runs"};
  return endpoint.bindListening();
}

codesign::Status Listener::setConnectionCodeSigningRequirement(std::string_view requirementText) {
  codesign::Result<codesign::Requirement> parsed = codesign::Requirement::parse(requirementText);
  std::lock_guard lock(core_->mutex);
  if (!parsed) {
    core_->requirement.reset();
    return parsed.failure();
  }
  core_->requirement = std::move(parsed.value());
  return {};
}

void Listener::setDelegate(std::function<bool(ServiceConnection&)> shouldAcceptNewConnection) {
  std::lock_guard lock(core_->mutex);
  core_->delegate = std::move(shouldAcceptNewConnection);
}

void Listener::setRefusalObserver(std::function<void(const PeerDecision&)> observer) {
  std::lock_guard lock(core_->mutex);
  core_->observer = std::move(observer);
}

void Listener::setLimits(const Limits& limits) {
  std::lock_guard lock(core_->mutex);
  core_->limits = limits;
  // Connections already running keep the budget they copied, while usage() reports only the new
  // one.
  core_->budget = std::make_shared<ServeBudget>(limits.serving);
}

ServeUsage Listener::usage() const {
  std::shared_ptr<ServeBudget> budget;
  {
    std::lock_guard lock(core_->mutex);
    budget = core_->budget;
  }
  return budget->usage();
}

void Listener::endWhenIdle(std::chrono::milliseconds idle, const ServiceEndpoint& endpoint, std::function<void()> end) {
  std::lock_guard lock(core_->mutex);
  core_->idleEnd = Core::IdleEnd{idle, endpoint, std::move(end)};
  core_->lastActive = std::chrono::steady_clock::now();
}

void Listener::resume() {
  std::lock_guard lock(core_->mutex);
  if (core_->resumed || core_->invalidated) return;
  core_->resumed = true;
  core_->acceptor = std::thread(acceptLoop, core_);
}

void Listener::invalidate() {
  std::thread acceptor;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->invalidated) return;
    core_->invalidated = true;
    // Moved out so that it is joined without the mutex, which the acceptor needs to finish its
    // round.
    acceptor = std::move(core_->acceptor);
    for (const auto& connection : core_->connections) connection->close();
    core_->budget->stop();
    core_->changed.notify_all();
  }
  std::uint64_t one = 1;
  (void)!::write(core_->wake.get(), &one, sizeof one);
  if (acceptor.joinable()) acceptor.join();
  // With the acceptor joined the count can only fall. The delegate and the observer run on counted
  // threads, so calling invalidate() from one of them would wait for itself.
  std::unique_lock lock(core_->mutex);
  core_->changed.wait(lock, [&] { return core_->active == 0; });
}

}  // namespace platform::xpc
