/*
 * Runs serveCalls over real socket pairs, with a Connection or raw bytes on the client end, and
 * checks answers, threads, limits and the ways a connection ends. The fixture's serve() starts one
 * server thread for each connection, and its TearDown closes the writers before joining those
 * threads. Several exported objects keep replies back so that a test decides when a call finishes:
 * HandOffService until release(), HoldingService one reply at a time, HoldingObject all together.
 * The last tests of the first part check frame encoding without a socket.
 */
#include "Platform/xpc/call_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "Platform/xpc/connection.h"
#include "Platform/xpc/frame_io.h"
#include "Platform/xpc/serve_budget.h"
#include "Platform/xpc/testing/sample_interface.h"

namespace platform::xpc {
namespace {

using namespace testing;

// Answers the hand-off method later from another thread (as a service hands long calls off), the
// others at once, and never answers the never-answer method.
class HandOffService : public ExportedObject, public std::enable_shared_from_this<HandOffService> {
 public:
  // Runs on the connection's serving thread, so the next frame is read only after this returns; a
  // call that has to wait is moved to a thread of its own.
  void handleCall(IncomingCall call, ReplySender reply) override {
    if (call.method == kPing) {
      pings++;
      return reply.send(Reply::boolean(true));
    }
    if (call.method == kProbe)
      return reply.send(Reply::optionalData(Bytes::fromString("{\"path\":\"/usr/bin/codex\"}")));
    // The payload can be dereferenced because serveCalls has already refused a call whose payload
    // does not match its method.
    if (call.method == kHandOff) return later(std::move(*call.payload), std::move(reply));
    if (call.method == kAnswerTwice) {
      reply.send(Reply::dataOrMessage(std::move(call.payload), std::nullopt));
      // Must have no effect: the client is expected to see the data of the first answer and no
      // message.
      reply.send(Reply::dataOrMessage(std::nullopt, "a second answer is ignored"));
      return;
    }
    if (call.method == kEcho) return reply.send(Reply::dataOrMessage(std::move(call.payload), std::nullopt));
    // kNeverAnswer: the sender is dropped unanswered.
  }

  // The gate stays open afterwards: hand-off calls that arrive later are answered without waiting.
  // All waiting threads are woken, since several calls may be held at once.
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    released_.notify_all();
  }

  // Atomic because one service can be shared by several connections, each calling it from its own
  // serving thread.
  std::atomic<int> pings{0};

 private:
  void later(Bytes payload, ReplySender reply) {
    // The thread is detached and may outlast the fixture, so it holds a shared pointer to the
    // service whose mutex it uses.
    std::thread([self = shared_from_this(), payload = std::move(payload), reply = std::move(reply)]() mutable {
      std::unique_lock lock(self->mutex_);
      self->released_.wait(lock, [&] { return !self->held_; });
      // Released before sending, so that writing one reply does not hold up the other waiting
      // calls.
      lock.unlock();
      // The answer is the payload's length in decimal, so "abc" is answered with "3" and a test
      // can tell which call a reply belongs to.
      reply.send(Reply::dataOrMessage(Bytes::fromString(std::to_string(payload.size())), std::nullopt));
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = true;
};

class CallServerTest : public ::testing::Test {
 protected:
  // A served connection over a socket pair; returns the client side.
  std::unique_ptr<Connection> serve(std::shared_ptr<ExportedObject> object, ServeBounds bounds = {}) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    auto writer = std::make_shared<detail::ConnectionWriter>(ends[0]);
    writers.push_back(writer);
    // The thread copies both shared pointers, so the writer and the object live at least as long
    // as the serving does.
    servers.emplace_back([writer, object, bounds] { serveCalls(writer, sampleInterface(), *object, bounds); });
    return Connection::adopt(fs::UniqueFd(ends[1]));
  }

  // Closing comes first because serveCalls returns once its connection is closed; a join before
  // that could wait for the peer or for the idle bound.
  void TearDown() override {
    for (auto& writer : writers) writer->close();
    for (auto& server : servers) server.join();
  }

  std::shared_ptr<HandOffService> service = std::make_shared<HandOffService>();
  std::vector<std::shared_ptr<detail::ConnectionWriter>> writers;
  std::vector<std::thread> servers;
};

TEST_F(CallServerTest, EachMethodAnswersInItsReplyShape) {
  std::unique_ptr<Connection> connection = serve(service);
  // Opens the gate in advance, as the synchronous hand-off call below would otherwise wait for a
  // release that never comes.
  service->release();
  Result<Reply> pong = connection->sendSync(kPing, nullptr);
  ASSERT_TRUE(pong.ok());
  EXPECT_TRUE(pong->value);

  Result<Reply> probe = connection->sendSync(kProbe, nullptr);
  ASSERT_TRUE(probe.ok());
  ASSERT_TRUE(probe->data.has_value());
  EXPECT_EQ(probe->data->view(), "{\"path\":\"/usr/bin/codex\"}");

  const Bytes small = Bytes::fromString("{\"a\":1}");
  Result<Reply> twice = connection->sendSync(kAnswerTwice, &small);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(twice->data->view(), "{\"a\":1}");
  EXPECT_FALSE(twice->message);

  // An empty payload is still a payload.
  const Bytes empty;
  // serveCalls asks whether there is a body and not how long it is, so zero bytes reach the object
  // and come back as the length "0".
  Result<Reply> emptyAnswer = connection->sendSync(kHandOff, &empty);
  ASSERT_TRUE(emptyAnswer.ok());
  EXPECT_EQ(emptyAnswer->data->view(), "0");

  // A call its object never answers is answered for it, and the connection goes on.
  const Bytes braces = Bytes::fromString("{}");
  Result<Reply> dropped = connection->sendSync(kNeverAnswer, &braces);
  ASSERT_FALSE(dropped.ok());
  // handleCall returned without passing the sender on, and a sender destroyed unanswered reports
  // this failure to the client.
  EXPECT_EQ(dropped.error(), XPCError::replyDropped);
  EXPECT_TRUE(connection->sendSync(kPing, nullptr).ok());
}

TEST_F(CallServerTest, PingAnswersWhileHandedOffCallsAreOpenAndTheyFinishInAnyOrder) {
  std::unique_ptr<Connection> connection = serve(service);
  std::promise<std::string> first, second;
  Bytes small = Bytes::fromString("abc");
  Bytes large(1 << 20, 'x');
  connection->send(kHandOff, &small,
                   [&](Result<Reply> reply) { first.set_value(reply ? std::string(reply->data->view()) : "failed"); });
  connection->send(kHandOff, &large,
                   [&](Result<Reply> reply) { second.set_value(reply ? std::string(reply->data->view()) : "failed"); });
  // The ping is sent last on the same connection, so its answer shows that the two open calls
  // before it do not block the serving thread.
  Result<Reply> pong = connection->sendSync(kPing, nullptr);
  ASSERT_TRUE(pong.ok());
  EXPECT_TRUE(pong->value);
  service->release();
  // Each call has its own promise, so the check holds whichever of the two released threads
  // answers first.
  EXPECT_EQ(first.get_future().get(), "3");
  EXPECT_EQ(second.get_future().get(), std::to_string(1 << 20));
}

TEST_F(CallServerTest, RepliesReadByAWaitingCallerForOtherCallsStillRunOnTheReplyThread) {
  std::unique_ptr<Connection> connection = serve(service);
  // The only call pending: its caller reads the socket itself, and so also reads the ping's
  // reply below, which it must hand over.
  const Bytes payload = Bytes::fromString("abcd");
  auto held = std::async(std::launch::async, [&] {
    Result<Reply> reply = connection->sendSync(kHandOff, &payload);
    return std::make_pair(reply ? std::string(reply->data->view()) : "failed", std::this_thread::get_id());
  });
  std::promise<std::thread::id> pinged;
  connection->send(kPing, nullptr, [&](Result<Reply> reply) {
    EXPECT_TRUE(reply.ok());
    pinged.set_value(std::this_thread::get_id());
  });
  // Waiting here before the release means that the ping's reply is delivered while the hand-off
  // call is still unanswered.
  const std::thread::id handlerThread = pinged.get_future().get();
  EXPECT_NE(handlerThread, std::this_thread::get_id());
  service->release();
  auto [answer, callerThread] = held.get();
  EXPECT_EQ(answer, "4");
  // The handler ran neither on the test's thread nor on the one blocked in sendSync, which leaves
  // the connection's reply thread.
  EXPECT_NE(handlerThread, callerThread);
  EXPECT_TRUE(connection->sendSync(kPing, nullptr).ok());
}

// Keeps every call's reply until told to answer the oldest.
class HoldingService : public ExportedObject {
 public:
  void handleCall(IncomingCall, ReplySender reply) override {
    std::lock_guard lock(mutex_);
    // Storing the sender also keeps the call's frame counted in the budget, because the sender
    // carries the frame's hold until the reply is written.
    waiting_.push_back(std::move(reply));
    ++arrived_;
    changed_.notify_all();
  }
  // Whether `count` calls have arrived in all, waiting (boundedly) for them.
  bool arrived(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Compares with a total that never goes down, so calls already answered still count. The time
    // limit turns a stuck server into a failed test.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= count; });
  }
  std::size_t arrivedCount() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  // At least one call must be waiting, as the front of an empty deque may not be read; the test
  // first waits for more arrivals than it has answered.
  void answerOldest() {
    std::optional<ReplySender> reply;
    {
      std::lock_guard lock(mutex_);
      reply.emplace(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    // Sent after the lock is released: the reply frees room for the next frame, and the serving
    // thread needs the same lock to store that call.
    reply->send(Reply::dataOrMessage(Bytes::fromString("done"), std::nullopt));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReplySender> waiting_;
  std::size_t arrived_ = 0;
};

TEST(CallServerBudget, PipelinedCallsAreReadOnlyAsTheRepliesOfEarlierOnesFreeRoom) {
  constexpr std::size_t kPayload = 1 << 20;
  constexpr int kCalls = 5;
  ServeLimits limits;
  // That is 2,621,440 bytes. Two payloads of 1,048,576 bytes fit with their headers, and a third
  // would bring the total above 3,145,728.
  limits.bytesBufferedPerPeer = 2 * kPayload + kPayload / 2;  // room for two such calls, not three
  ServeBudget budget(limits);
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  auto writer = std::make_shared<detail::ConnectionWriter>(ends[0]);
  std::optional<ServeBudget::Ticket> ticket = budget.admit(writer, 1);
  ASSERT_TRUE(ticket);
  HoldingService holding;
  std::thread server([&] { serveCalls(writer, sampleInterface(), holding, {}, &*ticket); });
  std::unique_ptr<Connection> client = Connection::adopt(fs::UniqueFd(ends[1]));

  const Bytes payload(kPayload, 'p');
  std::mutex mutex;
  std::condition_variable changed;
  int answered = 0;
  // Sent from their own thread: the writes block while the service reads nothing.
  std::thread sender([&] {
    for (int i = 0; i < kCalls; ++i) {
      client->send(kHandOff, &payload, [&](Result<Reply> reply) {
        EXPECT_TRUE(reply.ok());
        std::lock_guard lock(mutex);
        ++answered;
        changed.notify_all();
      });
    }
  });
  for (std::size_t answering = 0; answering < kCalls; ++answering) {
    // Two calls fit at first and each answer lets one more in: for 0, 1, 2, 3 and 4 answers this
    // gives 2, 3, 4, 5 and 5, capped at the number of calls.
    const std::size_t readable = std::min<std::size_t>(answering + 2, kCalls);
    ASSERT_TRUE(holding.arrived(readable));
    // Once all five calls have arrived, no frame is left to wait for room, so the last two rounds
    // skip this check.
    if (readable < kCalls) {
      // The next frame waits for room, and nothing is read past it.
      for (int round = 0; round < 2000 && budget.usage().waitingForRoom == 0; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_EQ(budget.usage().waitingForRoom, 1u);
      // The count is taken while the next frame is known to be waiting, so an equal number shows
      // that it has not reached the object.
      EXPECT_EQ(holding.arrivedCount(), readable);
    }
    EXPECT_LE(budget.usage().bytesBuffered, limits.bytesBufferedPerPeer);
    holding.answerOldest();
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return answered == kCalls; }));
  }
  // The peak also covers moments between the samples taken in the loop.
  EXPECT_LE(budget.usage().peakBytesBuffered, limits.bytesBufferedPerPeer);
  EXPECT_EQ(budget.usage().bytesHeldByCalls, 0u) << "every reply let go of its call's bytes";
  EXPECT_EQ(budget.usage().closedToMakeRoom, 0u) << "a pipelining client is slowed, never closed";
  // The sender thread uses the client, so it has to end before the client is destroyed; the server
  // is joined last, once its connection is closed.
  sender.join();
  client.reset();
  writer->close();
  server.join();
}

// How often the thread `tid` of this process has gone to sleep, read once it sleeps.
long sleepsOf(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  for (;;) {
    // Both values are reset for every read, so the state and the counter returned come from the
    // same pass over the file.
    std::string state;
    long sleeps = -1;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0) state = line;
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps = std::stol(line.substr(line.find(':') + 1));
    }
    // A running thread has yet to count its next sleep, so the number is taken only while the
    // thread is asleep.
    if (state.find("(sleeping)") != std::string::npos && sleeps >= 0) return sleeps;
    std::this_thread::yield();
  }
}

TEST_F(CallServerTest, SynchronousCallsAnsweredOnTheCallingThreadNeverWakeTheReplyThread) {
  std::unique_ptr<Connection> connection = serve(service);
  std::promise<pid_t> replyThread;
  connection->send(kPing, nullptr, [&](Result<Reply> reply) {
    EXPECT_TRUE(reply.ok());
    // The kernel's thread id is needed because it names the directory under /proc; a
    // std::thread::id does not.
    replyThread.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
  });
  const pid_t tid = replyThread.get_future().get();
  const long before = sleepsOf(tid);
  // Each call is the only one pending, so its caller reads the reply and nothing is left for the
  // reply thread: it is not woken, and never takes the socket from the next call's caller.
  for (int call = 0; call < 50; ++call) ASSERT_TRUE(connection->sendSync(kPing, nullptr).ok());
  // Had the reply thread been woken even once, going back to sleep would have raised the counter,
  // so equal numbers mean that it slept throughout.
  EXPECT_EQ(sleepsOf(tid), before);
}

TEST_F(CallServerTest, ACallPastItsTimeoutLeavesTheConnectionWorkingAndItsLateReplyDropped) {
  std::unique_ptr<Connection> connection = serve(service);
  const Bytes payload = Bytes::fromString("abc");
  // The service still holds the call back, so no reply can arrive within the 50 milliseconds.
  Result<Reply> late = connection->sendSync(kHandOff, &payload, std::chrono::milliseconds(50));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), XPCError::timedOut);
  service->release();  // the late reply arrives now and is dropped
  for (int i = 0; i < 3; ++i) {
    Result<Reply> echo = connection->sendSync(kEcho, &payload);
    ASSERT_TRUE(echo.ok());
    // If the late reply were matched to a newer call, its text "3" would appear here in place of
    // "abc".
    EXPECT_EQ(echo->data->view(), "abc");
  }
}

TEST_F(CallServerTest, ManyConnectionsReachOneExportedObject) {
  service->release();
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  std::vector<std::unique_ptr<Connection>> connections;
  // All connections are set up on the test's own thread before any client starts, because serve()
  // appends to the fixture's vectors without a lock.
  for (int i = 0; i < 8; ++i) connections.push_back(serve(service));
  for (auto& connection : connections) {
    clients.emplace_back([&answered, c = connection.get()] {
      for (int call = 0; call < 20; ++call) answered += c->sendSync(kPing, nullptr).ok() ? 1 : 0;
    });
  }
  for (auto& client : clients) client.join();
  // Eight connections with 20 pings each give 160, counted once by the clients and once by the
  // shared service.
  EXPECT_EQ(answered.load(), 160);
  EXPECT_EQ(service->pings.load(), 160);
}

TEST_F(CallServerTest, InterfaceMismatchesAreAnsweredAsFailures) {
  std::unique_ptr<Connection> connection = serve(service);
  Bytes payload = Bytes::fromString("{}");
  // serveCalls answers these three itself, without calling the object: a method the interface
  // lacks, a payload for a method that takes none, and no payload for one that needs it.
  EXPECT_EQ(connection->sendSync("launchMissiles:", &payload).error(), XPCError::methodUnknown);
  EXPECT_EQ(connection->sendSync(kPing, &payload).error(), XPCError::argumentsInvalid);
  EXPECT_EQ(connection->sendSync(kEcho, nullptr).error(), XPCError::argumentsInvalid);
  EXPECT_TRUE(connection->sendSync(kPing, nullptr).ok());
}

// The transport carries payloads past the service's own limit, so that the service can refuse
// them itself; only frames above the transport's cap end the connection.
TEST_F(CallServerTest, PayloadsAboveTheServiceLimitStillArriveAndOversizedFramesEndTheConnection) {
  service->release();
  // The frame bound has tests of its own; 71 MB through a sanitized build on a loaded machine
  // may take longer than it allows, and this case is about sizes only.
  ServeBounds unhurried;
  unhurried.frameCompletion = std::chrono::hours(1);
  std::unique_ptr<Connection> connection = serve(service, unhurried);
  // One byte more than 68 MiB, which is 71,303,168 bytes.
  Bytes big(71303169, '{');
  Result<Reply> reply = connection->sendSync(kHandOff, &big);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->data->view(), "71303169");

  Bytes tooBig(kMaximumBodyBytes + 1, 0);
  EXPECT_EQ(connection->sendSync(kHandOff, &tooBig).error(), XPCError::messageTooLarge);
  // A body above the cap fails its own call only; the client's connection remains usable.
  EXPECT_TRUE(connection->isValid());

  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  auto writer = std::make_shared<detail::ConnectionWriter>(ends[0]);
  std::thread server([writer, this] { serveCalls(writer, sampleInterface(), *service); });
  // Nothing follows these eight bytes, so the server has to decide from the announced lengths
  // alone.
  const unsigned char hugeLength[] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 10};
  ASSERT_EQ(::send(ends[1], hugeLength, sizeof hugeLength, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hugeLength));
  server.join();  // the server stops reading without allocating the announced size
  writer->close();
  char byte = 0;
  // Zero means the end of the stream: the client gets no failure reply before the connection
  // closes.
  EXPECT_EQ(::recv(ends[1], &byte, 1, 0), 0);
  ::close(ends[1]);
}

TEST_F(CallServerTest, ClosingTheServiceFailsPendingCalls) {
  std::unique_ptr<Connection> connection = serve(service);
  Bytes payload = Bytes::fromString("x");
  std::promise<XPCError> outcome;
  connection->send(kHandOff, &payload, [&](Result<Reply> reply) {
    // A successful reply is turned into an error the test does not expect, so that an answered
    // call fails the comparison below.
    outcome.set_value(reply ? XPCError::protocolViolation : reply.error());
  });
  // Frames are served in order, so an answered ping proves that the hand-off call before it has
  // been read and is pending when the connection closes.
  ASSERT_TRUE(connection->sendSync(kPing, nullptr).ok());
  writers.back()->close();
  EXPECT_EQ(outcome.get_future().get(), XPCError::connectionInvalid);
  EXPECT_EQ(connection->sendSync(kPing, nullptr).error(), XPCError::connectionInvalid);
  // Lets the detached thread finish; it would otherwise wait on the gate and keep the service
  // alive through its shared pointer.
  service->release();
}

TEST(Frames, HeadersRoundTripAndMalformedOnesAreRefused) {
  Result<Frame> call = decodeFrame(encodeCallHeader(7, kPing, false), Bytes{});
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->type, Frame::Type::call);
  EXPECT_EQ(call->callID, 7u);
  EXPECT_EQ(call->method, "ping:");
  EXPECT_FALSE(call->body);

  Reply pair = Reply::dataOrMessage(std::nullopt, "Unsupported workspace mutation schema.");
  Result<Frame> reply = decodeFrame(encodeReplyHeader(9, pair), Bytes{});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->reply, pair);

  Result<Frame> empty = decodeFrame(encodeReplyHeader(9, Reply::optionalData(Bytes{})), Bytes{});
  ASSERT_TRUE(empty.ok());
  // Data that is present but empty must survive the round trip and not turn into absent data.
  EXPECT_EQ(empty->reply.data, Bytes{});

  // The headers include a missing body field, an extra field, a repeated field, a negative call
  // number, an empty method name, and failure and frame types that do not exist.
  const char* malformed[] = {
      "",
      "[]",
      R"({"type":"call","call":1,"method":"ping:"})",
      R"({"type":"call","call":1,"method":"ping:","body":false,"extra":1})",
      R"({"type":"call","call":1,"method":"ping:","body":false,"body":false})",
      R"({"type":"call","call":-1,"method":"ping:","body":false})",
      R"({"type":"call","call":1,"method":"","body":false})",
      R"({"type":"reply","call":1,"kind":"boolean","body":false})",
      R"({"type":"reply","call":1,"kind":"optionalData","body":false,"message":"x"})",
      R"({"type":"failure","call":1,"failure":"no_such_failure"})",
      R"({"type":"other","call":1})",
  };
  for (const char* header : malformed) {
    EXPECT_EQ(decodeFrame(header, Bytes{}).error(), XPCError::protocolViolation) << header;
  }
  // Bytes after a header that announces no body.
  EXPECT_EQ(decodeFrame(encodeCallHeader(1, kPing, false), Bytes::fromString("x")).error(),
            XPCError::protocolViolation);
}

}  // namespace
}  // namespace platform::xpc

namespace platform::xpc {
namespace {

// Holds every call's reply until released; counts calls.
class HoldingObject : public ExportedObject {
 public:
  // Returns at once with the sender kept, so the call stays pending on the connection while the
  // serving thread goes back to waiting for a frame.
  void handleCall(IncomingCall, ReplySender reply) override {
    std::lock_guard lock(mutex);
    held.push_back(std::move(reply));
  }
  void releaseAll() {
    std::lock_guard lock(mutex);
    for (ReplySender& reply : held) reply.send(Reply::boolean(true));
    // Clearing drops the answered senders, so a second release would not send through them again.
    held.clear();
  }
  std::mutex mutex;
  std::vector<ReplySender> held;
};

// The reply kind has to fit what HoldingObject sends, which is a boolean.
InterfaceDescription waitInterface() { return {"Wait", {{"wait:", false, ReplyKind::boolean}}}; }

TEST(ServeBounds, AnIdleConnectionIsClosedButACallAtWorkKeepsItsConnection) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto writer = std::make_shared<detail::ConnectionWriter>(fds[0]);
  std::unique_ptr<Connection> client = Connection::adopt(fs::UniqueFd(fds[1]));
  HoldingObject object;
  ServeBounds bounds;
  // Short enough for the test to sit through several idle bounds, yet the pending call must keep
  // the connection open through all of them.
  bounds.idleWithoutCall = std::chrono::milliseconds(150);
  std::atomic<bool> served{false};
  std::thread server([&] {
    serveCalls(writer, waitInterface(), object, bounds);
    served = true;
  });
  std::promise<Result<Reply>> answered;
  client->send("wait:", nullptr, [&](Result<Reply> reply) { answered.set_value(std::move(reply)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // four idle bounds with the call held
  EXPECT_FALSE(served.load()) << "a connection with a call at work was closed as idle";
  object.releaseAll();
  Result<Reply> reply = answered.get_future().get();
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply->value);
  // The client is still open at this point, so the join does not return merely because the peer
  // has left.
  server.join();  // and once idle with nothing pending, the bound ends it
}

TEST(ServeBounds, AFrameLeftHalfSentEndsTheConnection) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto writer = std::make_shared<detail::ConnectionWriter>(fds[0]);
  HoldingObject object;
  ServeBounds bounds;
  bounds.frameCompletion = std::chrono::milliseconds(100);
  std::thread server([&] { serveCalls(writer, waitInterface(), object, bounds); });
  // Six bytes and then silence with the socket left open: the server sees neither a whole frame
  // nor the end of the stream, so only the frame bound can end the wait.
  const char partial[] = {0, 0, 0, 40, 0, 0};
  ASSERT_EQ(::send(fds[1], partial, sizeof partial, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof partial));
  server.join();  // returns: the half-sent frame ended serving instead of waiting forever
  // Read without the object's mutex, which is fine here because the only other thread using it has
  // been joined.
  EXPECT_TRUE(object.held.empty());
  ::close(fds[1]);
}

}  // namespace
}  // namespace platform::xpc
