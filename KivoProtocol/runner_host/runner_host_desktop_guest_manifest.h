// The desktop guest as the host application's desktop setup installs it, and the pin that says
// which one desktop mode may boot. The manifest lies at <assets>/manifest.json and names the
// kernel and the ramdisk under objects/ by their SHA-256; the pin is the SHA-256 of the manifest's
// bytes, kept in a file beside the installation's trust anchors, where only the installation's
// owner can change it (never taken from the environment, the arguments or the assets directory).
//
//   auto manifest = RunnerHostDesktopGuestManifest::parse(bytes);        // throws on a bad form
//   std::optional<std::string> pin = loadInstalledDesktopManifestPin();  // none: nothing boots
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kivo::runner_host {

// A manifest that is not the desktop guest's form; what() names the fault.
class RunnerHostDesktopManifestError : public std::runtime_error {
 public:
  explicit RunnerHostDesktopManifestError(const std::string& what) : std::runtime_error(what) {}
};

struct RunnerHostDesktopGuestManifest {
  static constexpr std::string_view guestName = "kivo-desktop-v1";
  static constexpr std::string_view assetsRelativePath =
      "Library/Application Support/Korvane/RuntimeAssets/kivo-desktop-v1";
  static constexpr std::size_t manifestLimitBytes = 16'384;  // the manifest is smaller
  static constexpr std::int64_t kernelLimitBytes = 67'108'864;
  static constexpr std::int64_t ramdiskLimitBytes = 536'870'912;

  std::string kernelSHA256;  // lower-case hex
  std::string kernelFile;    // "objects/<kernelSHA256>.kernel"
  std::string ramdiskSHA256;
  std::string ramdiskFile;  // "objects/<ramdiskSHA256>.ramdisk"

  // <home>/Library/Application Support/Korvane/RuntimeAssets/kivo-desktop-v1. Creates nothing.
  static std::string assetsDirectory(std::string_view home);

  // Checks a manifest text the way desktop mode reads it: smaller than the limit, an object with
  // "guest" "kivo-desktop-v1", "schemaVersion" 1, "networkDevices" 0, "sharedDirectories" 0 and
  // both objects named by lower-case SHA-256 hex. Other keys are allowed. Throws
  // RunnerHostDesktopManifestError, or the JSON reader's error for text that is not JSON.
  static RunnerHostDesktopGuestManifest parse(std::string_view bytes);

  friend bool operator==(const RunnerHostDesktopGuestManifest&, const RunnerHostDesktopGuestManifest&) = default;
};

// Desktop mode's refusal when the installed desktop guest is missing or not of its form (the
// runner host says it; the host application recognises it to tell how to install the guest).
inline constexpr std::string_view kDesktopRuntimeMissingText =
    "Kivo's computer needs its graphical runtime. Run the explicit desktop guest setup on this Mac.";

// The pin file's name beside trust-anchors.json, and the system-wide one.
inline constexpr std::string_view kDesktopManifestPinFileName = "desktop-manifest.sha256";
inline constexpr std::string_view kSystemDesktopManifestPinPath = "/etc/korvane/desktop-manifest.sha256";

// The pin file beside the trust anchors of the installation holding `executablePath` (beside its
// outermost "*.app" bundle); none when the executable lies in no bundle.
std::optional<std::string> installationDesktopManifestPinPath(std::string_view executablePath);

// The pin in the file at `path`: 64 lower-case hex digits, optionally followed by one "\n".
// None when the file is a link, not regular, larger than 66 bytes, writable by group or others,
// owned by another user than root or this one, unreadable or of another form.
std::optional<std::string> readDesktopManifestPin(std::string_view path);

// The installed pin, read as the trust anchors are read without the environment: the file
// beside the running executable's installation when it exists, else the system-wide one.
std::optional<std::string> loadInstalledDesktopManifestPin();

}  // namespace kivo::runner_host
