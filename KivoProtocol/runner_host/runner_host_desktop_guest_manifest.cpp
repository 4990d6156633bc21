/*
 * Checks the text of a desktop guest manifest and finds the pinned digest that goes with it.
 * Parsing throws at the first fault, whereas the pin functions return nothing on failure, so their
 * callers cannot learn the cause. The two halves do not call each other: comparing a manifest's
 * digest with the pin is left to the caller.
 */
#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/codesign/trust_settings.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_path.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/value.h"

namespace kivo::runner_host {
namespace {

// A valid pin takes 64 bytes, or 65 with its newline. With two newlines it is 66 bytes, loses one
// below and still fails the digest check at 65 characters.
constexpr std::size_t kPinFileLimitBytes = 66;

[[noreturn]] void refuse(const std::string& what) { throw RunnerHostDesktopManifestError(what); }

// A missing key, a value that is not an integer and a wrong number all end in the same refusal, so
// an absent count is never taken for zero.
void requireInteger(const support::json::Value& manifest, std::string_view key, std::int64_t expected) {
  const support::json::Value* value = manifest.find(key);
  const std::int64_t* number = value ? value->asInt64() : nullptr;
  if (!number || *number != expected) {
    refuse("manifest key \"" + std::string(key) + "\" must be " + std::to_string(expected));
  }
}

// The object named `name`: its lower-case SHA-256 and "objects/<sha>.<name>".
std::pair<std::string, std::string> object(const support::json::Value& manifest, const std::string& name) {
  const support::json::Value* hexValue = manifest.find(name + "SHA256");
  const std::string* hex = hexValue ? hexValue->asString() : nullptr;
  if (!hex || !support::hex::isLowercaseSHA256Hex(*hex)) refuse("manifest key \"" + name + "SHA256\" is not a SHA-256");
  const support::json::Value* fileValue = manifest.find(name + "File");
  const std::string* file = fileValue ? fileValue->asString() : nullptr;
  // The file name is rebuilt from the checked digest and compared whole, so the manifest cannot
  // choose another directory or ending.
  const std::string expected = "objects/" + *hex + "." + name;
  if (!file || *file != expected) refuse("manifest key \"" + name + "File\" must be \"" + expected + "\"");
  return {*hex, *file};
}

}  // namespace

std::string RunnerHostDesktopGuestManifest::assetsDirectory(std::string_view home) {
  // Trailing slashes go first, so "/home/u//" and "/home/u" give the same path. A lone "/" is kept
  // and gets no second slash.
  std::string path(home);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path.push_back('/');
  path.append(assetsRelativePath);
  return path;
}

RunnerHostDesktopGuestManifest RunnerHostDesktopGuestManifest::parse(std::string_view bytes) {
  // The limit itself is refused, so 16,383 bytes is the most accepted. Checking first keeps
  // oversized text away from the JSON reader.
  if (bytes.size() >= manifestLimitBytes)
    refuse("manifest is " + std::to_string(manifestLimitBytes) + " bytes or larger");
  const support::json::Value manifest = support::json::parse(bytes);
  if (!manifest.asObject()) refuse("manifest is not a JSON object");
  const support::json::Value* guest = manifest.find("guest");
  if (!guest || !guest->asString() || *guest->asString() != guestName) {
    refuse("manifest key \"guest\" must be \"" + std::string(guestName) + "\"");
  }
  requireInteger(manifest, "schemaVersion", 1);
  requireInteger(manifest, "networkDevices", 0);
  requireInteger(manifest, "sharedDirectories", 0);
  RunnerHostDesktopGuestManifest parsed;
  // The kernel is checked before the ramdisk, so when both are bad the error names the kernel.
  std::tie(parsed.kernelSHA256, parsed.kernelFile) = object(manifest, "kernel");
  std::tie(parsed.ramdiskSHA256, parsed.ramdiskFile) = object(manifest, "ramdisk");
  return parsed;
}

std::optional<std::string> installationDesktopManifestPinPath(std::string_view executablePath) {
  std::optional<std::string> anchors = platform::codesign::TrustSettings::installationAnchorsPath(executablePath);
  if (!anchors) return std::nullopt;
  // Relies on the anchors path ending in that file name: cutting it off leaves the directory with
  // its slash, as in "/opt/k/", and the pin's name is appended.
  anchors->resize(anchors->size() - platform::codesign::kTrustAnchorsFileName.size());
  anchors->append(kDesktopManifestPinFileName);
  return anchors;
}

std::optional<std::string> readDesktopManifestPin(std::string_view path) {
  platform::fs::Result<platform::fs::RegularFile> file = platform::fs::openRegularFile(AT_FDCWD, path);
  // The status judged belongs to the same opened file that is read next, so the path is not looked
  // up again in between.
  if (!file || platform::fs::untrustedBecause(file->status)) return std::nullopt;
  platform::fs::Result<std::string> bytes = platform::fs::readAtMost(*file, kPinFileLimitBytes);
  if (!bytes) return std::nullopt;
  std::string pin = std::move(*bytes);
  if (!pin.empty() && pin.back() == '\n') pin.pop_back();
  if (!support::hex::isLowercaseSHA256Hex(pin)) return std::nullopt;
  return pin;
}

std::optional<std::string> loadInstalledDesktopManifestPin() {
  if (platform::fs::Result<std::string> executable = platform::fs::realPath("/proc/self/exe")) {
    if (std::optional<std::string> beside = installationDesktopManifestPinPath(*executable)) {
      // An existing file here settles the answer: if it holds no valid pin the result is none, and
      // the system-wide pin is not tried.
      if (::access(beside->c_str(), F_OK) == 0) return readDesktopManifestPin(*beside);
    }
  }
  return readDesktopManifestPin(kSystemDesktopManifestPinPath);
}

}  // namespace kivo::runner_host
