// The workspace services that open an application bundle: the bundle's Contents/Info.plist
// names its executable and identifier, and Contents/MacOS/<executable> is started as a new,
// non-activated instance, detached (its own session and process group, standard streams on
// /dev/null), so it outlives whoever opened it. The answer comes on another thread.
//
//   workspace->openApplication(bundle, [](std::optional<RunningApplication> app, std::optional<std::string> error) {
//     mainQueue().async([=] { ... });
//   });
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/process/start_identity.h"

namespace platform::workspace {

inline constexpr std::size_t kMaximumBundleInfoBytes = 1'048'576;

struct RunningApplication {
  pid_t pid = 0;
  std::string bundleIdentifier;
  std::optional<std::string> bundleLocation;    // the bundle's path as it was opened
  std::optional<process::StartIdentity> start;  // read right after the start

  // The process is gone, or the pid now names another process.
  bool isTerminated() const;
};

class ApplicationWorkspace {
 public:
  using Completion =
      std::function<void(std::optional<RunningApplication> application, std::optional<std::string> error)>;

  virtual ~ApplicationWorkspace() = default;
  // Starts a new instance of the bundle at `bundlePath`; `completion` runs once, on a thread
  // that is not the caller's, with the running application or the reason there is none.
  virtual void openApplication(const std::string& bundlePath, Completion completion) = 0;

  // The Linux implementation: `environment` is the whole environment the application gets.
  static std::shared_ptr<ApplicationWorkspace> live(std::vector<std::string> environment);
};

// The synchronous step of the live service: reads the bundle and starts the application.
// Throws std::runtime_error with a sentence naming what failed.
RunningApplication startApplicationBundle(const std::string& bundlePath, const std::vector<std::string>& environment);

}  // namespace platform::workspace
