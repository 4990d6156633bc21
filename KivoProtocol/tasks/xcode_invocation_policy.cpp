/*
 * Accepts or refuses Xcode arguments by matching them against closed lists and fixed formats. A
 * full argument vector is first checked for its fixed head (project flag, path, scheme, action),
 * then cut down to path, scheme and options and passed to the same validation that callers can use
 * directly. That validation checks size, path and scheme before it walks the options from left to
 * right, stopping at the first refusal. The walk carries a small state that detects repeats and
 * lets the SDK be compared with the destination once all options are read.
 */
#include "KivoProtocol/tasks/xcode_invocation_policy.h"

#include <algorithm>
#include <array>
#include <set>

#include "KivoProtocol/contracts/execution_placement.h"
#include "Support/uuid/uuid.h"

namespace kivo {
namespace {

constexpr std::string_view kProjectSuffix = ".xcodeproj";
constexpr std::string_view kWorkspaceSuffix = ".xcworkspace";
constexpr std::string_view kTestSelectionPrefix = "-only-testing:";
constexpr std::string_view kSimulatorDestinationPrefix = "platform=iOS Simulator,id=";

// Matched as whole strings and stepped over singly. "CODE_SIGNING_ALLOWED=YES" is therefore not in
// the list and is treated like an option name that takes a value.
constexpr std::array<std::string_view, 4> kOptionsWithoutValue{"-disableAutomaticPackageResolution",
                                                               "-onlyUsePackageVersionsFromResolvedFile",
                                                               "-skipPackageUpdates", "CODE_SIGNING_ALLOWED=NO"};
// Compared exactly, so an added key or a different order of keys is refused.
constexpr std::array<std::string_view, 4> kFixedDestinations{
    "platform=macOS", "platform=macOS,arch=arm64", "platform=macOS,arch=x86_64", "generic/platform=iOS Simulator"};

// The tests compare these texts word for word, so a change of wording has to be made there too.
const std::string kShapeMessage = "Xcode requires a project, scheme, and bounded typed options.";
const std::string kProjectMessage = "Project/workspace must be a portable relative workspace path.";
const std::string kSchemeMessage = "Invalid Xcode scheme.";
const std::string kSelectionMessage = "Invalid or repeated test selection.";
const std::string kConfigurationMessage = "Only Debug or Release configuration is supported.";
const std::string kSdkMessage = "Choose macOS or iOS Simulator SDK; device builds require a separate route.";
const std::string kDestinationMessage = "Choose this Mac or an explicit iOS/iPadOS simulator destination.";
const std::string kOutputPathMessage = "Build outputs must use relative task paths; results require .xcresult.";
const std::string kParallelMessage = "This bounded test route requires parallel testing disabled.";
const std::string kTimeoutMessage = "Destination timeout must be 1\u2013120 seconds.";
const std::string kPlatformMismatchMessage = "SDK and destination select different platforms.";

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N>& choices) {
  return std::find(choices.begin(), choices.end(), text) != choices.end();
}

// ^[A-Za-z0-9][A-Za-z0-9 ._-]*\z
bool isSchemeName(std::string_view scheme) {
  // The limit counts bytes. The first character must be a letter or digit, which keeps a scheme
  // from reading as an option: "-App" is refused.
  if (scheme.empty() || scheme.size() > 180) return false;
  if (!isAsciiLetter(scheme.front()) && !isAsciiDigit(scheme.front())) return false;
  return std::all_of(scheme.begin() + 1, scheme.end(), [](char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == ' ' || c == '.' || c == '_' || c == '-';
  });
}

// ^[A-Za-z_][A-Za-z0-9_./(): -]*\z, without "..".
bool isTestSelector(std::string_view selector) {
  // ".." is refused anywhere in the selector, even between letters as in "a..b", because dots and
  // slashes are otherwise allowed.
  if (selector.empty() || selector.size() > 300 || selector.find("..") != std::string_view::npos) return false;
  if (!isAsciiLetter(selector.front()) && selector.front() != '_') return false;
  return std::all_of(selector.begin() + 1, selector.end(), [](char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '.' || c == '/' || c == '(' || c == ')' ||
           c == ':' || c == ' ' || c == '-';
  });
}

bool isDestination(std::string_view destination) {
  if (isOneOf(destination, kFixedDestinations)) return true;
  if (!destination.starts_with(kSimulatorDestinationPrefix)) return false;
  const std::string_view identifier = destination.substr(kSimulatorDestinationPrefix.size());
  // 36 is the length of the plain hyphenated UUID form; the same UUID in braces has 38 characters
  // and is refused before parsing.
  return identifier.size() == 36 && support::Uuid::parse(identifier).has_value();
}

// A decimal integer from 1 to 120 in its plain printed form.
bool isDestinationTimeout(std::string_view text) {
  // The three-digit limit keeps the sum below from overflowing. Refusing a leading zero rules out
  // "0" as well as "010", which would otherwise count as 10.
  if (text.empty() || text.size() > 3 || text.front() == '0') return false;
  if (!std::all_of(text.begin(), text.end(), isAsciiDigit)) return false;
  int value = 0;
  // "120" builds up as 1, 12, 120 and passes; "121" ends one above the limit.
  for (char c : text) value = value * 10 + (c - '0');
  return value >= 1 && value <= 120;
}

bool isResultBundlePath(std::string_view path) {
  return KivoExecutionPlacementContract::isPortableWorkspacePath(path) && path.ends_with(".xcresult");
}

// Lives for one walk over the options. `seen` holds option names without their values, but test
// selections with their selector; the other two stay empty unless an accepted value was given.
struct OptionState {
  std::set<std::string, std::less<>> seen;
  std::optional<std::string> sdk;
  std::optional<std::string> destination;
};

// The message for an option with a value that is not accepted, or nothing.
std::optional<std::string> checkValuedOption(std::string_view option, std::string_view value, bool testing,
                                             OptionState& state) {
  if (option == "-configuration") {
    if (value == "Debug" || value == "Release") return std::nullopt;
    return kConfigurationMessage;
  }
  if (option == "-sdk") {
    if (value != "macosx" && value != "iphonesimulator") return kSdkMessage;
    // Kept for the comparison with the destination, which may come earlier or later in the list.
    state.sdk = std::string(value);
    return std::nullopt;
  }
  if (option == "-destination") {
    if (!isDestination(value)) return kDestinationMessage;
    state.destination = std::string(value);
    return std::nullopt;
  }
  if (option == "-derivedDataPath") {
    if (KivoExecutionPlacementContract::isPortableWorkspacePath(value)) return std::nullopt;
    return kOutputPathMessage;
  }
  if (option == "-resultBundlePath") {
    if (isResultBundlePath(value)) return std::nullopt;
    return kOutputPathMessage;
  }
  if (option == "-parallel-testing-enabled") {
    // Refused outside a test run even with the accepted value "NO".
    if (value == "NO" && testing) return std::nullopt;
    return kParallelMessage;
  }
  if (option == "-destination-timeout") {
    if (isDestinationTimeout(value)) return std::nullopt;
    return kTimeoutMessage;
  }
  // Whatever no branch above recognizes ends here, so a new option stays refused until it gets a
  // branch of its own.
  return "Unsupported Xcode option: " + std::string(option) +
         ". Provisioning, device registration, signing overrides, and publication require a separate decision.";
}

std::optional<std::string> checkOptions(const std::vector<std::string>& arguments, bool testing) {
  OptionState state;
  // Entries 0 and 1 are the project path and the scheme, which `validationError` has checked
  // before calling.
  std::size_t index = 2;
  while (index < arguments.size()) {
    const std::string& option = arguments[index];
    if (option.starts_with(kTestSelectionPrefix)) {
      const std::string_view selector = std::string_view(option).substr(kTestSelectionPrefix.size());
      // The whole argument is the key, so two different selectors may stand side by side while the
      // same one twice is refused.
      if (!testing || !isTestSelector(selector) || state.seen.contains(option)) return kSelectionMessage;
      state.seen.insert(option);
      index += 1;
      continue;
    }
    if (state.seen.contains(option)) return "Repeated Xcode option: " + option + ".";
    // Recorded before the value is looked at, so a second "-configuration" is a repeat whether its
    // value is the same or not.
    state.seen.insert(option);
    if (isOneOf(option, kOptionsWithoutValue)) {
      index += 1;
      continue;
    }
    // Guards the read of `index + 1` below. Unknown options pass here too: one at the very end is
    // reported as lacking a value, not as unsupported.
    if (index + 1 >= arguments.size()) return "Missing value for Xcode option " + option + ".";
    if (auto refused = checkValuedOption(option, arguments[index + 1], testing, state)) return refused;
    index += 2;
  }
  // With only one of the two given there is nothing to compare, and the options pass.
  if (state.sdk && state.destination) {
    const bool simulatorDestination = state.destination->find("iOS Simulator") != std::string::npos;
    // The text is found in both the generic and the id form. "iphonesimulator" with
    // "platform=macOS" gives false against true, a mismatch.
    if (simulatorDestination != (*state.sdk == "iphonesimulator")) return kPlatformMismatchMessage;
  }
  return std::nullopt;
}

}  // namespace

bool KivoXcodeInvocationPolicy::projectPathIsValid(std::string_view path) {
  return KivoExecutionPlacementContract::isPortableWorkspacePath(path) &&
         (path.ends_with(kProjectSuffix) || path.ends_with(kWorkspaceSuffix));
}

bool KivoXcodeInvocationPolicy::executableArgumentsAreValid(std::string_view commandID,
                                                            const std::vector<std::string>& argv) {
  // Three is the length of the shortest accepted vector, the scheme listing, and makes entries 0
  // to 2 readable below.
  if (argv.size() < 3) return false;
  const bool workspace = argv[0] == "-workspace";
  if (!workspace && argv[0] != "-project") return false;
  if (!projectPathIsValid(argv[1])) return false;
  // The path is known to end in one of the two suffixes, so this one comparison catches a mismatch
  // in both directions.
  if (workspace != argv[1].ends_with(kWorkspaceSuffix)) return false;
  if (commandID == "xcode.list_schemes") return argv.size() == 3 && argv[2] == "-list";
  const bool testing = commandID == "xcode.test";
  if (!testing && commandID != "xcode.build") return false;
  // The length is tested first because entry 4 is read in the same condition.
  if (argv.size() < 5 || argv[2] != "-scheme" || argv[4] != (testing ? "test" : "build")) return false;
  // Drops the flag, "-scheme" and the action, which are already checked: {"-project",
  // "App.xcodeproj", "-scheme", "App", "build", "-sdk", "macosx"} becomes {"App.xcodeproj", "App",
  // "-sdk", "macosx"}.
  std::vector<std::string> projectArguments{argv[1], argv[3]};
  projectArguments.insert(projectArguments.end(), argv.begin() + 5, argv.end());
  return !validationError(projectArguments, testing).has_value();
}

std::optional<std::string> KivoXcodeInvocationPolicy::validationError(const std::vector<std::string>& projectArguments,
                                                                      bool testing) {
  // The upper bound counts path and scheme, leaving room for 26 option strings; the lower one
  // makes the two reads below valid.
  if (projectArguments.size() < 2 || projectArguments.size() > 28) return kShapeMessage;
  if (!projectPathIsValid(projectArguments[0])) return kProjectMessage;
  if (!isSchemeName(projectArguments[1])) return kSchemeMessage;
  return checkOptions(projectArguments, testing);
}

}  // namespace kivo
