// Watches a rendezvous directory for a browser: reports each live advertisement once when it
// appears and once when it is lost (its file vanished or its lock came free, as when the
// advertiser crashed). Changes are seen through inotify at once, and every lock is tested
// again at least once a second, so a crash is noticed within that second. Handlers run on the
// queue given; cancel() stops them for good.
//
//   auto watcher = RendezvousWatcher::start(std::move(directory), queue, onFound, onLost);
//   ...
//   (*watcher)->cancel();
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/dispatch/queue.h"
#include "Platform/dispatch/read_source.h"
#include "Platform/dispatch/timer.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/multipeer/rendezvous_directory.h"

namespace platform::multipeer {

class RendezvousWatcher : public std::enable_shared_from_this<RendezvousWatcher> {
 public:
  using Found = std::function<void(const FoundAdvertisement&)>;
  using Lost = std::function<void(const std::string& name)>;
  using StartResult = support::BasicResult<std::shared_ptr<RendezvousWatcher>, support::DomainError>;

  // `interval` is how often every lock is tested again; at most a second.
  static StartResult start(RendezvousDirectory directory, const dispatch::Queue& queue, Found found, Lost lost,
                           std::chrono::milliseconds interval = std::chrono::milliseconds(250));
  ~RendezvousWatcher();
  void cancel();

  struct Private {};
  RendezvousWatcher(Private, RendezvousDirectory directory, dispatch::Queue queue, Found found, Lost lost);

 private:
  void rescan();
  void drainEvents();

  RendezvousDirectory directory_;
  dispatch::Queue queue_;
  Found found_;
  Lost lost_;
  fs::UniqueFd inotify_;
  std::mutex mutex_;
  bool cancelled_ = false;
  std::map<std::string, Advertisement> known_;  // touched on the queue only
  std::optional<dispatch::ReadSource> events_;
  std::optional<dispatch::Timer> poll_;
};

}  // namespace platform::multipeer
