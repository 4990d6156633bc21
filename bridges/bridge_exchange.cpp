/*
 * Carries one request and its response through files in a single directory, which is opened once
 * and then used through its descriptor. lock must come first: it keeps other exchanges off the
 * shared files and records in queued_ how long that took, and waitForResponse subtracts this from
 * its own time. Removing, writing and posting report no failure to the caller, so the wait alone
 * tells whether an answer came.
 */
#include "bridges/bridge_exchange.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "KivoProtocol/bridges/bridge_names.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/defaults/distributed_notification_center.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"

namespace bridges {

namespace fs = platform::fs;
using kivo::bridges::kPollInterval;
using kivo::bridges::kResponseWait;

ExchangeEnvironment ExchangeEnvironment::system() {
  ExchangeEnvironment environment;
  environment.now = [] { return Clock::now(); };
  environment.sleep = [](Clock::duration duration) { std::this_thread::sleep_for(duration); };
  environment.container = [](std::string_view group) {
    return platform::appgroup::StandardDirectories::current().groupContainer(group);
  };
  environment.post = [](std::string_view name) {
    // The center is opened anew for each post; when it cannot be opened, nothing is posted and the
    // exchange simply goes on to its wait.
    if (auto center = platform::defaults::DistributedNotificationCenter::open()) (void)center->post(name);
  };
  return environment;
}

std::optional<fs::UniqueFd> bridgeDirectory(const ExchangeEnvironment& environment, std::string_view groupIdentifier,
                                            std::string_view directoryName) {
  std::optional<std::string> container = environment.container(groupIdentifier);
  if (!container) return std::nullopt;
  fs::PrivateDirectoryResult directory = fs::openPrivateDirectory(*container + "/" + std::string(directoryName));
  if (!directory) return std::nullopt;
  return std::move(directory.value());
}

std::optional<std::string> readResponseFile(int directoryFd) {
  // Sized before reading: what a 32-bit frame cannot announce is never read.
  auto bytes =
      fs::readRegularFile(directoryFd, kivo::bridges::kResponseFileName, kivo::bridges::kMaxFramePayloadLength);
  if (!bytes) return std::nullopt;
  return std::move(bytes.value());
}

BridgeExchange::BridgeExchange(const ExchangeEnvironment& environment, fs::UniqueFd directory)
    : environment_(environment), directory_(std::move(directory)) {}

bool BridgeExchange::lock() {
  auto file = fs::openLockFile(directory_.get(), kivo::bridges::kExchangeLockFileName);
  if (!file) return true;
  const Clock::time_point started = environment_.now();
  bool firstTry = true;
  for (;;) {
    // acquire is given ownership of the descriptor, so each try spends a duplicate and `file`
    // stays open for the next round.
    fs::UniqueFd again(::fcntl(file->get(), F_DUPFD_CLOEXEC, 0));
    if (!again) return true;
    auto held = fs::AdvisoryLock::acquire(std::move(again), fs::LockMode::exclusive, fs::LockWait::fail);
    if (held) {
      lock_.emplace(std::move(held.value()));
      // Stays zero when the first try succeeds. A lock obtained after 4 seconds of polling gives 4
      // s here and leaves 6 s for the response.
      if (!firstTry) queued_ = environment_.now() - started;
      return true;
    }
    // EWOULDBLOCK means that another holder has the lock and is worth waiting for; on other errors
    // the exchange goes on without one.
    if (held.error().code != EWOULDBLOCK) return true;
    firstTry = false;
    environment_.sleep(kPollInterval);
    // A lock that comes free only when the 10 seconds are over would leave no time to wait.
    if (environment_.now() - started >= kResponseWait) return false;
  }
}

void BridgeExchange::removeResponse() { (void)fs::unlinkAt(directory_.get(), kivo::bridges::kResponseFileName); }

void BridgeExchange::writeRequest(std::string_view bytes) {
  (void)fs::writeFileAtomically(directory_.get(), kivo::bridges::kRequestFileName, bytes, 0600);
}

void BridgeExchange::post(std::string_view notification) { environment_.post(notification); }

std::optional<std::string> BridgeExchange::waitForResponse(const std::function<bool(const std::string&)>& accept) {
  // Counted from this call, not from the start of the exchange, which is why the queueing time has
  // to be taken off.
  const Clock::time_point deadline = environment_.now() + (kResponseWait - queued_);
  while (environment_.now() < deadline) {
    // Bytes that `accept` refuses stay in the file and are read afresh at the next poll. An
    // accepted file is not removed here either; that is left to the caller.
    if (std::optional<std::string> bytes = readResponseFile(directory_.get()); bytes && accept(*bytes)) return bytes;
    environment_.sleep(kPollInterval);
  }
  return std::nullopt;
}

}  // namespace bridges
