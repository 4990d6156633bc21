// The cross-process lock of the app-group stores: an exclusive advisory lock on
// "kivo-intent-queue.lock" in the app group's container, taken around each operation of the
// intent queue and of the staged approval store so no process loses another's write. Under the
// test harness no file is touched; when the file cannot be opened, or locked within a bound,
// the operation runs without it. Also the one rule naming the app group both stores share.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/appgroup/standard_directories.h"

namespace kivo::transport {

inline constexpr std::string_view kivoIntentQueueLockFileName = "kivo-intent-queue.lock";
// How long an operation waits for another process's hold on the lock before it goes on
// without it, so that a stopped or hung process cannot freeze every other one.
inline constexpr std::chrono::milliseconds kivoIntentQueueLockWait{5000};

// "group.com.velmora.korvane.testflight" for the bundle identifier
// "com.velmora.korvane.testflight" and any identifier starting with it followed by "."; else
// "group.com.velmora.korvane", also without a bundle identifier.
std::string kivoIntentQueueAppGroupID(std::optional<std::string_view> bundleIdentifier);

// Where the lock is taken, and whether. Each member is asked anew at every operation; the
// defaults read the process (the harness variables, the environment's directories).
struct KivoQueueLockPlace {
  std::string appGroupID;
  std::function<bool()> underHarness;
  std::function<platform::appgroup::StandardDirectories()> directories;
  // The private directory used when the group has no container (no data directory).
  std::function<std::string()> fallbackDirectory;
  // The longest wait for the lock.
  std::chrono::milliseconds lockWait = kivoIntentQueueLockWait;

  // The process's place for `appGroupID`.
  static KivoQueueLockPlace process(std::string appGroupID);
};

// Runs `body` under the place's file lock (see above); a lock still held by another process
// after the place's lockWait counts as one that cannot be taken. The container is created (0700) before
// the lock file (0600) is opened in it; without a container the lock file lives in the
// fallback directory, which must be private to this user.
void withQueueFileLock(const KivoQueueLockPlace& place, const std::function<void()>& body);

}  // namespace kivo::transport
