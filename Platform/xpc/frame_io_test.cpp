/*
 * Drives readFrame() and FrameReader over a real Unix socket pair: a test writes frame bytes,
 * whole, cut short or in pieces, into one end and checks what the reader makes of them at the
 * other. framePrefixFor() builds the frames, and two FrameAccount doubles record what the reader
 * asks of its account, one with a byte limit and one that holds admission back until told. Where
 * the reader has to wait, or a frame may outgrow the socket's buffer, reading and writing run on
 * separate threads.
 */
#include "Platform/xpc/frame_io.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::xpc {
namespace {

// fds[0] is the reading end, fds[1] the writing end. A closed writer is marked with -1, so a test
// can call closeWriter() and the destructor can call it again without closing a number that may
// since have been reused.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    closeWriter();
    ::close(fds[0]);
  }
  int reader() const { return fds[0]; }
  // MSG_NOSIGNAL turns a write to a closed peer into a failed assertion instead of a SIGPIPE that
  // ends the test process. The socket blocks, so a large send returns only once someone reads.
  void send(std::string_view bytes) const {
    ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  void closeWriter() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

std::string bigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

// The bytes of a frame whose header is `header` and whose announced body is `bodyLength` long.
std::string framePrefixFor(std::string_view header, std::uint32_t bodyLength) {
  // The first word counts everything after itself: the four bytes of the header length, the header
  // and the body. For "{}" and a body of 10 it is 4 + 2 + 10 = 16, the second word is 2, and the
  // prefix takes 10 bytes.
  return bigEndian(static_cast<std::uint32_t>(4 + header.size()) + bodyLength) +
         bigEndian(static_cast<std::uint32_t>(header.size())) + std::string(header);
}

// The second field of statm counts resident pages, hence the page size. Yields 0 when the file
// cannot be opened or parsed.
long residentBytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return resident * ::sysconf(_SC_PAGESIZE);
}

void waitUntilDrained(int fd) {
  // FIONREAD gives the bytes still waiting in the socket, so zero means the reader took them all;
  // starting at 1 forces a first query.
  for (int unread = 1; unread > 0;) {
    ASSERT_EQ(::ioctl(fd, FIONREAD, &unread), 0);
    if (unread > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(FrameReader, MemoryFollowsTheBytesThatArriveNotTheLengthAnnounced) {
  SocketPair pair;
  const long before = residentBytes();
  auto read = std::async(std::launch::async, [&] { return readFrame(pair.reader()); });
  pair.send(framePrefixFor(R"({"type":"call"})", 80u << 20) + std::string(100, 'x'));
  waitUntilDrained(pair.reader());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader is inside its wait
  const long during = residentBytes();
  pair.closeWriter();
  Result<RawFrame> frame = read.get();
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), XPCError::connectionInvalid);
  // 16 MiB leaves room for unrelated growth of the process, yet lies far below the 80 MiB
  // announced.
  EXPECT_LT(during - before, 16l << 20) << "the announced 80 MiB were allocated up front";
}

TEST(FrameReader, ABodyArrivingInPiecesIsReadWhole) {
  SocketPair pair;
  std::string body(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131);
  auto read = std::async(std::launch::async, [&] { return readFrame(pair.reader()); });
  std::string frame = framePrefixFor("{}", static_cast<std::uint32_t>(body.size())) + body;
  // The frame has 10 + 307,207 bytes, so this makes seven sends, the last of 7,217. The reader
  // already runs, since the sends could otherwise block on a full buffer.
  for (std::size_t at = 0; at < frame.size(); at += 50000) pair.send(std::string_view(frame).substr(at, 50000));
  Result<RawFrame> got = read.get();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->header, "{}");
  EXPECT_EQ(got->rest.view(), body);
}

// Counts what a reader asks of its account; refuses once `limit` bytes were granted.
class RecordingAccount : public FrameAccount {
 public:
  explicit RecordingAccount(std::size_t limit) : limit_(limit) {}
  bool frameStarted() override {
    ++started;
    return true;
  }
  bool reserve(std::size_t bytes) override {
    // Refuses before counting, so granted stays within the limit and steps lists only what was
    // allowed.
    if (granted + bytes > limit_) return false;
    granted += bytes;
    steps.push_back(bytes);
    return true;
  }
  bool admit(std::size_t frameBytes) override {
    admitted.push_back(frameBytes);
    return true;
  }
  void frameEnded() override { ++ended; }
  FrameHold frameRead() override {
    ++read;
    // The hold calls back into this account, so the account has to outlive the frames read with
    // it.
    return FrameHold([this] { ++released; });
  }

  int started = 0;
  int ended = 0;
  int read = 0;
  int released = 0;
  std::size_t granted = 0;
  std::vector<std::size_t> admitted;
  std::vector<std::size_t> steps;

 private:
  std::size_t limit_;
};

TEST(FrameReader, ALargeBodyIsAccountedInStepsThatFollowItsBytesAndARefusalEndsTheRead) {
  struct Case {
    const char* name;
    std::size_t limit;
    bool read;
  };
  const std::size_t bodyLength = (1u << 20) + 3;
  for (const Case& c : {Case{"within the budget", std::size_t{1} << 30, true}, Case{"over it", 200u << 10, false}}) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    RecordingAccount account(c.limit);
    std::string body(bodyLength, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    std::string frame = framePrefixFor("{}", static_cast<std::uint32_t>(body.size())) + body;
    std::thread writer([&] {
      // A short or failed send ends the loop; that is how the writer stops when the reader gives
      // up early and its end is shut down.
      for (std::size_t at = 0; at < frame.size(); at += 40000) {
        const std::string_view piece = std::string_view(frame).substr(at, 40000);
        if (::send(pair.fds[1], piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
      }
    });
    // The reader lives only inside this lambda, so whatever its destruction reports to the account
    // is counted before the checks below.
    Result<RawFrame> got = [&] {
      FrameReader reader(pair.reader(), /*readAhead=*/true, &account);
      return reader.next();
    }();
    ::shutdown(pair.reader(), SHUT_RD);  // a writer still sending after a refusal stops
    writer.join();
    EXPECT_EQ(account.started, 1);
    // Admission covers the whole frame, 10 bytes of prefix plus the body, while reserve() is asked
    // for body bytes alone, as the check of granted against bodyLength shows.
    EXPECT_EQ(account.admitted, std::vector<std::size_t>{frame.size()}) << "room is asked for the whole frame once";
    EXPECT_EQ(account.ended + account.read, 1);
    ASSERT_FALSE(account.steps.empty());
    EXPECT_LE(account.steps.front(), 64u << 10) << "the first step is not the announced length";
    if (c.read) {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(got->rest.view(), body);
      EXPECT_EQ(account.granted, bodyLength) << "every byte of the body is accounted once";
      EXPECT_EQ(account.read, 1) << "a frame read whole is handed on with its hold, not given up";
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), XPCError::connectionInvalid);
      EXPECT_LE(account.granted, c.limit);
    }
  }
}

// Admits a frame only once told to, and records the order of what it is asked.
class GatedAccount : public FrameAccount {
 public:
  bool frameStarted() override { return note("started"); }
  // note() takes the mutex itself, so it has to run before this method locks; the other order
  // would lock a mutex already held.
  bool admit(std::size_t) override {
    note("admit");
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
    return admitted_;
  }
  bool reserve(std::size_t) override { return note("reserve"); }
  void frameEnded() override { note("ended"); }
  FrameHold frameRead() override {
    note("read");
    return FrameHold([this] { note("released"); });
  }

  void open(bool admitted) {
    std::lock_guard lock(mutex_);
    open_ = true;
    admitted_ = admitted;
    changed_.notify_all();
  }
  // Waits for the event, since the reader reports it from another thread. After 30 s the answer is
  // false, so a missing event fails the test instead of hanging it.
  bool asked(std::string_view what) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return std::find(events_.begin(), events_.end(), what) != events_.end(); });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  bool note(std::string_view what) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(what);
    changed_.notify_all();
    return true;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  bool open_ = false;
  bool admitted_ = false;
};

TEST(FrameReader, ABodyIsReadOnlyOnceAdmittedAndTheWaitIsNotCountedAgainstTheFramesBound) {
  const std::string body(100 << 10, 'b');
  const std::string frame = framePrefixFor("{}", static_cast<std::uint32_t>(body.size())) + body;
  for (bool admitted : {true, false}) {
    SCOPED_TRACE(admitted ? "admitted" : "refused");
    SocketPair pair;
    GatedAccount account;
    std::thread writer([&] { (void)::send(pair.fds[1], frame.data(), frame.size(), MSG_NOSIGNAL); });
    auto read = std::async(std::launch::async, [&] {
      FrameReader reader(pair.reader(), /*readAhead=*/true, &account);
      // The bound of 500 ms is half the time admission is held back below, so a reader that
      // counted the wait would end with timedOut.
      return reader.next(std::chrono::milliseconds(500));
    });
    ASSERT_TRUE(account.asked("admit"));
    // Held past the frame's bound: the wait is the reader's own, not the peer's slowness.
    if (admitted) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // A "reserve" among these events would mean that body bytes were accounted before admission.
    EXPECT_EQ(account.events(), (std::vector<std::string>{"started", "admit"})) << "no body byte before admission";
    account.open(admitted);
    Result<RawFrame> got = read.get();
    ::shutdown(pair.reader(), SHUT_RD);
    writer.join();
    if (!admitted) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), XPCError::connectionInvalid);
      EXPECT_EQ(account.events().back(), "ended");
      continue;
    }
    ASSERT_TRUE(got.ok()) << errorCode(got.error());
    EXPECT_EQ(got->rest.view(), body);
    EXPECT_EQ(account.events().back(), "read");
    got->hold.release();
    got->hold.release();
    const std::vector<std::string> events = account.events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "released"), 1) << "the hold lets go once";
    EXPECT_EQ(std::count(events.begin(), events.end(), "ended"), 0) << "a frame read whole is not given up";
  }
}

TEST(FrameReader, AFrameNotCompletedWithinItsBoundTimesOut) {
  struct Case {
    const char* name;
    std::string sent;
  };
  const std::string prefix = framePrefixFor("{}", 10);
  // The prefix is 4 + 4 + 2 bytes: two bytes end inside the first word, nine leave the header one
  // byte short, and "abc" is three of the ten announced body bytes.
  for (const Case& c : {Case{"inside the length word", prefix.substr(0, 2)},
                        Case{"inside the header", prefix.substr(0, 9)}, Case{"inside the body", prefix + "abc"}}) {
    SocketPair pair;
    pair.send(c.sent);
    Result<RawFrame> frame = readFrame(pair.reader(), std::chrono::milliseconds(100));
    ASSERT_FALSE(frame.ok()) << c.name;
    EXPECT_EQ(frame.error(), XPCError::timedOut) << c.name;
  }
  SocketPair quiet;  // no byte yet: waiting for a frame is not bounded by it
  auto read = std::async(std::launch::async, [&] { return readFrame(quiet.reader(), std::chrono::milliseconds(50)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  quiet.send(framePrefixFor("{}", 0));
  ASSERT_TRUE(read.get().ok());
}

TEST(FrameReader, FramesArrivingTogetherAreReadInOrderAndAFrameCutByTheCallersDeadlineGoesOn) {
  SocketPair pair;
  FrameReader reader(pair.reader());
  const std::string large(40 * 1024, 'L');
  // One send carries 18 + 15 + 15 + 100 bytes: two whole frames and the start of a third whose
  // body is 40,960 bytes long.
  pair.send(framePrefixFor("{\"n\":1}", 3) + "one" + framePrefixFor("{\"n\":2}", 0) +
            framePrefixFor("{\"n\":3}", static_cast<std::uint32_t>(large.size())) + large.substr(0, 100));
  Result<RawFrame> first = reader.next();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->header, "{\"n\":1}");
  EXPECT_EQ(first->rest.view(), "one");
  EXPECT_TRUE(reader.hasBuffered());
  Result<RawFrame> second = reader.next();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->header, "{\"n\":2}");
  EXPECT_TRUE(second->rest.empty());

  // The third frame is cut short: the caller's deadline passes, and a later read resumes it.
  Result<RawFrame> cut = reader.next(std::nullopt, std::chrono::steady_clock::now() + std::chrono::milliseconds(30));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), XPCError::timedOut);
  // Sends the remaining 40,860 bytes and a fourth frame. No other thread is reading, so all of it
  // has to fit in the socket's buffer.
  pair.send(large.substr(100) + framePrefixFor("{\"n\":4}", 0));
  Result<RawFrame> third = reader.next();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->header, "{\"n\":3}");
  EXPECT_EQ(third->rest.view(), large);
  Result<RawFrame> fourth = reader.next();
  ASSERT_TRUE(fourth.ok());
  EXPECT_EQ(fourth->header, "{\"n\":4}");
  pair.closeWriter();
  Result<RawFrame> end = reader.next();
  ASSERT_FALSE(end.ok());
  EXPECT_EQ(end.error(), XPCError::connectionInvalid);
}

TEST(FrameReader, WithoutReadAheadTheBytesOfTheNextFrameStayInTheSocket) {
  SocketPair pair;
  pair.send(framePrefixFor("{}", 2) + "ab" + framePrefixFor("{}", 0));
  ASSERT_TRUE(readFrame(pair.reader()).ok());
  int unread = 0;
  ASSERT_EQ(::ioctl(pair.reader(), FIONREAD, &unread), 0);
  // The first frame took 4 + 4 + 2 + 2 = 12 bytes; the 10 left are the whole second frame, for a
  // later read.
  EXPECT_EQ(unread, 10);
}

}  // namespace
}  // namespace platform::xpc
