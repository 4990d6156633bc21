// What a frame read whole keeps counted against its connection's budget until its call is
// answered: a one-shot release, run when the hold is released or destroyed, whichever comes
// first. An empty hold (a reader without an account) releases nothing.
//
//   FrameHold hold = account.frameRead();
//   ...                       // the call is served
//   hold.release();           // its reply is written
#pragma once

#include <functional>
#include <utility>

namespace platform::xpc {

class FrameHold {
 public:
  FrameHold() = default;
  explicit FrameHold(std::function<void()> release) : release_(std::move(release)) {}
  FrameHold(FrameHold&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  FrameHold& operator=(FrameHold&& other) noexcept {
    if (this != &other) {
      release();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  FrameHold(const FrameHold&) = delete;
  FrameHold& operator=(const FrameHold&) = delete;
  ~FrameHold() { release(); }

  void release() {
    if (std::function<void()> run = std::exchange(release_, nullptr)) run();
  }

 private:
  std::function<void()> release_;
};

}  // namespace platform::xpc
