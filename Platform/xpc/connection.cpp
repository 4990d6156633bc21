#include "Platform/xpc/connection.h"

#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/xpc/frame_io.h"

namespace platform::xpc {

namespace {

using Clock = std::chrono::steady_clock;

// Timeouts this long or longer wait without a bound.
constexpr Clock::duration kUnbounded = std::chrono::hours(24 * 365);

}  // namespace

// One thread at a time reads the socket: it holds `readerTaken`. A caller of sendSync whose
// call is the only one pending reads its own reply, saving a hand-off to the reply thread;
// otherwise the reply thread reads while calls are pending. Handlers of `send` always run on
// the reply thread: a reply a synchronous caller reads for another call is handed over to it.
struct Connection::Core {
  explicit Core(fs::UniqueFd fd) : socket(std::move(fd)), reader(socket.get()) {}

  fs::UniqueFd socket;
  std::mutex writeMutex;  // one frame at a time on the wire

  std::mutex mutex;
  std::condition_variable changed;  // the reply thread's wake-up
  std::map<std::uint64_t, ReplyHandler> pending;
  std::deque<std::pair<ReplyHandler, Frame>> handedOver;
  std::uint64_t nextCallID = 1;
  bool valid = true;
  bool readerTaken = false;
  FrameReader reader;  // used only by the thread holding readerTaken
  std::thread replyThread;

  // Registers a call; 0 when the connection is invalid. With `readOwnReply`, also takes the
  // reader when this call is the only one pending and nobody reads; `reading` says whether.
  std::uint64_t add(ReplyHandler& handler, bool readOwnReply, bool& reading) {
    reading = false;
    std::uint64_t callID = 0;
    {
      std::lock_guard lock(mutex);
      if (!valid) return 0;
      callID = nextCallID++;
      pending.emplace(callID, std::move(handler));
      if (readOwnReply && !readerTaken && pending.size() == 1) reading = readerTaken = true;
    }
    if (!reading) changed.notify_all();
    return callID;
  }

  // Takes the handler of `callID`, if the call is still pending.
  ReplyHandler take(std::uint64_t callID) {
    std::lock_guard lock(mutex);
    auto found = pending.find(callID);
    if (found == pending.end()) return nullptr;
    ReplyHandler handler = std::move(found->second);
    pending.erase(found);
    return handler;
  }

  // Writes one call: argumentsInvalid for a method name that cannot be carried,
  // connectionInvalid when the connection broke.
  Status writeCall(std::uint64_t callID, std::string_view method, const Bytes* payload) {
    std::string header;
    try {
      header = encodeCallHeader(callID, method, payload != nullptr);
    } catch (const std::exception&) {
      return Failure{XPCError::argumentsInvalid, "method name"};
    }
    std::span<const std::uint8_t> body;
    if (payload) body = std::span<const std::uint8_t>(payload->data(), payload->size());
    std::lock_guard lock(writeMutex);
    return writeFrame(socket.get(), framePrefix(header, body.size()), body);
  }

  // Gives the reply of another caller's call to the reply thread, where its handler runs.
  void handOver(ReplyHandler handler, Frame frame) {
    {
      std::lock_guard lock(mutex);
      handedOver.emplace_back(std::move(handler), std::move(frame));
    }
    changed.notify_all();
  }

  void releaseReader() {
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      readerTaken = false;
      wake = !pending.empty() || !valid;
    }
    if (wake) changed.notify_all();
  }

  // A synchronous caller read its own reply: its call leaves the pending ones in the same step
  // as the reader is given up, so the reply thread is woken only when other calls still wait
  // (woken while the finished call still counted, it would take the reader and the next call's
  // reply would reach its caller through the reply thread). False when the call was already
  // answered by the connection failing.
  bool finishOwnRead(std::uint64_t callID) {
    bool wake = false;
    bool found = false;
    {
      std::lock_guard lock(mutex);
      readerTaken = false;
      found = pending.erase(callID) > 0;
      wake = !pending.empty() || !valid;
    }
    if (wake) changed.notify_all();
    return found;
  }

  // Marks the connection invalid and answers every pending call.
  void fail() {
    std::map<std::uint64_t, ReplyHandler> orphans;
    {
      std::lock_guard lock(mutex);
      if (valid) ::shutdown(socket.get(), SHUT_RDWR);
      valid = false;
      orphans.swap(pending);
    }
    changed.notify_all();
    for (auto& entry : orphans) entry.second(Result<Reply>(XPCError::connectionInvalid));
  }

  static void answer(const ReplyHandler& handler, Frame& frame) {
    if (frame.type == Frame::Type::failure) {
      handler(Result<Reply>(frame.failure));
    } else {
      handler(Result<Reply>(std::move(frame.reply)));
    }
  }

  // The reply thread: runs handed-over replies and reads while calls are pending and nobody
  // else reads.
  void serveReplies() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !handedOver.empty() || !valid || (!readerTaken && !pending.empty()); });
      if (!handedOver.empty()) {
        auto [handler, frame] = std::move(handedOver.front());
        handedOver.pop_front();
        lock.unlock();
        answer(handler, frame);
        lock.lock();
        continue;
      }
      if (!valid) return;
      readerTaken = true;
      lock.unlock();
      Result<Frame> frame = receiveFrame(reader);
      if (!frame || frame->type == Frame::Type::call) {
        fail();
        lock.lock();
        readerTaken = false;
        continue;
      }
      if (ReplyHandler handler = take(frame->callID)) answer(handler, *frame);  // else the caller stopped waiting
      lock.lock();
      readerTaken = false;
    }
  }
};

Connection::Connection(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Result<std::unique_ptr<Connection>> Connection::connect(const ServiceEndpoint& endpoint, const LaunchSpec* launch) {
  Result<fs::UniqueFd> socket = connectOrLaunch(endpoint, launch);
  if (!socket) return socket.failure();
  return adopt(std::move(socket.value()));
}

std::unique_ptr<Connection> Connection::adopt(fs::UniqueFd socket) {
  auto core = std::make_shared<Core>(std::move(socket));
  core->replyThread = std::thread([core] { core->serveReplies(); });
  return std::unique_ptr<Connection>(new Connection(core));
}

Connection::~Connection() {
  invalidate();
  if (core_->replyThread.get_id() == std::this_thread::get_id()) {
    core_->replyThread.detach();  // destroyed from one of its own handlers
  } else if (core_->replyThread.joinable()) {
    core_->replyThread.join();
  }
}

void Connection::send(std::string_view method, const Bytes* payload, ReplyHandler handler) {
  if (payload && payload->size() > kMaximumBodyBytes) return handler(Result<Reply>(XPCError::messageTooLarge));
  bool reading = false;
  std::uint64_t callID = core_->add(handler, false, reading);
  if (callID == 0) return handler(Result<Reply>(XPCError::connectionInvalid));
  Status written = core_->writeCall(callID, method, payload);
  if (written) return;
  if (written.failure().error != XPCError::argumentsInvalid) return core_->fail();
  if (ReplyHandler taken = core_->take(callID)) taken(Result<Reply>(written.failure()));
}

Result<Reply> Connection::sendSync(std::string_view method, const Bytes* payload, Clock::duration timeout) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<Reply>> result;
  };
  if (payload && payload->size() > kMaximumBodyBytes) return XPCError::messageTooLarge;
  auto waiter = std::make_shared<Waiter>();
  ReplyHandler handler = [waiter](Result<Reply> result) {
    {
      std::lock_guard lock(waiter->mutex);
      waiter->result.emplace(std::move(result));
    }
    waiter->done.notify_all();
  };
  bool reading = false;
  const std::uint64_t callID = core_->add(handler, true, reading);
  if (callID == 0) return XPCError::connectionInvalid;
  FrameDeadline until;
  if (timeout < kUnbounded) until = Clock::now() + timeout;

  Status written = core_->writeCall(callID, method, payload);
  if (!written) {
    if (reading) core_->releaseReader();
    if (written.failure().error != XPCError::argumentsInvalid) {
      core_->fail();
    } else if (core_->take(callID)) {
      return written.failure();
    }
  } else if (reading) {
    for (;;) {
      Result<Frame> frame = receiveFrame(core_->reader, std::nullopt, until);
      if (!frame && frame.error() == XPCError::timedOut) {
        core_->releaseReader();  // a frame begun stays with the reader for whoever reads next
        break;
      }
      if (!frame || frame->type == Frame::Type::call) {
        core_->releaseReader();
        core_->fail();
        break;
      }
      if (frame->callID == callID) {
        if (!core_->finishOwnRead(callID)) break;  // answered meanwhile by the connection failing
        if (frame->type == Frame::Type::failure) return Result<Reply>(frame->failure);
        return Result<Reply>(std::move(frame->reply));
      }
      if (ReplyHandler other = core_->take(frame->callID)) core_->handOver(std::move(other), std::move(*frame));
    }
  }

  std::unique_lock lock(waiter->mutex);
  if (until) {
    if (waiter->done.wait_until(lock, *until, [&] { return waiter->result.has_value(); }))
      return std::move(*waiter->result);
    lock.unlock();
    if (core_->take(callID)) return XPCError::timedOut;  // a reply arriving later is dropped
    lock.lock();
  }
  waiter->done.wait(lock, [&] { return waiter->result.has_value(); });
  return std::move(*waiter->result);
}

bool Connection::isValid() const {
  std::lock_guard lock(core_->mutex);
  return core_->valid;
}

void Connection::invalidate() { core_->fail(); }

}  // namespace platform::xpc
