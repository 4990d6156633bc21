/*
 * Pins down the Xcode argument rules with tables of accepted and refused input. The first table
 * runs whole argument vectors and expects only yes or no. The second puts options behind a fixed
 * valid project and scheme and compares the exact message, so it also shows which rule refused.
 * The last test covers the size limits, the path and the scheme, where the order of the checks
 * decides the message.
 */
#include "KivoProtocol/tasks/xcode_invocation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

using Policy = KivoXcodeInvocationPolicy;
using Arguments = std::vector<std::string>;

struct VectorCase {
  const char* commandID;
  Arguments argv;
  bool valid;
};

TEST(KivoXcodeInvocationPolicy, ArgumentVectorsAsATable) {
  // Apart from the accepted rows, each vector departs from a valid one in a single respect:
  // length, flag against suffix, action against command, an unknown command, the form of the path,
  // or "-target" in place of "-scheme". The "xcode.archive" row would pass as "xcode.build", so
  // the command name alone refuses it.
  const std::vector<VectorCase> cases{
      {"xcode.list_schemes", {"-project", "App.xcodeproj", "-list"}, true},
      {"xcode.list_schemes", {"-project", "App.xcodeproj", "-list", "extra"}, false},
      {"xcode.list_schemes", {"-workspace", "App.xcodeproj", "-list"}, false},
      {"xcode.list_schemes", {"-project", "App.xcworkspace", "-list"}, false},
      {"xcode.list_schemes", {"-project", "App.xcodeproj"}, false},
      {"xcode.build", {"-workspace", "App.xcworkspace", "-scheme", "App", "build"}, true},
      {"xcode.build", {"-workspace", "App.xcworkspace", "-scheme", "App", "test"}, false},
      {"xcode.test", {"-workspace", "App.xcworkspace", "-scheme", "App", "build"}, false},
      {"xcode.test", {"-project", "Sub/App.xcodeproj", "-scheme", "App Tests", "test"}, true},
      {"xcode.archive", {"-project", "App.xcodeproj", "-scheme", "App", "build"}, false},
      {"xcode.build", {"-project", "/abs/App.xcodeproj", "-scheme", "App", "build"}, false},
      {"xcode.build", {"-project", "../App.xcodeproj", "-scheme", "App", "build"}, false},
      {"xcode.build", {"-project", "a\\App.xcodeproj", "-scheme", "App", "build"}, false},
      {"xcode.build", {"-project", "a:App.xcodeproj", "-scheme", "App", "build"}, false},
      {"xcode.build", {"-project", "App.xcodeproj/", "-scheme", "App", "build"}, false},
      {"xcode.build", {"-project", "App.xcodeproj", "-target", "App", "build"}, false},
  };
  for (const VectorCase& c : cases) {
    // The path is printed only if the vector has a second entry, so a shorter row could be added
    // without reading past its end.
    EXPECT_EQ(Policy::executableArgumentsAreValid(c.commandID, c.argv), c.valid)
        << c.commandID << " " << c.argv.size() << " " << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

// `message` is the exact text expected, or nothing when the options are acceptable.
struct OptionCase {
  Arguments options;
  bool testing;
  std::optional<std::string> message;
};

TEST(KivoXcodeInvocationPolicy, OptionsAsATable) {
  // The tail shared by the messages for unsupported options; the rows below put the option's own
  // name in front of it.
  const std::string unsupported =
      ". Provisioning, device registration, signing overrides, and publication require a separate decision.";
  // Several rows sit on a boundary. Timeouts 1 and 120 pass while 0 and 121 do not, and "010" and
  // "+5" fail on their spelling although their numbers are in range. The simulator id fails in
  // braces (38 characters) and with its last digit cut off (35). The unsupported options are
  // followed by "x" because without a next argument they would be reported as missing a value. The
  // same test selection is accepted or refused depending on `testing` alone.
  const std::vector<OptionCase> cases{
      {{}, false, std::nullopt},
      {{"-configuration", "Release"}, false, std::nullopt},
      {{"-configuration", "Profile"}, false, "Only Debug or Release configuration is supported."},
      {{"-configuration"}, false, "Missing value for Xcode option -configuration."},
      {{"-sdk", "iphoneos"}, false, "Choose macOS or iOS Simulator SDK; device builds require a separate route."},
      {{"-sdk", "iphonesimulator", "-destination", "platform=macOS"},
       false,
       "SDK and destination select different platforms."},
      {{"-sdk", "iphonesimulator", "-destination", "generic/platform=iOS Simulator"}, false, std::nullopt},
      {{"-sdk", "macosx", "-destination", "platform=macOS,arch=arm64"}, false, std::nullopt},
      {{"-destination", "platform=iOS Simulator,id=E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, false, std::nullopt},
      {{"-destination", "platform=iOS Simulator,id={E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"},
       false,
       "Choose this Mac or an explicit iOS/iPadOS simulator destination."},
      {{"-destination", "platform=iOS Simulator,id=E621E1F8-C36C-495A-93FC-0C247A3E6E5"},
       false,
       "Choose this Mac or an explicit iOS/iPadOS simulator destination."},
      {{"-destination", "platform=iOS,id=00008030"},
       false,
       "Choose this Mac or an explicit iOS/iPadOS simulator destination."},
      {{"-destination-timeout", "120"}, false, std::nullopt},
      {{"-destination-timeout", "1"}, false, std::nullopt},
      {{"-destination-timeout", "0"}, false, "Destination timeout must be 1\u2013120 seconds."},
      {{"-destination-timeout", "121"}, false, "Destination timeout must be 1\u2013120 seconds."},
      {{"-destination-timeout", "010"}, false, "Destination timeout must be 1\u2013120 seconds."},
      {{"-destination-timeout", "+5"}, false, "Destination timeout must be 1\u2013120 seconds."},
      {{"-only-testing:AppTests/testLogin"}, true, std::nullopt},
      {{"-only-testing:AppTests/testLogin"}, false, "Invalid or repeated test selection."},
      {{"-only-testing:AppTests/testLogin", "-only-testing:AppTests/testLogin"},
       true,
       "Invalid or repeated test selection."},
      {{"-only-testing:AppTests/testLogin", "-only-testing:AppTests/testLogout"}, true, std::nullopt},
      {{"-only-testing:AppTests/../x"}, true, "Invalid or repeated test selection."},
      {{"-skipPackageUpdates", "-skipPackageUpdates"}, false, "Repeated Xcode option: -skipPackageUpdates."},
      {{"-skipPackageUpdates", "CODE_SIGNING_ALLOWED=NO", "-disableAutomaticPackageResolution"}, false, std::nullopt},
      {{"-allowProvisioningUpdates", "x"}, false, "Unsupported Xcode option: -allowProvisioningUpdates" + unsupported},
      {{"CODE_SIGNING_ALLOWED=YES", "x"}, false, "Unsupported Xcode option: CODE_SIGNING_ALLOWED=YES" + unsupported},
      {{"-derivedDataPath", "build/Derived"}, false, std::nullopt},
      {{"-derivedDataPath", "/tmp/Derived"},
       false,
       "Build outputs must use relative task paths; results require .xcresult."},
      {{"-resultBundlePath", "out/Run.xcresult"}, false, std::nullopt},
      {{"-resultBundlePath", "out/Run.bundle"},
       false,
       "Build outputs must use relative task paths; results require .xcresult."},
      {{"-parallel-testing-enabled", "NO"}, true, std::nullopt},
      {{"-parallel-testing-enabled", "NO"}, false, "This bounded test route requires parallel testing disabled."},
      {{"-parallel-testing-enabled", "YES"}, true, "This bounded test route requires parallel testing disabled."},
      {{"-configuration", "Debug", "-configuration", "Debug"}, false, "Repeated Xcode option: -configuration."},
  };
  for (const OptionCase& c : cases) {
    // Path and scheme are valid in every row, so any message comes from the options.
    Arguments projectArguments{"App.xcodeproj", "App"};
    projectArguments.insert(projectArguments.end(), c.options.begin(), c.options.end());
    // The label shows only the first option; rows that share it are told apart by the values the
    // failure prints.
    EXPECT_EQ(Policy::validationError(projectArguments, c.testing), c.message)
        << (c.options.empty() ? std::string("<none>") : c.options.front());
  }
}

// Each call breaks one early rule, or sits right at its limit, and gives no options except in the
// oversized list.
TEST(KivoXcodeInvocationPolicy, ShapeProjectAndScheme) {
  EXPECT_EQ(Policy::validationError({"App.xcodeproj"}, false),
            "Xcode requires a project, scheme, and bounded typed options.");
  Arguments tooMany{"App.xcodeproj", "App"};
  // Two entries plus 27 make 29, one above the limit of 28. The repeated option would be refused
  // as well, so getting the shape message shows that the size is checked before the options.
  for (int i = 0; i < 27; ++i) tooMany.push_back("-skipPackageUpdates");
  EXPECT_EQ(Policy::validationError(tooMany, false), "Xcode requires a project, scheme, and bounded typed options.");
  // The trailing slash means the path no longer ends in ".xcodeproj".
  EXPECT_EQ(Policy::validationError({"App.xcodeproj/", "App"}, false),
            "Project/workspace must be a portable relative workspace path.");
  // The leading hyphen is what fails here; "App" passes elsewhere in these tests.
  EXPECT_EQ(Policy::validationError({"App.xcodeproj", "-App"}, false), "Invalid Xcode scheme.");
  EXPECT_EQ(Policy::validationError({"App.xcodeproj", std::string(181, 'a')}, false), "Invalid Xcode scheme.");
  // 180 characters is the longest scheme accepted; the line above has one more.
  EXPECT_EQ(Policy::validationError({"App.xcodeproj", std::string(180, 'a')}, false), std::nullopt);
  EXPECT_TRUE(Policy::projectPathIsValid("Sub/App.xcworkspace"));
  // ".xcode" is only the beginning of an accepted suffix, and the ending has to match in full.
  EXPECT_FALSE(Policy::projectPathIsValid("Sub/App.xcode"));
}

}  // namespace
}  // namespace kivo
