// Notifications between processes of this user: a post is a fresh empty file renamed onto the
// notification's name in a private directory (<runtime directory>/notifications, 0700), and
// observers learn of it through inotify. Posts carry nothing but their name, so posts of one
// name that arrive together may reach an observer as one call; when the kernel's event queue
// overflows, every observer is called once, since any of them may have missed a post.
//
//   auto center = DistributedNotificationCenter::open();
//   center->addObserver("com.example.request", [](std::string_view) { answer(); });
//   while (running) center->deliver(std::chrono::milliseconds(500));
//   // elsewhere: DistributedNotificationCenter::open()->post("com.example.request");
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/fs/sys_error.h"
#include "Platform/fs/unique_fd.h"

namespace platform::defaults {

// post() may be called from any thread; observers are added, removed and delivered to by one
// thread at a time (the one that delivers).
class DistributedNotificationCenter {
 public:
  using Observer = std::function<void(std::string_view name)>;
  using Token = std::uint64_t;  // never 0

  // The directory posts go to: "notifications" in the private runtime directory of this
  // user's services.
  static std::string defaultDirectory();

  // Opens `directory` (default: defaultDirectory()), creating it and the runtime directory
  // 0700 when missing. Fails (EPERM) when either is a link, not ours or open to others.
  static fs::Result<DistributedNotificationCenter> open(std::optional<std::string> directory = std::nullopt);

  DistributedNotificationCenter(DistributedNotificationCenter&&) noexcept = default;
  DistributedNotificationCenter& operator=(DistributedNotificationCenter&&) noexcept = default;
  ~DistributedNotificationCenter() = default;

  // Posts `name` (one path component of letters, digits, ".", "-" and "_"; else EINVAL).
  fs::Status post(std::string_view name) const;

  // Starts watching on the first observer; posts made before that are not seen.
  fs::Result<Token> addObserver(std::string name, Observer observer);
  void removeObserver(Token token);

  // Waits at most `timeout` for posts and calls, on this thread, the observers of each name
  // posted (once per name for the events read together). Returns whether any observer was
  // called. Without observers it returns false at once.
  fs::Result<bool> deliver(std::chrono::milliseconds timeout);

  // Readable when deliver() has something to do; -1 before the first observer.
  int eventDescriptor() const { return events_.get(); }

  const std::string& directory() const { return directory_; }

 private:
  struct Registration {
    Token token;
    std::string name;
    std::shared_ptr<const Observer> observer;
  };

  DistributedNotificationCenter(std::string directory, fs::UniqueFd directoryFd)
      : directory_(std::move(directory)), directoryFd_(std::move(directoryFd)) {}

  std::string directory_;
  fs::UniqueFd directoryFd_;
  fs::UniqueFd events_;  // the inotify instance, made for the first observer
  std::vector<Registration> registrations_;
  Token nextToken_ = 1;
};

// What one read of the watch reported: the names posted (renamed into the directory) and
// whether the kernel dropped events. Exposed for tests; a truncated last event is ignored.
struct PostedBatch {
  std::set<std::string, std::less<>> names;
  bool overflowed = false;
};
PostedBatch readPostedBatch(std::string_view events);

// Whether `name` can be posted: a non-empty plain name (letters, digits, ".", "-", "_"), not
// "." or "..", at most 200 bytes, not starting with "." (temporary files do).
bool isNotificationName(std::string_view name);

}  // namespace platform::defaults
