#include "HostApp/runner/desktop_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "HostApp/cli/host_installation.h"
#include "HostApp/runner/desktop_guest_assets.h"
#include "HostApp/runner/desktop_session.h"
#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"
#include "Support/base64/base64.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/value.h"

namespace korvane {
namespace {

namespace json = support::json;
namespace fs = platform::fs;

constexpr const char* kDesktopImageVariable = "KORVANE_DESKTOP_GUEST_IMAGE";
constexpr std::size_t kRequestsLimitBytes = 1'048'576;

std::vector<std::string> requestLines(const std::string& source) {
  fs::Result<std::string> bytes = fs::Result<std::string>(std::string());
  if (source == "-") {
    bytes = fs::readAtMost(STDIN_FILENO, kRequestsLimitBytes);
  } else {
    bytes = fs::readRegularFile(AT_FDCWD, source, kRequestsLimitBytes);
    if (!bytes && bytes.error().call == "openat")
      throw CommandError("cannot open " + source + ": " + bytes.error().message());
    if (!bytes && fs::isNotRegularFile(bytes.error())) throw CommandError(source + " is not a regular file");
  }
  if (!bytes)
    throw CommandError("cannot read the requests (at most " + std::to_string(kRequestsLimitBytes) + " bytes)");
  std::vector<std::string> lines;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string line(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// One output line as reported: an image as its size, SHA-256 and file (when DIR was given).
json::Value reportedLine(const std::string& line, const std::optional<std::string>& frames, int& frameNumber) {
  json::Value value;
  try {
    value = json::parse(line);
  } catch (const std::exception&) {
    return json::Value(json::Value::Object{{"text", json::Value(line)}});
  }
  const json::Value* image = value.find("image");
  if (!image || !image->asString()) return value;
  const std::optional<support::Bytes> jpeg = support::base64Decode(*image->asString());
  if (!jpeg) return json::Value(json::Value::Object{{"image", json::Value("not base64")}});
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  json::Value::Object fields{{"bytes", json::Value(static_cast<std::int64_t>(jpeg->size()))},
                             {"sha256", json::Value(support::hex::sha256Hex(bytes))}};
  if (frames) {
    const std::string name = "frame-" + std::to_string(++frameNumber) + ".jpg";
    if (auto written = fs::writeFileAtomically(*frames + "/" + name, bytes, 0644); !written) {
      throw CommandError("cannot write " + *frames + "/" + name + ": " + written.error().message());
    }
    fields.emplace_back("file", json::Value(*frames + "/" + name));
  }
  return json::Value(json::Value::Object{{"image", json::Value(std::move(fields))}});
}

}  // namespace

Report desktopGuestInstall(Arguments& args) {
  std::optional<std::string> image = args.option("image");
  args.finish();
  if (!image) {
    if (const char* fromEnvironment = std::getenv(kDesktopImageVariable); fromEnvironment && *fromEnvironment) {
      image = fromEnvironment;
    }
  }
  if (!image)
    throw usageError(std::string("name the built desktop guest with --image DIR or ") + kDesktopImageVariable);
  const DesktopGuestAssets installed =
      installDesktopGuestAssets(platform::appgroup::StandardDirectories::current().home, *image);
  Report report;
  report.add("manifestSHA256", installed.manifestSHA256);
  report.add("assetsDirectory", installed.assetsDirectory);
  report.add("kernelSHA256", installed.kernelSHA256);
  report.add("ramdiskSHA256", installed.ramdiskSHA256);
  const std::optional<std::string> pin = brannic::readDesktopManifestPin(
      brannic::installationDesktopManifestPinPath(HostInstallation::current().brannicExecutable())
          .value_or(std::string(brannic::kSystemDesktopManifestPinPath)));
  report.add("pinned", json::Value(pin == installed.manifestSHA256));
  return report;
}

Report desktopRunnerLaunch(Arguments& args) {
  const bool internet = args.flag("internet");
  const std::optional<std::string> requests = args.option("requests");
  const std::optional<std::string> frames = args.option("frames");
  if (args.option("workspace")) throw usageError("--desktop takes no --workspace");
  args.finish();
  DesktopSessionRequest request;
  request.executable = HostInstallation::current().brannicExecutable();
  request.environment = HostInstallation::serviceEnvironment();
  request.internet = internet;
  if (requests) request.requests = requestLines(*requests);
  if (frames) {
    // A directory the user names: created 0700 when missing, used as it is when it exists.
    if (auto created = fs::createDirectories(*frames, 0700); !created) {
      throw CommandError("cannot create " + *frames + ": " + created.error().message());
    }
  }
  const DesktopSessionRun run = runDesktopSession(request);
  Report report;
  report.add("runnerHostPid", json::Value(static_cast<std::int64_t>(run.pid)));
  report.add("requestsSent", json::Value(static_cast<std::int64_t>(run.requestsSent)));
  int frameNumber = 0;
  bool failed = false;
  json::Value::Array lines;
  for (const std::string& line : run.lines) {
    lines.push_back(reportedLine(line, frames, frameNumber));
    if (lines.back().find("error")) failed = true;
  }
  report.add("lines", json::Value(std::move(lines)));
  if (run.exited) {
    report.add("exitStatus", json::Value(run.status));
  } else {
    report.add("signal", json::Value(run.status));
  }
  if (run.signal) report.add("stopped", std::string(*run.signal == SIGINT ? "SIGINT" : "SIGTERM"));
  if (run.watchdogFired) report.add("watchdog", "the runner host outlived the session bound and was ended");
  if (!run.exited || run.status != 0) {
    throw CommandError("the runner host gave no session (" + std::string(run.exited ? "exit " : "signal ") +
                       std::to_string(run.status) + ")" + (run.standardError.empty() ? "" : ": " + run.standardError));
  }
  if (failed) report.exitStatus = kExitNotDone;
  return report;
}

}  // namespace korvane
