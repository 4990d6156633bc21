#include "Platform/xpc/exported_object.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/xpc/frame_io.h"

namespace platform::xpc {
namespace {

using Writer = detail::ConnectionWriter;

// Counts the holds let go of, so a test can wait for them.
class Holds {
 public:
  FrameHold take() {
    return FrameHold([this] {
      std::lock_guard lock(mutex_);
      ++released_;
      changed_.notify_all();
    });
  }
  // Whether `count` holds have been let go of, waiting (boundedly) for them.
  bool released(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_ >= count; });
  }
  int releasedNow() {
    std::lock_guard lock(mutex_);
    return released_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int released_ = 0;
};

// A connection whose client end reads nothing until the test reads it.
struct Link {
  Link() {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    writer = std::make_shared<Writer>(ends[0]);
    client = ends[1];
  }
  ~Link() { ::close(client); }

  std::shared_ptr<Writer> writer;
  int client = -1;
};

// More than the socket takes while its reader reads nothing.
constexpr std::size_t kOverflowing = 4u << 20;

// Answers call `callID` through a sender of `writer`, with `bytes` of data.
void answer(const std::shared_ptr<Writer>& writer, std::uint64_t callID, std::size_t bytes, FrameHold hold) {
  ReplySender reply(writer, callID, ReplyKind::dataOrMessage, std::move(hold));
  reply.send(Reply::dataOrMessage(Bytes(bytes, static_cast<std::uint8_t>('a' + callID)), std::nullopt));
}

TEST(ConnectionWriter, RepliesTheSocketCannotTakeWaitForTheReaderAndGoInOrder) {
  Link link;
  Holds holds;
  // The first overflows the socket; the others queue behind it. None of the sends waits.
  const std::size_t sizes[] = {kOverflowing, 10, kOverflowing, 0, 20};
  for (std::uint64_t call = 0; call < std::size(sizes); ++call) answer(link.writer, call, sizes[call], holds.take());
  EXPECT_EQ(link.writer->pendingCalls(), 5) << "a queued reply counts as pending until it has gone";
  EXPECT_EQ(holds.releasedNow(), 0) << "a queued reply keeps its call's bytes counted";

  for (std::uint64_t call = 0; call < std::size(sizes); ++call) {
    Result<Frame> frame = receiveFrame(link.client);
    ASSERT_TRUE(frame.ok()) << call;
    EXPECT_EQ(frame->callID, call);
    ASSERT_TRUE(frame->reply.data.has_value());
    EXPECT_EQ(frame->reply.data->size(), sizes[call]);
    if (sizes[call] > 0) EXPECT_EQ(frame->reply.data->back(), 'a' + call);
  }
  ASSERT_TRUE(holds.released(5));
  for (int round = 0; round < 6000 && link.writer->pendingCalls() != 0; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(link.writer->pendingCalls(), 0);
  EXPECT_FALSE(link.writer->closed());
  // With nothing queued, a reply goes at once again.
  answer(link.writer, 9, 3, {});
  Result<Frame> after = receiveFrame(link.client);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->callID, 9u);
}

TEST(ConnectionWriter, AReplyLeftUnreadPastItsBoundClosesTheConnectionAndLetsGoOfEveryHold) {
  // Answered from another thread the reply is queued; from the connection's serving thread it
  // is finished there.
  for (bool fromServingThread : {false, true}) {
    SCOPED_TRACE(fromServingThread ? "from the serving thread" : "from another thread");
    Link link;
    Holds holds;
    link.writer->setReplyBound(std::chrono::milliseconds(100));
    if (fromServingThread) link.writer->setServingThread(std::this_thread::get_id());
    answer(link.writer, 1, kOverflowing, holds.take());
    answer(link.writer, 2, 10, holds.take());
    ASSERT_TRUE(holds.released(2));
    EXPECT_TRUE(link.writer->closed());
    EXPECT_EQ(link.writer->pendingCalls(), 0);
    EXPECT_EQ(link.writer->write("x", {}).error(), XPCError::connectionInvalid);
    // The client finds the stream ended after what was written of the first reply.
    std::vector<char> drained(64 << 10);
    ssize_t got = 0;
    while ((got = ::recv(link.client, drained.data(), drained.size(), 0)) > 0) {}
    EXPECT_EQ(got, 0);
  }
}

TEST(ConnectionWriter, WaitingForTheReaderHoldsNoLockAndAConnectionEndingWithAQueueLetsGoOfIt) {
  struct Case {
    const char* name;
    bool dropOnly;  // the last sender lets go instead of an explicit close
  };
  for (const Case& c : {Case{"closed", false}, Case{"last reference dropped", true}}) {
    SCOPED_TRACE(c.name);
    Link link;
    Holds holds;
    link.writer->setReplyBound(std::chrono::hours(1));
    answer(link.writer, 1, kOverflowing, holds.take());  // the flusher now waits for the reader
    // Writes and the writer's queries go on meanwhile: nothing waits on the flusher.
    for (std::uint64_t call = 2; call < 6; ++call) answer(link.writer, call, 100, holds.take());
    EXPECT_TRUE(link.writer->write("x", {}).ok());
    EXPECT_EQ(link.writer->pendingCalls(), 5);
    EXPECT_EQ(holds.releasedNow(), 0);
    if (c.dropOnly) {
      link.writer.reset();
    } else {
      link.writer->close();
    }
    ASSERT_TRUE(holds.released(5));
    if (!c.dropOnly) {
      EXPECT_EQ(link.writer->pendingCalls(), 0);
      EXPECT_TRUE(link.writer->closed());
    }
  }
}

}  // namespace
}  // namespace platform::xpc
