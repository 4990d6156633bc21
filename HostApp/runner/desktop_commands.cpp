/*
 * Carries out the two desktop commands: one installs a built guest image and says whether the
 * installation will boot it, the other runs one desktop session and turns its output into a
 * report. Both look up the pin through installedPin; the install merely reports a missing or
 * different pin, while the launch stops on a missing one. The launch settles everything that can
 * fail early (options, pin, request lines, frames directory) before runDesktopSession starts the
 * child. What the session printed is then converted line by line, and the child's exit decides
 * whether the caller gets the report or a CommandError.
 */
#include "HostApp/runner/desktop_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "HostApp/cli/decoding_failure.h"
#include "HostApp/cli/host_installation.h"
#include "HostApp/runner/desktop_guest_assets.h"
#include "HostApp/runner/desktop_requests.h"
#include "HostApp/runner/desktop_session.h"
#include "HostApp/runner/guest_install_hint.h"
#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"
#include "KivoProtocol/wire/desktop_session.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"
#include "Support/base64/base64.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/codec.h"
#include "Support/json/enum.h"
#include "Support/json/value.h"

namespace korvane {
namespace {

namespace json = support::json;
namespace fs = platform::fs;

// Boot progress on a terminal: one line rewritten in place each second, ended when the guest is
// ready (or the session ends before).
class BootProgress {
 public:
  void operator()(std::chrono::seconds elapsed, bool ready) {
    // "\r" goes back to the start of the line without erasing it, so a new text has to cover the
    // old one. At 12 s the ready text is four characters longer than the booting text, and the
    // count of seconds does not shrink.
    const std::string text =
        ready ? "\rkorvane: the desktop guest is ready after " + std::to_string(elapsed.count()) + " s\n"
              : "\rkorvane: booting the desktop guest... " + std::to_string(elapsed.count()) + " s";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    // True while the cursor still stands behind an unfinished line; the ready text brings its own
    // newline.
    open_ = !ready;
  }
  // Prints nothing when no progress was shown or the ready text already ended the line, so the
  // launch can call it after any session.
  void end() {
    if (open_) std::fputs("\n", stderr);
    open_ = false;
  }

 private:
  bool open_ = false;
};

// One output line as reported: an image as its size, SHA-256 and file (when DIR was given).
json::Value reportedLine(const std::string& line, const std::optional<std::string>& frames, int& frameNumber) {
  json::Value value;
  try {
    value = json::parse(line);
  } catch (const std::exception&) {
    // Output that is no JSON is kept under "text" instead of failing the report.
    return json::Value(json::Value::Object{{"text", json::Value(line)}});
  }
  const json::Value* image = value.find("image");
  // A line without a string "image" passes through unchanged, which is how an "error" member stays
  // visible to desktopRunnerLaunch.
  if (!image || !image->asString()) return value;
  const std::optional<support::Bytes> jpeg = support::base64Decode(*image->asString());
  if (!jpeg) return json::Value(json::Value::Object{{"image", json::Value("not base64")}});
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
  json::Value::Object fields{{"bytes", json::Value(static_cast<std::int64_t>(jpeg->size()))},
                             {"sha256", json::Value(support::hex::sha256Hex(bytes))}};
  if (frames) {
    // The counter belongs to the caller and goes up before use, so the first image is frame-1.jpg.
    // An image that does not decode takes no number, and numbering starts again at 1 on each
    // launch, so a reused DIR meets the same names.
    const std::string name = "frame-" + std::to_string(++frameNumber) + ".jpg";
    if (auto written = fs::writeFileAtomically(*frames + "/" + name, bytes, 0644); !written) {
      throw CommandError(systemError("cannot write", *frames + "/" + name, written.error().code));
    }
    fields.emplace_back("file", json::Value(*frames + "/" + name));
  }
  return json::Value(json::Value::Object{{"image", json::Value(std::move(fields))}});
}

// The pin file the runner host reads (beside the installation's trust anchors when it exists
// there, else the system-wide one) and the pin in it, if it holds a valid one.
struct InstalledPin {
  std::string path;
  // Empty both when the file at `path` is absent and when its content is refused; missingPin tells
  // the two apart.
  std::optional<std::string> pin;
};

InstalledPin installedPin() {
  const std::optional<std::string> beside =
      kivo::runner_host::installationDesktopManifestPinPath(HostInstallation::current().brannicExecutable());
  InstalledPin installed;
  // Existence alone decides. A file beside the trust anchors that holds no valid pin is still
  // chosen, with no fall back to the system-wide one, so a broken local pin shows up as missing.
  installed.path = beside && ::access(beside->c_str(), F_OK) == 0
                       ? *beside
                       : std::string(kivo::runner_host::kSystemDesktopManifestPinPath);
  installed.pin = kivo::runner_host::readDesktopManifestPin(installed.path);
  return installed;
}

// Why desktop mode cannot boot anything with this installation, in words that name the cure.
std::string missingPin(const InstalledPin& installed) {
  // Worked out again because, when neither file exists, installed.path is the system-wide path,
  // while the message should name the one beside the installation if that can be determined.
  const std::optional<std::string> beside =
      kivo::runner_host::installationDesktopManifestPinPath(HostInstallation::current().brannicExecutable());
  std::string where = ::access(installed.path.c_str(), F_OK) == 0
                          ? installed.path + " does not hold a valid pin (64 lower-case hex digits, writable by its owner only)"
                          : (beside ? *beside : installed.path) + " does not exist";
  return "no desktop guest pin is installed: " + where +
         "; build the desktop guest image (scripts/build-guest, then scripts/build-desktop-guest) before building "
         "the bundle, and build and install again";
}

}  // namespace

Report desktopGuestInstall(Arguments& args) {
  std::optional<std::string> image = args.option("image");
  args.finish();
  // The option wins; the environment is asked when --image was not given.
  if (!image) image = guestImageFromEnvironment(GuestKind::desktopGuest);
  if (!image)
    throw usageError(std::string("name the built desktop guest with --image DIR or ") + kDesktopGuestImageVariable);
  const DesktopGuestAssets installed =
      installDesktopGuestAssets(platform::appgroup::StandardDirectories::current().home, *image);
  Report report;
  report.add("manifestSHA256", installed.manifestSHA256);
  report.add("assetsDirectory", installed.assetsDirectory);
  report.add("kernelSHA256", installed.kernelSHA256);
  report.add("ramdiskSHA256", installed.ramdiskSHA256);
  const InstalledPin pin = installedPin();
  // An empty optional compares unequal to any string, so a missing pin gives false here without a
  // separate test.
  report.add("pinned", json::Value(pin.pin == installed.manifestSHA256));
  // A matching pin adds nothing more. The other two cases do not throw: the assets are already in
  // place, and the report still has to give their digests.
  if (!pin.pin) {
    report.add("pinMissing", missingPin(pin));
  } else if (*pin.pin != installed.manifestSHA256) {
    report.add("pinMismatch", "the installation pins the desktop guest " + *pin.pin + " (" + pin.path +
                                  "), not this one: desktop mode will not boot it");
  }
  return report;
}

Report desktopRunnerLaunch(Arguments& args) {
  const bool internet = args.flag("internet");
  const std::optional<std::string> requests = args.option("requests");
  const std::optional<std::string> frames = args.option("frames");
  // Asked for just to refuse it with a message of its own.
  if (args.option("workspace")) throw usageError("--desktop takes no --workspace");
  args.finish();
  // Without a pin the runner host refuses every runtime as a checksum mismatch; say what is missing.
  if (const InstalledPin pin = installedPin(); !pin.pin) throw CommandError(missingPin(pin), kExitNotDone);
  DesktopSessionRequest request;
  request.executable = HostInstallation::current().brannicExecutable();
  request.environment = HostInstallation::serviceEnvironment();
  request.internet = internet;
  // A line the runner host would drop silently is named here and not sent.
  json::Value::Array refused;
  // A refused line does not stop the launch: the others are sent in their order, and the refused
  // numbers make the exit status kExitNotDone at the end.
  if (requests) {
    for (RequestLine& line : requestLines(*requests)) {
      if (const std::optional<std::string> problem = requestLineProblem(line)) {
        std::fputs(("korvane: " + *problem + "; it is not sent\n").c_str(), stderr);
        refused.emplace_back(static_cast<std::int64_t>(line.number));
      } else {
        request.requests.push_back(std::move(line.text));
      }
    }
    std::fflush(stderr);
  }
  // Shared, so that the callback and the end() call after the session act on the same open_ flag.
  auto progress = std::make_shared<BootProgress>();
  // Rewriting a line in place makes sense on a terminal alone. Otherwise bootProgress stays unset
  // and the session skips its progress steps.
  if (::isatty(STDERR_FILENO) == 1) {
    request.bootProgress = [progress](std::chrono::seconds elapsed, bool ready) { (*progress)(elapsed, ready); };
  }
  // Done before the session, so that an unusable directory is reported before a guest is booted.
  if (frames) {
    // A directory the user names: created 0700 when missing, used as it is when it exists.
    if (auto created = fs::createDirectories(*frames, 0700); !created) {
      throw CommandError(systemError("cannot create", *frames, created.error().code));
    }
  }
  const DesktopSessionRun run = runDesktopSession(request);
  // Finishes the progress line of a session that ended before its guest was ready; without it the
  // next output would continue on that line.
  progress->end();
  Report report;
  report.add("runnerHostPid", json::Value(static_cast<std::int64_t>(run.pid)));
  report.add("requestsSent", json::Value(static_cast<std::int64_t>(run.requestsSent)));
  // Taken before `refused` is moved into the report, since the exit status below still depends on
  // it.
  const bool anyRefused = !refused.empty();
  if (anyRefused) report.add("requestLinesRefused", json::Value(std::move(refused)));
  int frameNumber = 0;
  bool failed = false;
  json::Value::Array lines;
  for (const std::string& line : run.lines) {
    lines.push_back(reportedLine(line, frames, frameNumber));
    // One error answer marks the whole run as not done, but the loop goes on, so later lines and
    // images are still reported.
    if (lines.back().find("error")) failed = true;
  }
  report.add("lines", json::Value(std::move(lines)));
  if (auto hint = missingDesktopGuestHint(run.lines)) report.add("hint", *hint);
  // run.status has two meanings: the exit code when the child exited, the signal number when a
  // signal ended it. The key in the report says which.
  if (run.exited) {
    report.add("exitStatus", json::Value(run.status));
  } else {
    report.add("signal", json::Value(run.status));
  }
  if (run.signal) report.add("stopped", std::string(*run.signal == SIGINT ? "SIGINT" : "SIGTERM"));
  if (run.watchdogFired) report.add("watchdog", "the runner host outlived the session bound and was ended");
  // The exception takes the place of the report built so far, though images already written stay
  // in DIR. Exit status 3 with "no disk" on standard error reads "the runner host gave no session
  // (exit 3): no disk".
  if (!run.exited || run.status != 0) {
    throw CommandError("the runner host gave no session (" + std::string(run.exited ? "exit " : "signal ") +
                       std::to_string(run.status) + ")" + (run.standardError.empty() ? "" : ": " + run.standardError));
  }
  // A child that exits with 0 is not enough: an error answer or an unsent line also counts as not
  // done.
  if (failed || anyRefused) report.exitStatus = kExitNotDone;
  return report;
}

}  // namespace korvane
