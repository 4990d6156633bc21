/*
 * Turns a tool name and its argument list into a stage name plus the few values that vary between
 * calls, or into nothing when the list fits no known form. The entry point at the end picks a
 * matcher by tool name, and xcrun goes one level deeper by its first argument. Most matchers
 * compare whole lists, so order and spelling count; only the catalog form of xcodebuild loops over
 * options. Matching works on the strings alone and never touches the file system.
 */
#include "Platform/devtools/tool_invocation.h"

#include <algorithm>

namespace platform::devtools {
namespace {

using Arguments = std::vector<std::string>;

// Shared start of both swift forms: alone it is the build, and with one more argument it asks for
// the binary directory.
const Arguments kPackageBuild{"build",          "--package-path", ".",
                              "--scratch-path", "DerivedData",    "--disable-automatic-resolution",
                              "--skip-update",  "--jobs",         "1"};
const std::string kSimulatorDestinationPrefix = "platform=iOS Simulator,id=";
// The folder follows from the common build arguments: derived data in DerivedData, configuration
// Debug, SDK iphonesimulator. Change those and this path together, or the install command stops
// matching the built product.
const std::string kInstalledApp = "DerivedData/Build/Products/Debug-iphonesimulator/TaskApp.app";

Arguments concatenated(const Arguments& first, const Arguments& second) {
  Arguments all = first;
  all.insert(all.end(), second.begin(), second.end());
  return all;
}

bool isAbsolute(const std::string& path) { return path.starts_with('/'); }

// A path relative to the working directory that stays below it.
bool isRelativeBelow(const std::string& path) {
  if (path.empty() || isAbsolute(path)) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    // Only a component that is exactly two dots is refused: "App/../X.xcodeproj" fails at its
    // second component, while "..App/X.xcodeproj" passes.
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

// Compared as whole arguments, so the signing setting matches only with the value NO.
const Arguments kCatalogFlagOptions{"-disableAutomaticPackageResolution", "-onlyUsePackageVersionsFromResolvedFile",
                                    "-skipPackageUpdates", "CODE_SIGNING_ALLOWED=NO"};
// Each of these consumes the argument after it. The parser below and catalogOptionTakesValue share
// this list, so an option added here reaches both.
const Arguments kCatalogValueOptions{"-configuration",   "-sdk",
                                     "-destination",     "-derivedDataPath",
                                     "-resultBundlePath", "-parallel-testing-enabled",
                                     "-destination-timeout"};

bool listed(const Arguments& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The forms the runner host's Xcode catalog commands give the build tool: a project or
// workspace, then either -list or a scheme, the action and options of the closed set.
std::optional<ToolInvocation> catalogXcodebuild(const Arguments& a) {
  // The size check comes first because the tests below index up to a[2].
  if (a.size() < 3 || !isRelativeBelow(a[1])) return std::nullopt;
  if (!((a[0] == "-project" && a[1].ends_with(".xcodeproj")) ||
        (a[0] == "-workspace" && a[1].ends_with(".xcworkspace")))) {
    return std::nullopt;
  }
  if (a.size() == 3) {
    if (a[2] == "-list") return ToolInvocation{"xcode.list_schemes", {a[0], a[1]}};
    return std::nullopt;
  }
  // Exactly four arguments also end here, since a scheme needs an action after it.
  if (a.size() < 5 || a[2] != "-scheme" || a[3].empty() || (a[4] != "build" && a[4] != "test")) return std::nullopt;
  const bool testing = a[4] == "test";
  // The values start with three fixed entries: project flag, path, scheme. The accepted options
  // follow in their given order, so "-project A.xcodeproj -scheme S build -sdk iphonesimulator"
  // gives -project, A.xcodeproj, S, -sdk, iphonesimulator. Repeated options are all kept.
  ToolInvocation invocation{testing ? "xcode.test" : "xcode.build", {a[0], a[1], a[3]}};
  for (std::size_t index = 5; index < a.size(); ++index) {
    const std::string& option = a[index];
    invocation.values.push_back(option);
    if (listed(kCatalogFlagOptions, option)) continue;
    if (option.starts_with("-only-testing:")) {
      // Test filters are valid only with the test action; one on a build rejects the whole list.
      if (!testing) return std::nullopt;
      continue;
    }
    // An unknown option, or a value option standing last with no value, rejects the whole list.
    if (!listed(kCatalogValueOptions, option) || index + 1 == a.size()) return std::nullopt;
    // The increment skips the value, so it is never checked as an option itself, even if it starts
    // with a dash.
    invocation.values.push_back(a[++index]);
  }
  return invocation;
}

std::optional<ToolInvocation> xcodebuild(const Arguments& a) {
  if (a == concatenated(commonBuildArguments(), {"-destination", "generic/platform=iOS Simulator", "-resultBundlePath",
                                                 "BuildResult.xcresult", "build"})) {
    return ToolInvocation{"ios.build", {}};
  }
  // 17 common arguments, the destination pair and 7 closing ones make 26. Testing the size first
  // keeps the iterator ranges and indexes within the list.
  if (a.size() == 26 && Arguments(a.begin(), a.begin() + 17) == commonBuildArguments() && a[17] == "-destination" &&
      a[18].starts_with(kSimulatorDestinationPrefix) && a[18].size() > kSimulatorDestinationPrefix.size() &&
      Arguments(a.begin() + 19, a.end()) == Arguments{"-destination-timeout", "120", "-parallel-testing-enabled", "NO",
                                                      "-resultBundlePath", "TestResult.xcresult", "test"}) {
    // Only the device id is passed on: "platform=iOS Simulator,id=ABC" gives "ABC". The length
    // test above has already refused an empty id.
    return ToolInvocation{"ios.ui-tests", {a[18].substr(kSimulatorDestinationPrefix.size())}};
  }
  // The fixed forms begin with -quiet, which the catalog form refuses as a first argument, so a
  // near miss of either one ends as unrecognised.
  return catalogXcodebuild(a);
}

std::optional<ToolInvocation> swift(const Arguments& a) {
  if (a == kPackageBuild) return ToolInvocation{"swift.build", {}};
  if (a == concatenated(kPackageBuild, {"--show-bin-path"})) return ToolInvocation{"swift.binary-location", {}};
  return std::nullopt;
}

std::optional<ToolInvocation> swiftc(const Arguments& a) {
  if (a.size() == 8 && a[0] == "-parse-as-library" && a[1] == "-sdk" && isAbsolute(a[2]) &&
      a[3] == "-module-cache-path" && a[4] == "DerivedData/ModuleCache" && a[5] == "Source.swift" && a[6] == "-o" &&
      isAbsolute(a[7])) {
    // The two absolute paths are the only free parts: first the SDK, then the output file.
    return ToolInvocation{"macos.build", {a[2], a[7]}};
  }
  return std::nullopt;
}

// Receives the arguments after "simctl". Names, ids and other free parts are passed on unchecked,
// in command-line order, while fixed words such as "-b" are matched and dropped.
std::optional<ToolInvocation> simctl(const Arguments& a) {
  if (a == Arguments{"list", "runtimes", "-j"}) return ToolInvocation{"simulator.discover", {}};
  if (a.size() == 4 && a[0] == "create") return ToolInvocation{"simulator.create", {a[1], a[2], a[3]}};
  if (a.size() == 2 && a[0] == "boot") return ToolInvocation{"simulator.boot", {a[1]}};
  if (a.size() == 3 && a[0] == "bootstatus" && a[2] == "-b") return ToolInvocation{"simulator.ready", {a[1]}};
  if (a.size() == 3 && a[0] == "install" && a[2] == kInstalledApp) return ToolInvocation{"simulator.install", {a[1]}};
  if (a.size() == 4 && a[0] == "launch" && a[1] == "--terminate-running-process") {
    return ToolInvocation{"simulator.launch", {a[2], a[3]}};
  }
  if (a.size() == 4 && a[0] == "io" && a[2] == "screenshot" && isAbsolute(a[3])) {
    return ToolInvocation{"simulator.capture", {a[1], a[3]}};
  }
  if (a.size() == 2 && a[0] == "shutdown") return ToolInvocation{"simulator.shutdown", {a[1]}};
  if (a.size() == 2 && a[0] == "delete") return ToolInvocation{"simulator.delete", {a[1]}};
  return std::nullopt;
}

std::optional<ToolInvocation> xcresulttool(const Arguments& a) {
  // The summary and the test tree differ only in one word before this shared tail.
  const Arguments query{"--path", "TestResult.xcresult", "--schema-version", "0.4.0", "--compact"};
  if (a == concatenated({"get", "test-results", "summary"}, query)) return ToolInvocation{"ios.test-summary", {}};
  if (a == concatenated({"get", "test-results", "tests"}, query)) return ToolInvocation{"ios.test-tree", {}};
  if (a == Arguments{"export", "attachments", "--path", "TestResult.xcresult", "--output-path", "AppCaptureExport",
                     "--test-id", std::string(kCaptureTestIdentifier), "--schema-version", "0.4.0"}) {
    return ToolInvocation{"ios.capture-export", {}};
  }
  return std::nullopt;
}

}  // namespace

// Built on the first call and then shared, so the returned reference stays valid until the program
// ends. The test form relies on there being 17 entries.
const std::vector<std::string>& commonBuildArguments() {
  static const Arguments arguments{"-quiet",
                                   "-project",
                                   "TaskApp.xcodeproj",
                                   "-scheme",
                                   "TaskApp",
                                   "-configuration",
                                   "Debug",
                                   "-sdk",
                                   "iphonesimulator",
                                   "-derivedDataPath",
                                   "DerivedData",
                                   "-jobs",
                                   "1",
                                   "-disableAutomaticPackageResolution",
                                   "-onlyUsePackageVersionsFromResolvedFile",
                                   "-skipPackageUpdates",
                                   "CODE_SIGNING_ALLOWED=NO"};
  return arguments;
}

// Lets a reader of the catalog values tell a pair from a lone flag: true for "-sdk", false for
// "-skipPackageUpdates" and for a test filter.
bool catalogOptionTakesValue(std::string_view option) { return listed(kCatalogValueOptions, std::string(option)); }

std::optional<ToolInvocation> recognizeToolInvocation(std::string_view tool,
                                                      const std::vector<std::string>& arguments) {
  if (tool == "xcodebuild") return xcodebuild(arguments);
  if (tool == "swift") return swift(arguments);
  if (tool == "swiftc") return swiftc(arguments);
  // Without the emptiness check, begin() + 1 would step past the end of an empty list.
  if (tool == "xcrun" && !arguments.empty()) {
    const Arguments rest(arguments.begin() + 1, arguments.end());
    if (arguments[0] == "simctl") return simctl(rest);
    if (arguments[0] == "xcresulttool") return xcresulttool(rest);
  }
  return std::nullopt;
}

}  // namespace platform::devtools
