// Feeding a child's standard input: the write end of its input pipe with one owner, closed
// exactly once, and a writer thread that hands the child its bytes without ever being held by
// a child that does not read. Writes are non-blocking and happen under the channel's lock, so a
// close from another thread never races a write onto a reused descriptor number; closing the
// channel is how a writer is stopped.
//
//   auto channel = std::make_shared<InputChannel>(std::move(pipe.writeEnd));
//   auto feed = InputFeed::start(channel, "input bytes", deadline);
//   if (feed->waitFinished(std::chrono::seconds(1)) && feed->failure()) ... *feed->failure() ...
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::process {

class InputChannel {
 public:
  // Takes the write end and makes it non-blocking (the child's read end is another file
  // description and keeps blocking reads). A write end that cannot be made non-blocking is
  // closed at once and its error kept.
  explicit InputChannel(fs::UniqueFd writeEnd);

  // Writes what the pipe takes now (at most `bytes`): the count, EAGAIN when full, EPIPE when
  // the reader is gone, EBADF once closed.
  fs::Result<std::size_t> writeSome(std::string_view bytes);
  // Waits up to `timeout` for room in the pipe (or for the channel to close).
  void waitWritable(std::chrono::milliseconds timeout) const;
  void close();
  bool isClosed() const;
  // The errno that closed the channel when it was opened, else 0.
  int setupError() const { return setupError_; }

 private:
  mutable std::mutex lock_;
  fs::UniqueFd writeEnd_;
  int setupError_ = 0;
};

// One writer thread: writes the bytes in order, then closes the channel. It stops early at the
// deadline (when given), at a write error, or when someone else closes the channel; only the
// write error counts as a failure.
class InputFeed {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t chunkBytes = 8'192;
  static constexpr std::chrono::milliseconds writableWait{20};

  // Never fails: a thread that cannot be started is reported as a finished feed that failed
  // with EAGAIN (the channel is closed then).
  static std::shared_ptr<InputFeed> start(std::shared_ptr<InputChannel> channel, std::string bytes,
                                          std::optional<Clock::time_point> deadline = std::nullopt);

  // True when the writer has finished by then.
  bool waitFinished(Clock::duration timeout) const;
  bool finished() const { return waitFinished(Clock::duration::zero()); }
  // The errno of the write that failed; none while running, after success, at the deadline and
  // after a close by someone else.
  std::optional<int> failure() const;
  // True once every byte was written (the channel is closed then); false while running and
  // after a stop short of the end (deadline, write error, close by someone else).
  bool completed() const;
  // Stops the writer by closing the channel; safe to call more than once.
  void cancel();

 private:
  struct State;
  explicit InputFeed(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace platform::process
