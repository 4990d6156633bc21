/*
 * Carries notifications between processes through a directory: a post renames an empty file onto
 * the notification's name, and observers learn of it from inotify. The centre holds the
 * directory's descriptor from open onwards; the inotify descriptor appears with the first observer
 * and is shared by all of them. Delivery happens only inside deliver, on the calling thread, which
 * drains the queue, turns it into a set of names and calls the matching observers. No payload is
 * transferred, just the name.
 */
#include "Platform/defaults/distributed_notification_center.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "Platform/fs/atomic_file.h"
#include "Platform/fs/directories.h"

namespace platform::defaults {
namespace {

// Relative paths are refused, as their meaning would change with the working directory. Whatever
// the reason for a failed open, callers see EPERM.
fs::Result<fs::UniqueFd> openPrivate(const std::string& path) {
  if (path.empty() || path.front() != '/') return fs::SysError{"open", EPERM};
  auto opened = fs::openPrivateDirectory(path);
  if (!opened) return fs::SysError{"open", EPERM};
  return std::move(opened.value());
}

}  // namespace

// The name is used directly as a file name, so separators are excluded. Refusing a leading dot
// also rules out "." and ".." and keeps names apart from temporary files.
bool isNotificationName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

PostedBatch readPostedBatch(std::string_view events) {
  PostedBatch batch;
  std::size_t offset = 0;
  // The subtraction cannot wrap, because offset advances only by amounts already checked against
  // what remains. A tail shorter than a header is ignored.
  while (events.size() - offset >= sizeof(inotify_event)) {
    inotify_event event{};
    // Copied out because a string_view gives no guarantee that the bytes are aligned for the
    // structure.
    std::memcpy(&event, events.data() + offset, sizeof event);
    offset += sizeof event;
    // A record that claims more name bytes than are left ends the parsing; the names gathered so
    // far are kept.
    if (event.len > events.size() - offset) break;
    const std::size_t length = event.len;
    // The kernel reports a full queue with this flag, after which events have been lost and the
    // names are incomplete.
    if ((event.mask & IN_Q_OVERFLOW) != 0) batch.overflowed = true;
    if (length > 0 && (event.mask & IN_MOVED_TO) != 0) {
      const char* text = events.data() + offset;
      // The kernel pads names with nul bytes, so the record's length is an upper bound and the
      // text ends at the first nul.
      std::string name(text, ::strnlen(text, length));
      // A post's temporary file starts with "." and is no notification.
      if (isNotificationName(name)) batch.names.insert(std::move(name));
    }
    offset += length;
  }
  return batch;
}

std::string DistributedNotificationCenter::defaultDirectory() {
  return fs::defaultRuntimeDirectory() + "/notifications";
}

fs::Result<DistributedNotificationCenter> DistributedNotificationCenter::open(std::optional<std::string> directory) {
  std::string path;
  if (directory) {
    path = std::move(*directory);
  } else {
    const std::string runtime = fs::defaultRuntimeDirectory();
    // The default place is opened level by level, the runtime directory before the notifications
    // directory inside it. This first descriptor serves only as a check and closes with the block.
    auto parent = openPrivate(runtime);
    if (!parent) return parent.error();
    path = runtime + "/notifications";
  }
  auto fd = openPrivate(path);
  if (!fd) return fd.error();
  return DistributedNotificationCenter(std::move(path), std::move(fd.value()));
}

fs::Status DistributedNotificationCenter::post(std::string_view name) const {
  if (!isNotificationName(name)) return fs::SysError{"rename", EINVAL};
  // A fresh file each time: renaming it onto the name is one event for the watchers, and a
  // name left behind by an earlier post is simply replaced.
  return fs::writeFileAtomically(directoryFd_.get(), name, "", 0600);
}

fs::Result<DistributedNotificationCenter::Token> DistributedNotificationCenter::addObserver(std::string name,
                                                                                            Observer observer) {
  if (!isNotificationName(name)) return fs::SysError{"inotify_add_watch", EINVAL};
  // The watch is set up with the first observer, so a centre that only posts never needs one, and
  // posts made before that moment are not seen.
  if (!events_) {
    fs::UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!events) return fs::lastError("inotify_init1");
    // Watching through the directory's descriptor keeps a swapped path from redirecting it.
    const std::string through = "/proc/self/fd/" + std::to_string(directoryFd_.get());
    if (::inotify_add_watch(events.get(), through.c_str(), IN_MOVED_TO | IN_ONLYDIR) < 0) {
      return fs::lastError("inotify_add_watch");
    }
    // Stored only once the watch is in place, so after a failure the next call starts afresh and
    // not with a descriptor that watches nothing.
    events_ = std::move(events);
  }
  const Token token = nextToken_++;
  // The callable is held through a shared pointer, so the copies made during a delivery keep it
  // alive even if the observer removes itself while running.
  registrations_.push_back(Registration{token, std::move(name), std::make_shared<const Observer>(std::move(observer))});
  return token;
}

void DistributedNotificationCenter::removeObserver(Token token) {
  // An unknown token changes nothing. The watch stays open after the last observer leaves, and a
  // later addObserver reuses it.
  std::erase_if(registrations_, [token](const Registration& entry) { return entry.token == token; });
}

fs::Result<bool> DistributedNotificationCenter::deliver(std::chrono::milliseconds timeout) {
  if (!events_ || registrations_.empty()) return false;
  pollfd waiting{events_.get(), POLLIN, 0};
  // A negative timeout becomes 0, since poll would take it as waiting without limit. The upper
  // bound of 2^30 ms, about twelve days, fits in an int.
  const int timeoutMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1 << 30));
  int ready = 0;
  do {
    // A signal restarts the wait with the full timeout, so the total can exceed the one requested.
    ready = ::poll(&waiting, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return fs::lastError("poll");
  if (ready == 0) return false;

  std::string events;
  alignas(inotify_event) std::array<char, 16384> buffer{};
  for (;;) {
    // Reads until the non-blocking descriptor reports EAGAIN, so everything queued joins one
    // batch. A name posted several times before this call therefore reaches each of its observers
    // once.
    const ssize_t got = ::read(events_.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got < 0) return fs::lastError("read");
    if (got == 0) break;
    events.append(buffer.data(), static_cast<std::size_t>(got));
  }
  const PostedBatch batch = readPostedBatch(events);

  // Observers may add or remove observers while being called: work from a copy and skip one
  // removed by an earlier call of this delivery.
  const std::vector<Registration> targets = registrations_;
  bool called = false;
  for (const Registration& target : targets) {
    // After an overflow the lost names are unknown, so every registered observer is called.
    // Observers must accept a call without a matching post.
    if (!batch.overflowed && batch.names.find(target.name) == batch.names.end()) continue;
    // Looks in the live list, not the copy. Observers added during this delivery are absent from
    // the copy and wait for the next one.
    const bool stillRegistered = std::any_of(registrations_.begin(), registrations_.end(),
                                             [&](const Registration& entry) { return entry.token == target.token; });
    if (!stillRegistered) continue;
    (*target.observer)(target.name);
    called = true;
  }
  // False covers a batch that interested nobody as well as a timeout, so it does not prove that
  // nothing was posted.
  return called;
}

}  // namespace platform::defaults
