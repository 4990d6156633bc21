/*
 * Turns a built guest directory into hash-named objects and a manifest that ties them together.
 * installGuestAssets reads the build files into memory, hashes them and takes the version fields
 * out of build-info.txt before it creates anything below the home directory. It then makes the
 * objects directory, refuses a tree that holds links, and writes kernel, ramdisk and manifest
 * through one directory descriptor. The manifest text is built from those hashes, and its own hash
 * becomes the identity handed back to the caller. Nothing is kept between calls, so the same build
 * arrives at the same names again.
 */
#include "HostApp/runner/guest_assets.h"

#include <fcntl.h>

#include <filesystem>
#include <vector>

#include "HostApp/cli/command.h"
#include "KivoProtocol/runner_host/runner_host_linux_guest_manifest.h"
#include "Platform/fs/atomic_file.h"
#include "Platform/fs/bounded_read.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/directories.h"
#include "Platform/fs/file_identity.h"
#include "Support/hex/sha256_hex.h"

namespace korvane {
namespace {

namespace fs = platform::fs;

// The order matters: installGuestAssets addresses the contents by index, 0 to 2 for the hashed
// binaries and 3 for the build info.
constexpr std::string_view kBuildFiles[] = {"kernel", "ramdisk", "supervisor", "build-info.txt"};

// A build file: a regular file, not a link, of at most the guest file limit.
std::string readBuildFile(const std::string& directory, std::string_view name) {
  const std::string path = directory + "/" + std::string(name);
  const std::string missing = path + " is missing; run scripts/build-guest first";
  auto bytes = fs::readRegularFile(AT_FDCWD, path, kMaximumGuestFileBytes);
  // A failed open and a file that is not regular both lead to the advice to build the guest first;
  // what remains for the next check is a failed read or a file over the limit.
  if (!bytes && (bytes.error().call == "openat" || fs::isNotRegularFile(bytes.error()))) throw CommandError(missing);
  if (!bytes) throw CommandError(path + " cannot be read or is larger than 64 MiB");
  return std::move(bytes.value());
}

bool isBuildValueCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view(".:+~_,-").find(c) != std::string_view::npos;
}

// No link anywhere inside the assets directory: the runner host would refuse the whole tree.
void refuseLinks(const std::string& assets) {
  std::error_code error;
  // The iterator does not descend through directory links by default, so a link shows up here as
  // an entry. The error_code overloads keep filesystem failures from escaping as a different
  // exception type.
  for (std::filesystem::recursive_directory_iterator it(assets, error), end; !error && it != end; it.increment(error)) {
    if (it->is_symlink(error)) throw CommandError(assets + " holds a symbolic link; remove it first");
  }
  // An error ends the loop early, so a tree that could not be walked to its end must not pass as
  // free of links.
  if (error) throw CommandError(systemError("cannot inspect", assets, error.value()));
}

// Writes one object relative to the open objects directory and turns a failed write into a
// CommandError that names the object.
void put(int objects, const std::string& name, std::string_view bytes) {
  if (auto written = fs::writeFileAtomically(objects, name, bytes, 0444); !written) {
    throw CommandError(systemError("cannot install", name, written.error().code));
  }
}

}  // namespace

// A home with or without its final slash gives the same path: "/home/u" and "/home/u/" both
// continue with "/Library" after the "u".
std::string guestAssetsInstallDirectory(std::string_view home) {
  std::string directory(home);
  if (directory.empty() || directory.back() != '/') directory.push_back('/');
  return directory + "Library/Application Support/Korvane/RuntimeAssets/" +
         std::string(kivo::runner_host::RunnerHostLinuxGuestManifest::guestName);
}

// Walks the text line by line and collects every match before judging, so that a repeated key is
// noticed instead of the first one winning.
std::string buildInfoValue(std::string_view buildInfo, std::string_view key) {
  std::vector<std::string_view> values;
  while (!buildInfo.empty()) {
    // Without a final newline find returns npos; the minimum makes the rest of the text the last
    // line, and the one below keeps remove_prefix within bounds.
    const std::size_t end = std::min(buildInfo.find('\n'), buildInfo.size());
    const std::string_view line = buildInfo.substr(0, end);
    buildInfo.remove_prefix(std::min(end + 1, buildInfo.size()));
    const std::size_t first = line.find('=');
    if (line.substr(0, first) != key) continue;
    if (first == std::string_view::npos) {
      // A bare key without "=" counts as an empty value, so "c" followed by "c=1" is still a
      // duplicate.
      values.emplace_back();
      continue;
    }
    const std::string_view rest = line.substr(first + 1);
    // For "b=x=y" the rest is "x=y", cut at its first "=" to "x".
    values.push_back(rest.substr(0, rest.find('=')));
  }
  if (values.size() > 1) throw CommandError("build-info.txt names " + std::string(key) + " more than once");
  const std::string value = values.empty() ? std::string() : std::string(values.front());
  for (char c : value) {
    if (!isBuildValueCharacter(c)) throw CommandError("unexpected build value " + value);
  }
  return value;
}

// The text is hashed to name the manifest, so key order, spacing and punctuation are all part of
// its identity: changing one byte changes the hash. File paths are relative to the assets
// directory.
std::string guestManifestText(const GuestBuildFacts& f) {
  const std::string guest(kivo::runner_host::RunnerHostLinuxGuestManifest::guestName);
  return "{\"schemaVersion\":1,\"transportVersion\":2,\"guest\":\"" + guest + "\"," + "\"kernelFile\":\"objects/" +
         f.kernelSHA256 + ".kernel\",\"kernelSHA256\":\"" + f.kernelSHA256 + "\"," + "\"ramdiskFile\":\"objects/" +
         f.ramdiskSHA256 + ".ramdisk\",\"ramdiskSHA256\":\"" + f.ramdiskSHA256 + "\"," + "\"languages\":[\"sh\"]," +
         "\"sources\":{\"kernelPackage\":" + inQuotes(f.kernelPackage) +
         ",\"kernelPackageVersion\":" + inQuotes(f.kernelPackageVersion) +
         ",\"busyboxVersion\":" + inQuotes(f.busyboxVersion) + ",\"modules\":" + inQuotes(f.modules) + "}," +
         "\"supervisorSHA256\":\"" + f.supervisorSHA256 + "\",\"packagesLockSHA256\":\"" + f.packagesLockSHA256 +
         "\",\"packageRoots\":[]}";
}

GuestAssets installGuestAssets(const std::string& home, const std::string& imageDirectory) {
  if (home.empty() || home.front() != '/') throw CommandError("the home directory is unknown");
  std::vector<std::string> build;
  for (std::string_view name : kBuildFiles) build.push_back(readBuildFile(imageDirectory, name));
  const std::string& info = build[3];
  // Filled by position, so this order must follow the fields of GuestBuildFacts. The supervisor
  // contributes its hash alone; its bytes are not installed as an object.
  GuestBuildFacts facts{support::hex::sha256Hex(build[0]),      support::hex::sha256Hex(build[1]),
                        support::hex::sha256Hex(build[2]),      support::hex::sha256Hex(info),
                        buildInfoValue(info, "kernelPackage"),  buildInfoValue(info, "kernelPackageVersion"),
                        buildInfoValue(info, "busyboxVersion"), buildInfoValue(info, "modules")};

  const std::string assets = guestAssetsInstallDirectory(home);
  if (auto created = fs::createPrivateDirectory(assets + "/objects"); !created) {
    throw CommandError("the directory " + assets + "/objects " + created.error().message());
  }
  // Runs after the directory exists, since walking a missing one is an error, and before the first
  // object is written.
  refuseLinks(assets);
  // O_NOFOLLOW refuses a link in the last path component, and writing through the descriptor keeps
  // the objects in the directory opened here even if the path changes later.
  auto objects = fs::openAt(AT_FDCWD, assets + "/objects", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!objects) throw CommandError(systemError("cannot open", assets + "/objects", objects.error().code));

  put(objects->get(), facts.kernelSHA256 + ".kernel", build[0]);
  put(objects->get(), facts.ramdiskSHA256 + ".ramdisk", build[1]);
  const std::string manifest = guestManifestText(facts);
  const std::string manifestSHA256 = support::hex::sha256Hex(manifest);
  // Written last, so an install that stops early leaves no new manifest naming objects that are
  // not there yet.
  put(objects->get(), manifestSHA256 + ".manifest.json", manifest);
  return GuestAssets{assets, manifestSHA256, facts.kernelSHA256, facts.ramdiskSHA256};
}

}  // namespace korvane
