/*
 * Inspects an installed Xcode and condenses it into one identity hash. The inspection checks the
 * developer directory's path, then the bundle's signature, then Info.plist, the SDKs and the
 * tools, and stops with an exception at the first thing that does not hold. Along the way it
 * collects lines of text, mostly file hashes, whose joined hash becomes the identity. File
 * contents go through one bounded reader, which also refuses a file whose length differs from the
 * size first seen.
 */
#include "KivoProtocol/apple_toolchain/apple_toolchain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "KivoProtocol/runner_host/path_rules.h"
#include "KivoProtocol/runner_host/runner_host_apple_invocation.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/codesign/static_code.h"
#include "Platform/crypto/sha256.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/plist/property_list.h"
#include "Support/hex/hex.h"
#include "Support/hex/sha256_hex.h"

namespace kivo::apple_toolchain {

using kivo::runner_host::isValidDeveloperDirectory;
using kivo::runner_host::RunnerHostLinuxError;
using kivo::runner_host::standardizedPath;

namespace {

using platform::codesign::CodeSignError;

constexpr std::size_t kReadChunk = 65536;

// Kept per thread, so a hook set by a test does not run for inspections on other threads.
thread_local std::function<void(const std::string&)> afterSizeQueryHook;

[[noreturn]] void refuse(std::string_view sentence) { throw RunnerHostLinuxError::invalid(std::string(sentence)); }

// Takes the reason from errno, so it has to be called directly after the failing call, before
// anything else can overwrite the value.
[[noreturn]] void systemFailure(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// `path` with every link resolved; a path that does not (fully) exist keeps its standard
// spelling, so that what is missing is found by the read that follows.
std::string resolvedPath(const std::string& path) {
  // With a null buffer realpath allocates the result by malloc, hence the deleter that calls free.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : standardizedPath(path);
}

// The added slash keeps a sibling from matching: /X/Developer2/a does not lie in /X/Developer. The
// directory itself does not count as inside. The test compares text, so links have to be resolved
// beforehand.
bool inside(const std::string& path, const std::string& directory) { return path.starts_with(directory + "/"); }

// Reads the file in chunks, handing each to `consume`; the size rules as readInspectedFile states.
void readBounded(const std::string& path, std::size_t maximumBytes,
                 const std::function<void(const std::uint8_t*, std::size_t)>& consume) {
  // Rules out empty files, files over the limit and anything but a regular file before opening.
  // The size found here is kept and compared with the bytes read at the end.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) systemFailure("Installed toolchain data cannot be examined");
  if (!S_ISREG(status.st_mode) || status.st_size < 1 || static_cast<std::uint64_t>(status.st_size) > maximumBytes) {
    refuse(apple_toolchain_text::dataOverBudget);
  }
  // Runs between the size query and the open, so a test can alter the file at just that moment.
  if (afterSizeQueryHook) afterSizeQueryHook(path);
  // O_NONBLOCK keeps the open from waiting for a writer should the path name a FIFO by now.
  const platform::fs::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) systemFailure("Installed toolchain data cannot be opened");
  std::vector<std::uint8_t> chunk(kReadChunk);
  std::size_t total = 0;
  // Asks for up to one byte more than allowed, so that a file that grew is noticed without reading
  // it all. With a limit of 10 the first request is 11 bytes; if 11 arrive, the total passes the
  // limit, the loop ends and the check below refuses. The request is at least 1 while the loop
  // runs, so a count of 0 means the end of the file.
  while (total <= maximumBytes) {
    const std::size_t request = std::min(kReadChunk, maximumBytes + 1 - total);
    const ssize_t count = read(file.get(), chunk.data(), request);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) systemFailure("Installed toolchain data cannot be read");
    if (count == 0) break;
    total += static_cast<std::size_t>(count);
    consume(chunk.data(), static_cast<std::size_t>(count));
  }
  // Catches files that shrank as well as files that grew. The consumer has already been given the
  // bytes by then, so its result must not be used once this throws; both callers here return their
  // result afterwards.
  if (total != static_cast<std::uint64_t>(status.st_size) || total > maximumBytes) {
    refuse(apple_toolchain_text::changedDuringInspection);
  }
}

// Hashes chunk by chunk, so a large tool is not held in memory as a whole.
std::string hashInspectedFile(const std::string& path, std::size_t maximumBytes) {
  platform::crypto::Sha256 hasher;
  readBounded(path, maximumBytes, [&hasher](const std::uint8_t* data, std::size_t size) {
    hasher.update(platform::crypto::ByteView(data, size));
  });
  return support::hex::encodeHex(hasher.finish());
}

// The check for a regular file is needed because X_OK also succeeds for a directory that may be
// searched.
bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

}  // namespace

std::string signatureValidationFailedText(std::int32_t status) {
  return "Apple toolchain signature validation failed (" + std::to_string(status) +
         "); repair or select a trusted Xcode installation.";
}

// Maps the platform layer's errors to the numbers shown in the failure sentence. A new enumerator
// needs a case of its own; a value without one falls through to the same number as
// signatureInvalid.
std::int32_t signatureStatus(CodeSignError error) {
  switch (error) {
    case CodeSignError::codeNotFound: return -67068;
    case CodeSignError::bundleMalformed: return -67028;
    case CodeSignError::codeUnsigned: return -67062;
    case CodeSignError::signatureMalformed: return -67061;
    case CodeSignError::signatureInvalid: return -67030;
    case CodeSignError::anchorUntrusted: return -67026;
    case CodeSignError::sealBroken: return -67054;
    case CodeSignError::requirementInvalid: return -67052;
    case CodeSignError::requirementUnsatisfied: return -67050;
    case CodeSignError::guestNotFound: return -67065;
    case CodeSignError::guestMismatch: return -67063;
    case CodeSignError::guestChanged: return -67064;
    case CodeSignError::anchorsUnavailable: return -67067;
    case CodeSignError::signingFailed: return -67069;
  }
  return -67030;
}

// A path without readable code and a requirement that does not parse share one refusal, since
// nothing can be checked in either case. Once both exist, a failed check is reported with its
// status number.
void validateAppleSignature(const std::string& path, std::string_view requirementText,
                            const platform::codesign::TrustSettings& trust) {
  auto code = platform::codesign::StaticCode::createWithPath(path);
  auto requirement = platform::codesign::Requirement::parse(requirementText);
  if (!code || !requirement) refuse(apple_toolchain_text::noVerifiableSignature);
  const platform::codesign::Status status = code->checkValidity(trust, &*requirement);
  if (!status) refuse(signatureValidationFailedText(signatureStatus(status.error())));
}

std::vector<std::uint8_t> readInspectedFile(const std::string& path, std::size_t maximumBytes) {
  std::vector<std::uint8_t> bytes;
  readBounded(path, maximumBytes,
              [&bytes](const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); });
  return bytes;
}

// The order matters: the bundle's signature is checked before its property list is parsed, and
// each tool's signature before the tool is hashed. Nothing is returned for a partly accepted
// installation, as each refusal throws.
RunnerHostAppleToolchain RunnerHostAppleToolchain::inspect(const std::string& developerDirectory,
                                                           const platform::codesign::TrustSettings& trust) {
  const std::string& d = developerDirectory;
  if (!isValidDeveloperDirectory(d)) refuse(apple_toolchain_text::invalidDeveloperDirectory);
  // Refuses a directory reached through a link, so the path recorded in the identity is the real
  // location.
  if (resolvedPath(d) != standardizedPath(d)) refuse(apple_toolchain_text::directoryChanged);
  // Steps up twice by cutting at the last slash: /Applications/Xcode.app/Contents/Developer gives
  // /Applications/Xcode.app/Contents and then the bundle /Applications/Xcode.app.
  const std::string contents = d.substr(0, d.rfind('/'));
  const std::string bundle = contents.substr(0, contents.rfind('/'));
  validateAppleSignature(bundle, kXcodeRequirement, trust);

  // The bytes are kept because they are used twice, parsed here and hashed below, so the version
  // and the hash describe the same content.
  const std::vector<std::uint8_t> info = readInspectedFile(contents + "/Info.plist", kPropertyListBudget);
  const platform::plist::PropertyList plist = platform::plist::parsePropertyList(info);
  const std::string* identifier = plist.text("CFBundleIdentifier");
  const std::string* version = plist.text("CFBundleShortVersionString");
  if (!plist.isDictionary() || identifier == nullptr || *identifier != "com.apple.dt.Xcode" || version == nullptr) {
    refuse(apple_toolchain_text::notXcodeBundle);
  }
  // The SDK name may be a link, but its target must still lie in the developer directory.
  const std::string macOSSDK = resolvedPath(d + "/Platforms/MacOSX.platform/Developer/SDKs/MacOSX.sdk");
  if (!inside(macOSSDK, d)) refuse(apple_toolchain_text::sdkEscaped);

  // The order of these lines is part of the identity: directory, Info.plist, the tools in table
  // order, the macOS SDK, the simulator SDK. Reordering them or adding one changes the identity of
  // an unchanged installation, and the same Xcode in another directory gets another identity.
  std::vector<std::string> lines{d, support::hex::sha256Hex(info)};
  for (const AppleToolchainTool& tool : kIdentityTools) {
    const std::string path = resolvedPath(d + "/" + std::string(tool.path));
    if (!inside(path, d) || !isExecutableFile(path)) refuse(apple_toolchain_text::toolUnavailable);
    // Names the tool's own identifier besides Apple's anchor, so a different Apple-signed program
    // in its place does not pass.
    validateAppleSignature(
        path, "anchor apple and identifier " + platform::codesign::quoteRequirementString(tool.identifier), trust);
    lines.push_back(hashInspectedFile(path, kToolBudget));
  }
  lines.push_back(hashInspectedFile(macOSSDK + "/SDKSettings.plist", kPropertyListBudget));

  RunnerHostAppleToolchain toolchain;
  // The simulator SDK is optional. When its settings are absent or resolve outside the developer
  // directory, a fixed marker takes the place of the hash, so that installations with and without
  // it differ in identity, and the path in the result stays unset.
  const std::string simulatorSDK =
      resolvedPath(d + "/Platforms/iPhoneSimulator.platform/Developer/SDKs/iPhoneSimulator.sdk");
  const std::string simulatorSettings = simulatorSDK + "/SDKSettings.plist";
  if (inside(simulatorSettings, d) && exists(simulatorSettings)) {
    lines.push_back(hashInspectedFile(simulatorSettings, kPropertyListBudget));
    toolchain.iOSSimulatorSDK = simulatorSDK;
  } else {
    lines.emplace_back(kNoIOSSimulatorSDK);
  }
  std::string joined;
  // Puts a newline between lines and none after the last, so two lines a and b are hashed as
  // "a\nb".
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  toolchain.developerDirectory = d;
  toolchain.identity = support::hex::sha256Hex(joined);
  toolchain.version = *version;
  toolchain.macOSSDK = macOSSDK;
  return toolchain;
}

// Loads the installed trust settings without consulting the environment. If loading fails,
// default-constructed settings are passed on, and the signature check decides the outcome with
// those.
RunnerHostAppleToolchain RunnerHostAppleToolchain::inspect(const std::string& developerDirectory) {
  platform::codesign::Result<platform::codesign::TrustSettings> trust =
      platform::codesign::TrustSettings::loadInstalled(/*allowEnvironment=*/false);
  return inspect(developerDirectory, trust ? trust.value() : platform::codesign::TrustSettings());
}

namespace apple_toolchain_testing {
// Applies to the calling thread; passing an empty function removes the hook.
void setAfterSizeQueryHook(std::function<void(const std::string&)> hook) { afterSizeQueryHook = std::move(hook); }
}  // namespace apple_toolchain_testing

}  // namespace kivo::apple_toolchain
