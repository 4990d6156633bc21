// The identity of an installed Xcode: proves that a developer directory belongs to an Xcode
// bundle signed by the platform vendor, that its build driver and compiler are vendor-signed,
// and reduces the exact bytes of the bundle's Info.plist, the three tools and the SDK settings
// to one SHA-256 text. Signatures are checked against the installation's trust anchors, never
// ones the environment names. Nothing is cached: each call reads and hashes everything again
// (tools are hashed as they are read, never held whole), so a changed toolchain shows.
//
//   RunnerHostAppleToolchain toolchain = RunnerHostAppleToolchain::inspect(task.developerDirectory, trust);
//   if (toolchain.identity != task.toolchainSHA256) refuse(...);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/codesign/trust_settings.h"

namespace kivo::apple_toolchain {

namespace apple_toolchain_text {
inline constexpr std::string_view invalidDeveloperDirectory = "Invalid Xcode developer directory.";
inline constexpr std::string_view directoryChanged = "Xcode directory changed or contains a link.";
inline constexpr std::string_view noVerifiableSignature =
    "The selected Xcode or compiler has no verifiable Apple signature.";
inline constexpr std::string_view notXcodeBundle = "The selected developer directory is not an installed Xcode bundle.";
inline constexpr std::string_view sdkEscaped = "The macOS SDK escaped the selected Xcode.";
inline constexpr std::string_view toolUnavailable = "An installed Apple compiler or build driver is unavailable.";
inline constexpr std::string_view dataOverBudget =
    "Installed toolchain data is unavailable or exceeds its inspection budget.";
inline constexpr std::string_view changedDuringInspection = "The Apple toolchain changed during inspection.";
}  // namespace apple_toolchain_text

// "Apple toolchain signature validation failed (<status>); repair or select a trusted Xcode installation."
std::string signatureValidationFailedText(std::int32_t status);

inline constexpr std::string_view kXcodeRequirement =
    R"(identifier "com.apple.dt.Xcode" and ((anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9] exists) or (anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = "59GAB85EFG")))";
inline constexpr std::string_view kNoIOSSimulatorSDK = "no-ios-simulator-sdk";
inline constexpr std::size_t kPropertyListBudget = 1048576;
inline constexpr std::size_t kToolBudget = 536870912;

// The tools whose bytes enter the identity, relative to the developer directory, with the
// identifier each must be signed as.
struct AppleToolchainTool {
  std::string_view path;
  std::string_view identifier;
};
inline constexpr AppleToolchainTool kIdentityTools[] = {
    {"usr/bin/xcodebuild", "com.apple.dt.xcodebuild"},
    {"Toolchains/XcodeDefault.xctoolchain/usr/bin/swift", "com.apple.swift-frontend"},
    {"Toolchains/XcodeDefault.xctoolchain/usr/bin/swift-frontend", "com.apple.swift-frontend"},
};

struct RunnerHostAppleToolchain {
  std::string developerDirectory;  // exactly as inspected
  std::string identity;            // SHA-256 of the seven identity lines
  std::string version;             // CFBundleShortVersionString
  std::string macOSSDK;            // links resolved
  std::optional<std::string> iOSSimulatorSDK;

  // Throws RunnerHostLinuxError with the texts above; property-list parse errors
  // (platform::plist::PropertyListError) and file-system errors (std::system_error) pass through.
  static RunnerHostAppleToolchain inspect(const std::string& developerDirectory,
                                          const platform::codesign::TrustSettings& trust);
  // The same against the anchors of this installation (never from the environment).
  static RunnerHostAppleToolchain inspect(const std::string& developerDirectory);

  friend bool operator==(const RunnerHostAppleToolchain&, const RunnerHostAppleToolchain&) = default;
};

// Checks the code at `path` against the requirement text; throws RunnerHostLinuxError.
void validateAppleSignature(const std::string& path, std::string_view requirement,
                            const platform::codesign::TrustSettings& trust);

// The whole regular file at `path` of 1 to `maximumBytes` bytes, proved unchanged in length.
std::vector<std::uint8_t> readInspectedFile(const std::string& path, std::size_t maximumBytes);

// The status number a failed signature check reports for each kind of failure.
std::int32_t signatureStatus(platform::codesign::CodeSignError error);

namespace apple_toolchain_testing {
// Runs between the size query and the read of the next inspected files on this thread.
void setAfterSizeQueryHook(std::function<void(const std::string& path)> hook);
}  // namespace apple_toolchain_testing

}  // namespace kivo::apple_toolchain
