// What the developer-tool stand-in reads of an Xcode project or workspace in place of building
// it: the project's targets and build configurations (project.pbxproj), the shared schemes
// (xcshareddata/xcschemes/*.xcscheme) of a project or workspace and of the projects a workspace
// names (contents.xcworkspacedata), and the XCTest cases written in the Swift sources beside it.
// Every read is bounded; a reference that leaves the workspace's directory is not followed.
//
//   auto project = readXcodeContainer("App.xcodeproj");     // nothing when it does not exist
//   project->schemes;                                       // {"App"}
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::devtools {

struct XcodeContainer {
  bool workspace = false;
  std::string name;                         // the file name without its extension
  std::vector<std::string> targets;         // a project's native targets, in file order
  std::vector<std::string> configurations;  // a project's build configurations, first seen first
  std::vector<std::string> schemes;         // shared schemes, sorted, without repeats
};

// A project (a directory holding project.pbxproj) or a workspace (one holding
// contents.xcworkspacedata) at `path`; nothing when there is none.
std::optional<XcodeContainer> readXcodeContainer(const std::string& path);

struct SwiftTestCase {
  std::string target;      // the directory the source lies in
  std::string identifier;  // "Class/testName()"
};

// The `func test...()` methods of the XCTestCase classes in the Swift sources under `directory`
// (hidden directories, bundles and build outputs skipped), by source path, then file order.
std::vector<SwiftTestCase> swiftTestCases(const std::string& directory);

// Whether an -only-testing selector (Target, Target/Class, Target/Class/test, Class, Class/test)
// picks the test.
bool selectsTest(const std::string& selector, const SwiftTestCase& test);

}  // namespace platform::devtools
