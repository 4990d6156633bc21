// The exchange both browser bridges share: one message goes to the host application as
// "request.json" in the bridge's directory of the app-group container, a distributed
// notification wakes it, and its "response.json" is polled for up to 10 seconds. The clock,
// the sleep between polls, the container lookup and the notification poster are injected, so the
// timing rules can be checked with a fake clock. Overlapping exchanges of one bridge queue on an
// exclusive lock ("exchange.lock"); the time spent queueing comes off the 10 seconds, so every
// exchange ends about 10 seconds after it starts at the latest. Nothing here logs.
//
//   auto directory = bridgeDirectory(environment, group, names.directoryName);
//   if (!directory) return groupContainerUnavailable();
//   BridgeExchange exchange(environment, std::move(*directory));
//   if (!exchange.lock()) return timeout();
//   exchange.removeResponse(); exchange.writeRequest(bytes); exchange.post(names.requestNotification);
//   auto response = exchange.waitForResponse([](const std::string& bytes) { return true; });
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/unique_fd.h"

namespace bridges {

using Clock = std::chrono::steady_clock;

struct ExchangeEnvironment {
  std::function<Clock::time_point()> now;
  std::function<void(Clock::duration)> sleep;
  // The app group's container directory, or nothing when the platform has none.
  std::function<std::optional<std::string>(std::string_view groupIdentifier)> container;
  // Posts a distributed notification; failures are not reported.
  std::function<void(std::string_view name)> post;

  // The steady clock, a real sleep, the user's group containers and the notification
  // directory of this user.
  static ExchangeEnvironment system();
};

// The bridge directory of `groupIdentifier`, "<container>/<directoryName>", opened by the
// private-directory rule (every missing level made 0700). Nothing when there is no container, or
// when the directory or a level above it is not private to this user (a link, open to group or
// others, another user's) or cannot be made: the request would otherwise go where others can
// read or replace it.
std::optional<platform::fs::UniqueFd> bridgeDirectory(const ExchangeEnvironment& environment,
                                                      std::string_view groupIdentifier, std::string_view directoryName);

// Reads "response.json" whole when it is a regular file (not a link) whose size fits a 32-bit
// length; nothing otherwise.
std::optional<std::string> readResponseFile(int directoryFd);

// One exchange on one thread in the bridge directory `directory` (from bridgeDirectory);
// `environment` must outlive it. The lock is released when the exchange is destroyed.
class BridgeExchange {
 public:
  BridgeExchange(const ExchangeEnvironment& environment, platform::fs::UniqueFd directory);

  // Takes the exchange lock: tried at once, then every poll interval, until 10 seconds after
  // the first try; false when it stayed held that long. A lock file that cannot be opened
  // lets the exchange go on unlocked (its file operations fail the same way).
  bool lock();

  void removeResponse();
  void writeRequest(std::string_view bytes);
  void post(std::string_view notification);

  // Polls "response.json" from now until 10 seconds less the time spent waiting for the lock,
  // reading at once and then after each poll interval; the first read that `accept` takes
  // ends the wait.
  std::optional<std::string> waitForResponse(const std::function<bool(const std::string&)>& accept);

 private:
  const ExchangeEnvironment& environment_;
  platform::fs::UniqueFd directory_;
  std::optional<platform::fs::AdvisoryLock> lock_;
  Clock::duration queued_{};
};

}  // namespace bridges
