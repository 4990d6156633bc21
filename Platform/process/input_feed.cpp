/*
 * Writes a byte string into a pipe from a detached thread and lets other threads wait for the
 * outcome. start moves the channel and the bytes into a State shared by the thread and the
 * returned InputFeed, so the writer can outlive the feed object. writeAll sends chunk after chunk,
 * and its every exit goes through finish, which closes the channel and then publishes the result.
 * The channel's lock guards the descriptor, while the State's mutex guards the result fields.
 */
#include "Platform/process/input_feed.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "Platform/process/pipe.h"

namespace platform::process {

InputChannel::InputChannel(fs::UniqueFd writeEnd) : writeEnd_(std::move(writeEnd)) {
  // A blocking write under the lock would hold up close() for as long as the child does not read.
  if (!writeEnd_) return;
  const fs::Status made = setNonBlocking(writeEnd_.get());
  if (!made) {
    setupError_ = made.error().code;
    writeEnd_.reset();
  }
}

fs::Result<std::size_t> InputChannel::writeSome(std::string_view bytes) {
  const std::lock_guard guard(lock_);
  if (!writeEnd_) return fs::SysError{"write", EBADF};
  return writeWithoutSigpipe(writeEnd_.get(), bytes.data(), bytes.size());
}

// The lock stays held during the poll, so the descriptor cannot be closed and its number reused
// meanwhile. A close() from another thread has to wait for the poll to return, so the timeout
// should stay short.
void InputChannel::waitWritable(std::chrono::milliseconds timeout) const {
  const std::lock_guard guard(lock_);
  if (!writeEnd_) return;
  pollfd entry{writeEnd_.get(), POLLOUT, 0};
  (void)::poll(&entry, 1, static_cast<int>(timeout.count()));
}

void InputChannel::close() {
  const std::lock_guard guard(lock_);
  writeEnd_.reset();
}

bool InputChannel::isClosed() const {
  const std::lock_guard guard(lock_);
  return !writeEnd_;
}

struct InputFeed::State {
  std::shared_ptr<InputChannel> channel;
  std::string bytes;
  std::optional<Clock::time_point> deadline;
  mutable std::mutex mutex;
  mutable std::condition_variable done;
  bool finished = false;
  bool completed = false;
  std::optional<int> failure;

  void finish(std::optional<int> error, bool allWritten = false) {
    // Closing comes first, so a thread that sees finished set also finds the channel closed.
    channel->close();
    const std::lock_guard guard(mutex);
    finished = true;
    completed = allWritten;
    failure = error;
    done.notify_all();
  }

  void writeAll() {
    if (channel->setupError() != 0) return finish(channel->setupError());
    std::size_t offset = 0;
    while (offset < bytes.size()) {
      if (deadline && Clock::now() >= *deadline) break;
      const std::size_t chunk = std::min(chunkBytes, bytes.size() - offset);
      // The offset moves by the count the pipe accepted, so a short write resumes at the right
      // byte. With 20'000 bytes and full writes the chunks are 8'192, 8'192 and 3'616.
      const fs::Result<std::size_t> written = channel->writeSome(std::string_view(bytes).substr(offset, chunk));
      if (written) {
        offset += *written;
      } else if (written.error().code == EAGAIN || written.error().code == EWOULDBLOCK) {
        channel->waitWritable(writableWait);
      } else if (channel->isClosed()) {
        break;  // closed by someone else: stopped, not failed
      } else {
        return finish(written.error().code);
      }
    }
    // Reached from the loop's end and from both breaks; the offset tells them apart. Empty input
    // skips the loop and counts as completed, even past the deadline.
    finish(std::nullopt, offset == bytes.size());
  }
};

std::shared_ptr<InputFeed> InputFeed::start(std::shared_ptr<InputChannel> channel, std::string bytes,
                                            std::optional<Clock::time_point> deadline) {
  auto state = std::make_shared<State>();
  state->channel = std::move(channel);
  state->bytes = std::move(bytes);
  state->deadline = deadline;
  try {
    std::thread([state] { state->writeAll(); }).detach();
  } catch (const std::system_error&) {
    // No writer exists to finish the state, so it is done here; otherwise waiters would run into
    // their timeouts.
    state->finish(EAGAIN);
  }
  return std::shared_ptr<InputFeed>(new InputFeed(std::move(state)));
}

bool InputFeed::waitFinished(Clock::duration timeout) const {
  std::unique_lock lock(state_->mutex);
  // The predicate covers a finish that came before the wait as well as spurious wakeups.
  return state_->done.wait_for(lock, timeout, [this] { return state_->finished; });
}

std::optional<int> InputFeed::failure() const {
  const std::lock_guard guard(state_->mutex);
  return state_->failure;
}

bool InputFeed::completed() const {
  const std::lock_guard guard(state_->mutex);
  return state_->completed;
}

// Does not wait for the writer: its next writeSome gets EBADF, isClosed() is true, and it finishes
// without a failure.
void InputFeed::cancel() { state_->channel->close(); }

}  // namespace platform::process
