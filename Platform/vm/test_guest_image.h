// For tests only: the guest kernel and ramdisk built by scripts/build-guest, and a census of
// this process's child processes. Tests that boot the guest are named GuestVM* and skip
// themselves when the image has not been built, so a quick run can leave them out
// (--gtest_filter=-GuestVM*) and a run without the image still passes.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace platform::vm::testing {

struct GuestImage {
  std::string buildDirectory;  // holds kernel, ramdisk, supervisor, build-info.txt
  std::string kernel;
  std::string ramdisk;
};

// KIVO_GUEST_BUILD_DIR, else <source>/build/guest with <source> from KIVO_SOURCE_DIR or from
// this header's own location.
inline std::string guestBuildDirectory() {
  if (const char* dir = std::getenv("KIVO_GUEST_BUILD_DIR"); dir != nullptr && *dir != '\0') return dir;
  std::string source;
  if (const char* root = std::getenv("KIVO_SOURCE_DIR"); root != nullptr && *root != '\0') {
    source = root;
  } else {
    source = __FILE__;
    source.erase(source.rfind("/Platform/vm/"));
  }
  return source + "/build/guest";
}

// The repository root (for scripts), found the same way.
inline std::string sourceDirectory() {
  if (const char* root = std::getenv("KIVO_SOURCE_DIR"); root != nullptr && *root != '\0') return root;
  std::string source = __FILE__;
  source.erase(source.rfind("/Platform/vm/"));
  return source;
}

inline std::optional<GuestImage> builtGuestImage() {
  GuestImage image{guestBuildDirectory(), "", ""};
  image.kernel = image.buildDirectory + "/kernel";
  image.ramdisk = image.buildDirectory + "/ramdisk";
  if (::access(image.kernel.c_str(), R_OK) != 0 || ::access(image.ramdisk.c_str(), R_OK) != 0) return std::nullopt;
  return image;
}

// What the guest setup script printed (the manifest's SHA-256 on success; its complaint
// otherwise, standard error included) and its exit status.
struct ScriptRun {
  int status = -1;
  std::string output;  // without the final line end
};

// Runs scripts/install-guest-assets to install the image in `buildDirectory` below `home`.
inline ScriptRun installGuestAssetsWithScript(const std::string& home, const std::string& buildDirectory) {
  // Appended piece by piece: g++ 12 at -O2 misreports `"'" + std::string` as an overlapping copy.
  std::string command = "'";
  command.append(sourceDirectory()).append("/scripts/install-guest-assets' '").append(home);
  command.append("' '").append(buildDirectory).append("' 2>&1");
  ScriptRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  run.status = ::pclose(pipe);
  while (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
  return run;
}

// The stand-in emulator of a host whose /dev/kvm opens but cannot run guests (see the script):
// `variant` "" reports the KVM failure and hangs, "silent" hangs saying nothing, "stopped" runs
// the emulator with the guest held stopped and reports the failure once its monitor is up.
// The path is absolute, as the backend requires.
inline std::string kvmFailingEmulator(const std::string& variant = "") {
  const std::string script =
      sourceDirectory() + "/Platform/vm/testdata/kvm-failing-qemu" + (variant.empty() ? "" : "-" + variant);
  return std::filesystem::absolute(script).lexically_normal().string();
}

// Live (not zombie) processes whose parent is this process.
inline std::vector<pid_t> childProcesses() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    const char state = line[close + 2];
    const pid_t parent = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
    if (parent == ::getpid() && state != 'Z') children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  ::closedir(proc);
  return children;
}

}  // namespace platform::vm::testing
