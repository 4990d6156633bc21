// What the developer-tool stand-in is asked to do: the exact argument lists the Apple developer
// worker passes to xcodebuild, swift, swiftc and xcrun (simctl, xcresulttool), and the forms the
// runner host's three Xcode catalog commands give xcodebuild, each recognised as one stage with
// the values it carries. Any other list is not recognised (the tool exits 64).
//
// The catalog forms (stages "xcode.list_schemes", "xcode.build", "xcode.test"):
//   -project P.xcodeproj | -workspace W.xcworkspace, the path relative and below the working
//   directory, then either -list (values: flag, path) or -scheme S build|test followed by options
//   of the catalog's closed set: -disableAutomaticPackageResolution,
//   -onlyUsePackageVersionsFromResolvedFile, -skipPackageUpdates, CODE_SIGNING_ALLOWED=NO,
//   -only-testing:SELECTOR (test only), and -configuration, -sdk, -destination, -derivedDataPath,
//   -resultBundlePath, -parallel-testing-enabled, -destination-timeout each with one value
//   (values: flag, path, scheme, then the options as given). The catalog has judged the values.
//
//   auto stage = recognizeToolInvocation("xcrun", {"simctl", "boot", udid});  // stage->name == "simulator.boot"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::devtools {

inline constexpr std::string_view kCaptureTestIdentifier = "KorvaneAppCaptureTests/testCaptureApprovedAppLaunch()";

struct ToolInvocation {
  std::string name;                 // the worker's stage name, e.g. "ios.build"
  std::vector<std::string> values;  // what the list carries, in order (UDID, paths, names)
};

// The common xcodebuild arguments of both iOS stages (17 texts).
const std::vector<std::string>& commonBuildArguments();

// A catalog xcodebuild option that is followed by its value.
bool catalogOptionTakesValue(std::string_view option);

// `tool` is the name the stand-in runs as ("xcodebuild", "swift", "swiftc", "xcrun"); the
// arguments follow the program name.
std::optional<ToolInvocation> recognizeToolInvocation(std::string_view tool, const std::vector<std::string>& arguments);

}  // namespace platform::devtools
