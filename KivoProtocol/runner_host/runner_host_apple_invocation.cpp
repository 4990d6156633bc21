/*
 * Turns the raw argument list of an Apple task into a typed invocation, or throws. The parser
 * checks the count first, then the five shared arguments, then the four that only an ios task has,
 * and copies values only after their group has passed. The small predicates it relies on judge
 * text alone: path form, permitted characters and length.
 */
#include "KivoProtocol/runner_host/runner_host_apple_invocation.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "KivoProtocol/contracts/execution_placement.h"
#include "KivoProtocol/runner_host/path_rules.h"
#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Support/hex/sha256_hex.h"

namespace kivo::runner_host {
namespace {

constexpr std::string_view kDeveloperDirectorySuffix = ".app/Contents/Developer";
constexpr std::size_t kMaximumDeveloperDirectoryBytes = 1024;
constexpr std::size_t kMaximumSimulatorIdentifierBytes = 200;

// Throws and never returns, so parse can dereference the target and index the arguments right
// after a failed check would have left it.
[[noreturn]] void refuse(std::string_view sentence) { throw RunnerHostLinuxError::invalid(std::string(sentence)); }

bool isPortable(const std::string& path) { return kivo::KivoExecutionPlacementContract::isPortableWorkspacePath(path); }

}  // namespace

std::string_view rawValue(RunnerHostAppleInvocation::Target target) {
  switch (target) {
    case RunnerHostAppleInvocation::Target::swift: return "swift";
    case RunnerHostAppleInvocation::Target::macos: return "macos";
    case RunnerHostAppleInvocation::Target::ios: return "ios";
  }
  // Reached only by a value that is none of the enumerators; without it such a value would run off
  // the end of the function, which is undefined.
  return "swift";
}

std::optional<RunnerHostAppleInvocation::Target> appleTarget(std::string_view raw) {
  // Searches through rawValue, so the spellings live in one place. The match is exact: "iOS" gives
  // nullopt. A target missing from allTargets would not be recognised.
  for (const auto target : RunnerHostAppleInvocation::allTargets) {
    if (rawValue(target) == raw) return target;
  }
  return std::nullopt;
}

// Looks at code points rather than bytes, so it finds invisible format characters such as U+200D
// as well as tabs and newlines.
bool containsControlCharacter(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 scalar = 0;
    // Advances `offset` past the sequence it reads, which is what ends the loop. An ill-formed
    // sequence is read as U+FFFD, which belongs to neither category.
    U8_NEXT_OR_FFFD(bytes, offset, length, scalar);
    const std::int8_t category = u_charType(scalar);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
  }
  return false;
}

bool containsNonIdentifierByte(std::string_view text) noexcept {
  for (const char c : text) {
    // Bytes of non-ASCII characters fall outside these ranges, whether char is signed or not, so
    // such text is reported too. Empty text has nothing to report and gives false.
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return true;
  }
  return false;
}

bool isValidDeveloperDirectory(std::string_view text) {
  // The path must already be in standard form: "/a/../X.app/Contents/Developer" is refused because
  // it reduces to "/X.app/Contents/Developer". The length test comes before the character scan,
  // whose 32-bit offsets need bounded text.
  return text.starts_with('/') && text.ends_with(kDeveloperDirectorySuffix) &&
         text.size() <= kMaximumDeveloperDirectoryBytes && standardizedPath(text) == text &&
         !containsControlCharacter(text);
}

bool isSimulatorIdentifier(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) && text.size() <= kMaximumSimulatorIdentifierBytes &&
         !containsNonIdentifierByte(text);
}

RunnerHostAppleInvocation RunnerHostAppleInvocation::parse(const std::vector<std::string>& arguments) {
  using support::hex::isLowercaseSHA256Hex;
  // Must come before any indexing, as it guarantees arguments[0] to arguments[4].
  if (arguments.size() != 5 && arguments.size() != 9) refuse(runner_host_apple_text::invalidArguments);
  const std::optional<Target> target = appleTarget(arguments[0]);
  // The last condition ties count to target: ios with five arguments and swift with nine are both
  // refused. After it, an ios target guarantees that arguments[5] to arguments[8] exist.
  if (!target || !isPortable(arguments[1]) || !isLowercaseSHA256Hex(arguments[2]) ||
      !isValidDeveloperDirectory(arguments[3]) || !isLowercaseSHA256Hex(arguments[4]) ||
      (arguments.size() == 9) != (*target == Target::ios)) {
    refuse(runner_host_apple_text::invalidArguments);
  }
  RunnerHostAppleInvocation invocation;
  invocation.target = *target;
  invocation.sourcePath = arguments[1];
  invocation.sourceSHA256 = arguments[2];
  invocation.developerDirectory = arguments[3];
  invocation.toolchainSHA256 = arguments[4];
  if (*target == Target::ios) {
    // A fault in these four has its own sentence, so the caller can tell it from a fault in the
    // shared arguments.
    if (!isSimulatorIdentifier(arguments[5], kSimulatorRuntimePrefix) ||
        !isSimulatorIdentifier(arguments[6], kSimulatorDeviceTypePrefix) || !isPortable(arguments[7]) ||
        !isLowercaseSHA256Hex(arguments[8])) {
      refuse(runner_host_apple_text::invalidSimulatorArguments);
    }
    invocation.simulatorRuntime = arguments[5];
    invocation.simulatorDeviceType = arguments[6];
    invocation.uiTestsPath = arguments[7];
    invocation.uiTestsSHA256 = arguments[8];
  }
  return invocation;
}

}  // namespace kivo::runner_host
