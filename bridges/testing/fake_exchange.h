// For tests: an exchange environment on a fake clock. Sleeping advances the clock and runs what
// the test scheduled for the times passed (a host writing its response 9.9 s after the
// notification, a lock freed after 4 s); posts are recorded and can start a scheduled answer.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridges/bridge_exchange.h"

namespace bridges::testing {

class FakeExchange {
 public:
  using Duration = Clock::duration;

  ExchangeEnvironment environment() {
    ExchangeEnvironment environment;
    environment.now = [this] { return now_; };
    environment.sleep = [this](Duration duration) {
      sleeps.push_back(duration);
      advance(duration);
    };
    environment.container = [this](std::string_view group) -> std::optional<std::string> {
      groupsAsked.emplace_back(group);
      return container;
    };
    environment.post = [this](std::string_view name) {
      posts.emplace_back(name);
      postedAt = now_;
      for (auto& [delay, action] : afterPost_) scheduled_.emplace(now_ + delay, std::move(action));
      afterPost_.clear();
      runDue();
    };
    return environment;
  }

  // `action` runs when the clock reaches `delay` after the next post (at once for zero).
  void afterPost(Duration delay, std::function<void()> action) { afterPost_.emplace_back(delay, std::move(action)); }
  // `action` runs when the clock reaches `delay` after the start.
  void afterStart(Duration delay, std::function<void()> action) {
    scheduled_.emplace(start_ + delay, std::move(action));
  }

  Duration elapsed() const { return now_ - start_; }
  std::optional<Duration> elapsedAfterPost() const {
    if (!postedAt) return std::nullopt;
    return now_ - *postedAt;
  }

  std::optional<std::string> container;
  std::vector<std::string> groupsAsked;
  std::vector<std::string> posts;
  std::vector<Duration> sleeps;
  std::optional<Clock::time_point> postedAt;

 private:
  void advance(Duration duration) {
    now_ += duration;
    runDue();
  }
  void runDue() {
    while (!scheduled_.empty() && scheduled_.begin()->first <= now_) {
      auto action = std::move(scheduled_.begin()->second);
      scheduled_.erase(scheduled_.begin());
      action();
    }
  }

  Clock::time_point start_{std::chrono::hours(100)};
  Clock::time_point now_ = start_;
  std::multimap<Clock::time_point, std::function<void()>> scheduled_;
  std::vector<std::pair<Duration, std::function<void()>>> afterPost_;
};

}  // namespace bridges::testing
