// What the developer-tool stand-in is asked to do: the exact argument lists the Apple developer
// worker passes to xcodebuild, swift, swiftc and xcrun (simctl, xcresulttool), each recognised
// as one stage with the values it carries. Any other list is not recognised (the tool exits 64).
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

// `tool` is the name the stand-in runs as ("xcodebuild", "swift", "swiftc", "xcrun"); the
// arguments follow the program name.
std::optional<ToolInvocation> recognizeToolInvocation(std::string_view tool, const std::vector<std::string>& arguments);

}  // namespace platform::devtools
