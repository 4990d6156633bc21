// Signals as events on a queue, through signalfd. The signals are first blocked in the
// process, at the top of main and before any thread exists, so that every thread inherits
// the blocked mask and the kernel keeps them pending until the source reads them. Nothing
// here ever sets a disposition to "ignore": a child starts with the default action and an
// empty mask (see Platform/process/spawn.h), so a stop request still reaches it.
//
//   int main() {
//       if (blockSignalsBeforeThreads({SIGTERM}) != BlockSignalsResult::blocked) return 70;
//       auto term = SignalSource::start({SIGTERM}, mainQueue(), [&](int) { stopRequested = true; });
//       ...
//   }
//
// A signal sent to the process (kill(pid, ...)) reaches a source on any queue. A signal sent
// to one thread (raise, pthread_kill) is seen only by a source whose queue is watched by that
// thread, i.e. a run loop that thread serves. A signal that arrives while no source exists
// stays pending and is delivered to the next source for it.
#pragma once

#include <signal.h>

#include <functional>
#include <initializer_list>
#include <memory>

#include "Platform/dispatch/queue.h"
#include "Platform/fs/sys_error.h"

namespace platform::dispatch {

namespace detail {
class SourceCore;
}

enum class BlockSignalsResult {
  blocked,
  threadsAlreadyRunning,  // other threads exist and would keep the default action: nothing changed
  failed,                 // the mask could not be read or changed: nothing changed
};

// Blocks `signals` in the calling thread, which must be the process's only thread.
BlockSignalsResult blockSignalsBeforeThreads(std::initializer_list<int> signals);

// Signals held for a source during one job and then given back their default action:
// blocked on construction (when the calling thread blocks them already, or is the process's
// only thread), and on destruction those that arrived meanwhile and were not read are
// discarded before the calling thread's previous mask returns, so that a late signal never
// ends the process after the work it was meant for (those the thread blocked already stay
// blocked and pending, for whoever blocked them). A source for them can start only while held()
// (see SignalSource::start).
//
//   HeldSignals held({SIGINT, SIGTERM});
//   std::optional<SignalSource> source;
//   if (held.held()) source = ... SignalSource::start({SIGINT, SIGTERM}, queue, handler) ...;
class HeldSignals {
 public:
  explicit HeldSignals(std::initializer_list<int> signals);
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  bool held() const noexcept { return held_; }

 private:
  sigset_t previous_{};
  sigset_t discarded_{};  // the held signals the previous mask did not block
  bool held_ = false;
  bool restore_ = false;
};

class SignalSource {
 public:
  using Handler = std::function<void(int signal)>;

  // Calls `handler` on `queue` with the number of each signal received. Fails with EINVAL
  // when one of the signals is not blocked in the calling thread (it would not stay
  // pending for the source). One source per signal at a time: two would share its arrivals.
  static fs::Result<SignalSource> start(std::initializer_list<int> signals, const Queue& queue, Handler handler);

  SignalSource(SignalSource&&) noexcept;
  SignalSource& operator=(SignalSource&&) noexcept;
  ~SignalSource();  // cancels

  // Once it returns, the handler is not running and will not run again. Signals arriving
  // afterwards stay pending (blocked); they never fall back to their default action.
  void cancel();

 private:
  explicit SignalSource(std::shared_ptr<detail::SourceCore> core);
  std::shared_ptr<detail::SourceCore> core_;
};

}  // namespace platform::dispatch
