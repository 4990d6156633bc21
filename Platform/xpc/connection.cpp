#include "Platform/xpc/connection.h"

#include "Platform/xpc/frame_io.h"

#include <sys/socket.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform::xpc {

struct Connection::Core {
    explicit Core(fs::UniqueFd fd) : socket(std::move(fd)) {}

    fs::UniqueFd socket;
    std::mutex writeMutex;  // one frame at a time on the wire

    std::mutex mutex;
    std::map<std::uint64_t, ReplyHandler> pending;
    std::uint64_t nextCallID = 1;
    bool valid = true;
    std::thread reader;

    // Takes the handler of `callID`, if the call is still pending.
    ReplyHandler take(std::uint64_t callID) {
        std::lock_guard lock(mutex);
        auto found = pending.find(callID);
        if (found == pending.end()) return nullptr;
        ReplyHandler handler = std::move(found->second);
        pending.erase(found);
        return handler;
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
        for (auto& entry : orphans) entry.second(Result<Reply>(XPCError::connectionInvalid));
    }

    void readReplies() {
        for (;;) {
            Result<Frame> frame = receiveFrame(socket.get());
            if (!frame || frame->type == Frame::Type::call) break;
            ReplyHandler handler = take(frame->callID);
            if (!handler) continue;  // the caller stopped waiting
            if (frame->type == Frame::Type::failure) {
                handler(Result<Reply>(frame->failure));
            } else {
                handler(Result<Reply>(std::move(frame->reply)));
            }
        }
        fail();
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
    core->reader = std::thread([core] { core->readReplies(); });
    return std::unique_ptr<Connection>(new Connection(core));
}

Connection::~Connection() {
    invalidate();
    if (core_->reader.get_id() == std::this_thread::get_id()) {
        core_->reader.detach();  // destroyed from one of its own handlers
    } else if (core_->reader.joinable()) {
        core_->reader.join();
    }
}

void Connection::send(std::string_view method, const Bytes* payload, ReplyHandler handler) {
    if (payload && payload->size() > kMaximumBodyBytes) return handler(Result<Reply>(XPCError::messageTooLarge));
    std::uint64_t callID = 0;
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->valid) {
            callID = 0;
        } else {
            callID = core_->nextCallID++;
            core_->pending.emplace(callID, std::move(handler));
        }
    }
    if (callID == 0) return handler(Result<Reply>(XPCError::connectionInvalid));
    std::string header;
    try {
        header = encodeCallHeader(callID, method, payload != nullptr);
    } catch (const std::exception&) {
        if (ReplyHandler taken = core_->take(callID)) taken(Result<Reply>(Failure{XPCError::argumentsInvalid, "method name"}));
        return;
    }
    std::span<const std::uint8_t> body;
    if (payload) body = std::span<const std::uint8_t>(payload->data(), payload->size());
    Status written;
    {
        std::lock_guard lock(core_->writeMutex);
        written = writeFrame(core_->socket.get(), framePrefix(header, body.size()), body);
    }
    if (!written) core_->fail();
}

Result<Reply> Connection::sendSync(std::string_view method, const Bytes* payload,
                                   std::chrono::steady_clock::duration timeout) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<Reply>> result;
    };
    auto waiter = std::make_shared<Waiter>();
    send(method, payload, [waiter](Result<Reply> result) {
        std::lock_guard lock(waiter->mutex);
        waiter->result.emplace(std::move(result));
        waiter->done.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    if (!waiter->done.wait_for(lock, timeout, [&] { return waiter->result.has_value(); })) return XPCError::timedOut;
    return std::move(*waiter->result);
}

bool Connection::isValid() const {
    std::lock_guard lock(core_->mutex);
    return core_->valid;
}

void Connection::invalidate() { core_->fail(); }

}  // namespace platform::xpc
