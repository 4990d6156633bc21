// Internal: what every queue provides to the Queue handle and to the sources built on it.
#pragma once

#include <memory>
#include <string>

#include "Platform/dispatch/detail/reactor.h"
#include "Platform/dispatch/queue.h"

namespace platform::dispatch::detail {

class QueueImpl : public std::enable_shared_from_this<QueueImpl> {
 public:
  explicit QueueImpl(std::string label) : label_(std::move(label)) {}
  virtual ~QueueImpl() = default;
  QueueImpl(const QueueImpl&) = delete;
  QueueImpl& operator=(const QueueImpl&) = delete;

  virtual void post(Task task) = 0;
  virtual bool isCurrent() const;
  // The reactor whose waiting thread watches descriptors for sources on this queue.
  virtual Reactor& reactor() = 0;

  const std::string& label() const { return label_; }

 protected:
  // Runs `task` with this queue marked as the calling thread's current queue.
  void runTask(const Task& task) noexcept;

 private:
  std::string label_;
};

}  // namespace platform::dispatch::detail
