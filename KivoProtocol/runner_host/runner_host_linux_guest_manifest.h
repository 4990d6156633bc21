// The pinned Linux guest as installed by the host application's guest setup: where its assets
// live below a home directory, and the loaded, verified manifest that names the kernel and the
// ramdisk by their SHA-256. The manifest file is itself content-addressed and read with the
// link-free approved-file reader; its key set and values must be exactly the known ones.
// Nothing here opens the kernel or the ramdisk (the worker's admission checks them).
//
//   std::string assets = RunnerHostLinuxGuestManifest::assetsDirectory(home);
//   auto manifest = RunnerHostLinuxGuestManifest::load(invocation.manifestSHA256, assets);
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::runner_host {

struct RunnerHostLinuxGuestManifest {
  static constexpr std::string_view guestName = "alpine-3.24.2-aarch64";
  static constexpr std::size_t maximumManifestBytes = 16'384;

  std::string kernelURL;  // assets directory + "/objects/<kernelSHA256>.kernel"
  std::string kernelSHA256;
  std::string ramdiskURL;  // assets directory + "/objects/<ramdiskSHA256>.ramdisk"
  std::string ramdiskSHA256;
  std::vector<std::string> languages;  // file order

  // The primary location below `home`, or its caches twin when only the twin exists.
  // Creates nothing.
  static std::string assetsDirectory(std::string_view home);

  // Reads objects/<sha256>.manifest.json below `assetsDirectory` and checks it. Throws
  // RunnerHostLinuxError, or the JSON decoder's own DecodingError when the version fields or
  // the text itself cannot be decoded.
  static RunnerHostLinuxGuestManifest load(std::string_view sha256, std::string_view assetsDirectory);

  friend bool operator==(const RunnerHostLinuxGuestManifest&, const RunnerHostLinuxGuestManifest&) = default;
};

}  // namespace kivo::runner_host
