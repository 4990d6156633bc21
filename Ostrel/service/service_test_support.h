// For tests only: a defaults suite in a scratch directory (never the user's real settings), and
// a counter of one notification name on the process's notification center.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/defaults/notification_center.h"
#include "Platform/defaults/user_defaults.h"
#include "Platform/fs/test_scratch_dir.h"

namespace ostrel::testing {

struct ScratchDefaults {
  platform::fs::testing::ScratchDir scratch;
  std::string documentPath = scratch / "defaults.json";
  std::unique_ptr<platform::defaults::UserDefaults> defaults =
      std::make_unique<platform::defaults::UserDefaults>(documentPath);

  // A second suite object over the same document, as a restarted process would open it.
  std::unique_ptr<platform::defaults::UserDefaults> reopened() const {
    return std::make_unique<platform::defaults::UserDefaults>(documentPath);
  }
};

class NotificationCounter {
 public:
  explicit NotificationCounter(std::string_view name)
      : token_(platform::defaults::NotificationCenter::defaultCenter().addObserver(
            std::string(name), [count = count_](std::string_view) { ++*count; })) {}
  ~NotificationCounter() { platform::defaults::NotificationCenter::defaultCenter().removeObserver(token_); }
  NotificationCounter(const NotificationCounter&) = delete;
  NotificationCounter& operator=(const NotificationCounter&) = delete;

  int count() const { return count_->load(); }

 private:
  // Declared first: the observer registered by the constructor shares it.
  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
  platform::defaults::NotificationCenter::Token token_;
};

}  // namespace ostrel::testing
