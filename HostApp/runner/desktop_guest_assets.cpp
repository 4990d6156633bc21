/*
 * Copies a built guest image into the assets directory in two phases. First the manifest and both
 * objects are read into memory and checked, so a bad image changes nothing on disk. Then the
 * directories are created, searched for links and opened, and the checked bytes are written
 * through those descriptors. Each failure leaves as a CommandError.
 */
#include "HostApp/runner/desktop_guest_assets.h"

#include <fcntl.h>

#include <filesystem>

#include "HostApp/cli/command.h"
#include "HostApp/cli/decoding_failure.h"
#include "KivoProtocol/runner_host/runner_host_desktop_guest_manifest.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"
#include "Support/hex/sha256_hex.h"

namespace korvane {
namespace {

namespace fs = platform::fs;
using kivo::runner_host::RunnerHostDesktopGuestManifest;

// A regular file of the image, not a link, of 1 byte to `limit` bytes.
std::string readImageFile(const std::string& path, std::size_t limit) {
  const std::string missing = path + " is missing; run scripts/build-desktop-guest first";
  auto bytes = fs::readRegularFile(AT_FDCWD, path, limit);
  // A file that cannot be opened, for whatever reason, or is not a regular one gets the advice to
  // build the image. Failures while reading, and an empty file, get the message below.
  if (!bytes && (bytes.error().call == "openat" || fs::isNotRegularFile(bytes.error()))) throw CommandError(missing);
  if (!bytes || bytes->empty()) {
    throw CommandError(path + " cannot be read, is empty or is larger than " + std::to_string(limit) + " bytes");
  }
  return std::move(bytes.value());
}

// Returns the very bytes it hashed, so what gets installed is what was checked and the file is not
// read a second time.
std::string verifiedObject(const std::string& image, const std::string& file, const std::string& sha256,
                           std::int64_t limit) {
  std::string bytes = readImageFile(image + "/" + file, static_cast<std::size_t>(limit));
  if (support::hex::sha256Hex(bytes) != sha256) throw CommandError(image + "/" + file + " does not hash to its name");
  return bytes;
}

// The walk does not descend through a linked directory, but meets the link itself as an entry and
// refuses it. `assets` is not an entry of its own walk; O_NOFOLLOW covers it when it is opened.
void refuseLinks(const std::string& assets) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(assets, error), end; !error && it != end; it.increment(error)) {
    if (it->is_symlink(error)) throw CommandError(assets + " holds a symbolic link; remove it first");
  }
  // The loop also stops on an error, so reaching this line does not yet mean that the whole tree
  // was seen.
  if (error) throw CommandError(systemError("cannot inspect", assets, error.value()));
}

void put(int directory, const std::string& name, std::string_view bytes, mode_t mode) {
  if (auto written = fs::writeFileAtomically(directory, name, bytes, mode); !written) {
    throw CommandError(systemError("cannot install", name, written.error().code));
  }
}

}  // namespace

DesktopGuestAssets installDesktopGuestAssets(const std::string& home, const std::string& imageDirectory) {
  // Every path below is built from `home`; an empty or relative one such as "home/u" would put the
  // assets under the working directory or the root.
  if (home.empty() || home.front() != '/') throw CommandError("the home directory is unknown");
  const std::string manifestBytes =
      readImageFile(imageDirectory + "/manifest.json", RunnerHostDesktopGuestManifest::manifestLimitBytes);
  RunnerHostDesktopGuestManifest manifest;
  try {
    manifest = RunnerHostDesktopGuestManifest::parse(manifestBytes);
  } catch (const std::exception& error) {
    throw CommandError(decodingFailure("the desktop guest manifest " + inQuotes(imageDirectory + "/manifest.json"),
                                       error, manifestBytes));
  }
  const std::string kernel = verifiedObject(imageDirectory, manifest.kernelFile, manifest.kernelSHA256,
                                            RunnerHostDesktopGuestManifest::kernelLimitBytes);
  const std::string ramdisk = verifiedObject(imageDirectory, manifest.ramdiskFile, manifest.ramdiskSHA256,
                                             RunnerHostDesktopGuestManifest::ramdiskLimitBytes);

  const std::string assets = RunnerHostDesktopGuestManifest::assetsDirectory(home);
  // Comes before the link search and the opens, which need both directories to exist.
  if (auto created = fs::createPrivateDirectory(assets + "/objects"); !created) {
    throw CommandError("the directory " + assets + "/objects " + created.error().message());
  }
  refuseLinks(assets);
  auto directory = fs::openAt(AT_FDCWD, assets, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  auto objects = fs::openAt(AT_FDCWD, assets + "/objects", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!directory || !objects) throw CommandError("cannot open " + assets);
  // Objects are named by their digests, so a different image does not overwrite the old one's
  // files. If the second write fails, the old manifest is still in place and still names its own
  // objects.
  put(objects->get(), manifest.kernelSHA256 + ".kernel", kernel, 0444);
  put(objects->get(), manifest.ramdiskSHA256 + ".ramdisk", ramdisk, 0444);
  put(directory->get(), "manifest.json", manifestBytes, 0644);
  // The digest covers the manifest's bytes as read, not its parsed form, so a change in white
  // space alone makes it a different manifest to the pin.
  return DesktopGuestAssets{assets, support::hex::sha256Hex(manifestBytes), manifest.kernelSHA256,
                            manifest.ramdiskSHA256};
}

}  // namespace korvane
