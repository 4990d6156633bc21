// The approved argument words of the command xcode.apple.run.v1: an explicit target, the
// source's workspace-relative path and SHA-256, an Xcode developer directory and the expected
// toolchain identity, and for the iOS Simulator target a runtime, a device type and the
// approved UI-test source. Parsing is pure: nothing on disk is consulted.
//
//   RunnerHostAppleInvocation task = RunnerHostAppleInvocation::parse(descriptor.argv);  // throws
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::runner_host {

namespace runner_host_apple_text {
inline constexpr std::string_view invalidArguments =
    "Choose an explicit Apple target, relative source, exact source hash, and installed toolchain identity. "
    "Simulator runs also require a runtime, device type, and approved UI tests.";
inline constexpr std::string_view invalidSimulatorArguments =
    "Simulator execution requires installed simulator identities and exact UI test source; physical devices are "
    "unavailable on this route.";
}  // namespace runner_host_apple_text

inline constexpr std::string_view kSimulatorRuntimePrefix = "com.apple.CoreSimulator.SimRuntime.iOS-";
inline constexpr std::string_view kSimulatorDeviceTypePrefix = "com.apple.CoreSimulator.SimDeviceType.";

struct RunnerHostAppleInvocation {
  enum class Target { swift, macos, ios };
  static constexpr std::array<Target, 3> allTargets{Target::swift, Target::macos, Target::ios};

  Target target = Target::swift;
  std::string sourcePath;          // portable workspace-relative path
  std::string sourceSHA256;        // 64 lower-case hex digits
  std::string developerDirectory;  // absolute, standard form, ends in ".app/Contents/Developer"
  std::string toolchainSHA256;     // the expected toolchain identity
  // The iOS Simulator target only; all four present or all absent.
  std::optional<std::string> simulatorRuntime;
  std::optional<std::string> simulatorDeviceType;
  std::optional<std::string> uiTestsPath;
  std::optional<std::string> uiTestsSHA256;

  // Five words ("swift", "macos") or nine ("ios") in this order, each by its rule. Throws
  // RunnerHostLinuxError with the general sentence, or with the simulator sentence when only
  // one of the last four words of an iOS task fails.
  static RunnerHostAppleInvocation parse(const std::vector<std::string>& arguments);

  friend bool operator==(const RunnerHostAppleInvocation&, const RunnerHostAppleInvocation&) = default;
};

// "swift", "macos", "ios"; and back, exactly and case-sensitively.
std::string_view rawValue(RunnerHostAppleInvocation::Target target);
std::optional<RunnerHostAppleInvocation::Target> appleTarget(std::string_view raw);

// Absolute, ending in ".app/Contents/Developer", at most 1,024 bytes, already standard (no
// "." or ".." component, no empty component, no trailing "/") and free of control characters.
bool isValidDeveloperDirectory(std::string_view text);

// Starts with `prefix`, at most 200 bytes, only letters, digits, "-" and ".".
bool isSimulatorIdentifier(std::string_view text, std::string_view prefix);

// Some byte lies outside A-Z, a-z, 0-9, "-" and "."; false for "".
bool containsNonIdentifierByte(std::string_view text) noexcept;

// Some Unicode scalar is a control or format character (general category Cc or Cf); false for
// "". Ill-formed bytes read as U+FFFD, which is neither.
bool containsControlCharacter(std::string_view text);

}  // namespace kivo::runner_host
