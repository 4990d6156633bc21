/*
 * Starts an application from its bundle: Info.plist is read and parsed, the executable name and
 * identifier are checked, and the program under Contents/MacOS is spawned. The live workspace does
 * this on a detached thread and turns an exception into the completion's error text, so the
 * completion gets either an application or an error. The start identity recorded after the spawn
 * is what isTerminated later compares with the current holder of the pid.
 */
#include "Platform/workspace/application_workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "Platform/fs/unique_fd.h"
#include "Platform/plist/property_list.h"
#include "Platform/process/spawn.h"

namespace platform::workspace {
namespace {

[[noreturn]] void fail(const std::string& sentence) { throw std::runtime_error(sentence); }

// The name is appended to the Contents/MacOS path, so a slash or ".." could lead out of that
// directory, and a NUL would cut the C string short; "../App" is refused for its slash.
bool isPlainName(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string readInfo(const std::string& bundlePath) {
  const std::string path = bundlePath + "/Contents/Info.plist";
  const fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) fail("The application bundle has no readable Info.plist.");
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("The application bundle's Info.plist could not be read.");
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so the string can pass the limit by at most one buffer before
    // this throws; a file of exactly the limit is accepted.
    if (bytes.size() > kMaximumBundleInfoBytes) fail("The application bundle's Info.plist is too large.");
  }
  return bytes;
}

class LiveWorkspace final : public ApplicationWorkspace {
 public:
  explicit LiveWorkspace(std::vector<std::string> environment) : environment_(std::move(environment)) {}

  void openApplication(const std::string& bundlePath, Completion completion) override {
    // A thread of its own: the answer never arrives on the caller's thread, and a slow start
    // takes no shared pool thread out of service.
    std::thread([bundlePath, environment = environment_, completion = std::move(completion)] {
      std::optional<RunningApplication> application;
      std::optional<std::string> error;
      try {
        application = startApplicationBundle(bundlePath, environment);
      } catch (const std::exception& failure) {
        error = failure.what();
      }
      // Called outside the try block, so an exception thrown by the completion is not taken for a
      // failed start and answered a second time.
      completion(std::move(application), std::move(error));
    }).detach();
  }

 private:
  // Copied into the thread of each open, which keeps no reference to the workspace; the workspace
  // may be destroyed before the answer arrives.
  std::vector<std::string> environment_;
};

}  // namespace

bool RunningApplication::isTerminated() const {
  const std::optional<process::StartIdentity> now = process::startIdentity(pid);
  // Without a recorded identity only a missing process counts as terminated, since there is
  // nothing to tell a reused pid by.
  return !now || (start && *now != *start);
}

RunningApplication startApplicationBundle(const std::string& bundlePath, const std::vector<std::string>& environment) {
  plist::PropertyList info;
  try {
    info = plist::parsePropertyList(readInfo(bundlePath));
  } catch (const plist::PropertyListError&) {
    // Only the parser's error is reworded here; the sentences thrown by readInfo pass through
    // unchanged.
    fail("The application bundle's Info.plist is not a property list.");
  }
  const std::string* executable = info.text("CFBundleExecutable");
  const std::string* identifier = info.text("CFBundleIdentifier");
  if (!executable || !isPlainName(*executable)) fail("The application bundle names no executable.");
  if (!identifier || identifier->empty()) fail("The application bundle has no identifier.");
  process::SpawnRequest request;
  request.executable = bundlePath + "/Contents/MacOS/" + *executable;
  request.environment = environment;
  const process::SpawnResult spawned = process::spawnProcess(request);
  if (!spawned.ok()) {
    // The code is an errno value, so a missing executable reads "No such file or directory".
    fail("The application could not be started (" + std::string(std::strerror(spawned.failure->code)) + ").");
  }
  RunningApplication application;
  application.pid = spawned.pid;
  application.bundleIdentifier = *identifier;
  application.bundleLocation = bundlePath;
  application.start = process::startIdentity(spawned.pid);
  return application;
}

std::shared_ptr<ApplicationWorkspace> ApplicationWorkspace::live(std::vector<std::string> environment) {
  return std::make_shared<LiveWorkspace>(std::move(environment));
}

}  // namespace platform::workspace
