/*
 * Runs a caller's operation while holding an exclusive lock on one file, so that processes
 * resolving the same place take turns. Each call checks for the harness, opens the lock file,
 * waits a bounded time for the lock, then runs the body; a failure at any of these steps leads to
 * the body running unlocked, with no error reported.
 */
#include "KivoTransport/queue/queue_file_lock.h"

#include <fcntl.h>

#include "KivoProtocol/appgroup/app_group_identifier.h"
#include "Platform/appgroup/test_harness.h"
#include "Platform/fs/advisory_lock.h"
#include "Platform/fs/directories.h"

namespace kivo::transport {
namespace {

// The queue's own test-flight rule: this identifier itself, or it followed by "." and more.
constexpr std::string_view kTestFlightBundle = "com.velmora.korvane.testflight";

// The lock file, opened; nothing when no directory for it can be had or it cannot be opened.
std::optional<platform::fs::UniqueFd> openQueueLockFile(const KivoQueueLockPlace& place) {
  const platform::appgroup::StandardDirectories directories =
      place.directories ? place.directories() : platform::appgroup::StandardDirectories::current();
  // Once a container is known, a failure to open it ends the search: moving on to the fallback
  // could leave two processes locking different files.
  if (const std::optional<std::string> container = directories.groupContainer(place.appGroupID)) {
    auto directory = platform::fs::openPrivateDirectory(*container);
    if (!directory) return std::nullopt;
    auto fd = platform::fs::openLockFile(directory->get(), kivoIntentQueueLockFileName);
    if (!fd) return std::nullopt;
    return std::move(fd.value());
  }
  const std::string fallback =
      place.fallbackDirectory ? place.fallbackDirectory() : platform::fs::defaultRuntimeDirectory();
  // Emptiness is tested first because front() on an empty string is undefined; a relative path
  // would depend on each process's working directory.
  if (fallback.empty() || fallback.front() != '/') return std::nullopt;
  auto directory = platform::fs::openPrivateDirectory(fallback);
  if (!directory) return std::nullopt;
  auto fd = platform::fs::openLockFile(directory->get(), kivoIntentQueueLockFileName);
  if (!fd) return std::nullopt;
  return std::move(fd.value());
}

}  // namespace

std::string kivoIntentQueueAppGroupID(std::optional<std::string_view> bundleIdentifier) {
  // With ".share" after the prefix the test-flight group is chosen; with "2" after it there is no
  // dot, so the ordinary group is.
  if (bundleIdentifier && (*bundleIdentifier == kTestFlightBundle ||
                           (bundleIdentifier->starts_with(kTestFlightBundle) &&
                            bundleIdentifier->substr(kTestFlightBundle.size()).starts_with(".")))) {
    return std::string(kTestFlightAppGroupIdentifier);
  }
  return std::string(kAppGroupIdentifier);
}

KivoQueueLockPlace KivoQueueLockPlace::process(std::string appGroupID) {
  // lockWait is left out, so it keeps its default of 5000 ms.
  return {std::move(appGroupID), platform::appgroup::isQueueTestHarnessPresent,
          platform::appgroup::StandardDirectories::current, platform::fs::defaultRuntimeDirectory};
}

void withQueueFileLock(const KivoQueueLockPlace& place, const std::function<void()>& body) {
  const bool underHarness = place.underHarness ? place.underHarness() : platform::appgroup::isQueueTestHarnessPresent();
  if (underHarness) {
    body();
    return;
  }
  std::optional<platform::fs::UniqueFd> fd = openQueueLockFile(place);
  if (!fd) {
    body();
    return;
  }
  // The descriptor moves into the lock, which must stay a named local until the body returns.
  auto lock =
      platform::fs::AdvisoryLock::acquireWithin(std::move(*fd), platform::fs::LockMode::exclusive, place.lockWait);
  if (!lock) {
    body();
    return;
  }
  body();
  // Released (and closed) when `lock` ends, also when the body throws.
}

}  // namespace kivo::transport
