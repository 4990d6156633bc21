#include "Platform/devtools/xcode_project.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/devtools/developer_tool_stand_in.h"
#include "Platform/fs/test_scratch_dir.h"

namespace platform::devtools {
namespace {

namespace stdfs = std::filesystem;
using Arguments = std::vector<std::string>;

// Holds the cases the section scan must tell apart: a bare and a quoted name, a productName line
// that must not pass for a name, a name nested in buildSettings, and Debug and Release each given
// twice. Two targets and two configurations are expected from it.
const char* kProject = R"(// !$*UTF8*$!
{
	objects = {
/* Begin PBXNativeTarget section */
		A1 /* Tool */ = {
			isa = PBXNativeTarget;
			name = Tool;
			productName = Tool;
		};
		A2 /* ToolTests */ = {
			isa = PBXNativeTarget;
			name = "ToolTests";
		};
/* End PBXNativeTarget section */
/* Begin XCBuildConfiguration section */
		G1 /* Debug */ = {
			buildSettings = {
				name = NotAConfiguration;
			};
			name = Debug;
		};
		G2 /* Release */ = {
			name = Release;
		};
		G3 /* Debug */ = {
			name = Debug;
		};
		G4 = {
			name = Release;
		};
/* End XCBuildConfiguration section */
	};
}
)";

// Three methods count: testAdds, testSubtracts and testParses. The others are there to be passed
// over: helper and setUp lack the test prefix, testWithArgument takes a parameter, and
// testNotATest sits in a class that is not an XCTestCase, which also checks that the class before
// it is no longer current.
const char* kTests = R"(import XCTest
final class ToolTests: XCTestCase {
    func testAdds() {}
    @MainActor func testSubtracts() { }
    func helper() {}
    func testWithArgument(_ x: Int) {}
}
class Helper {
    func testNotATest() {}
}
class ParsingTests: XCTestCase {
  override func setUp() {}
  func testParses() {}
}
)";

// A workspace directory holding Tool.xcodeproj with two shared schemes, Tool.xcworkspace, and
// Swift sources with test cases, one of them inside build output that is never read.
class XcodeProjectTest : public ::testing::Test {
 protected:
  XcodeProjectTest() {
    write("Tool.xcodeproj/project.pbxproj", kProject);
    write("Tool.xcodeproj/xcshareddata/xcschemes/Tool.xcscheme", "<Scheme/>");
    write("Tool.xcodeproj/xcshareddata/xcschemes/Release Tool.xcscheme", "<Scheme/>");
    // One reference lies below the workspace's directory and is followed; the other climbs out
    // through ".." and is dropped.
    write("Tool.xcworkspace/contents.xcworkspacedata",
          "<Workspace version = \"1.0\">\n<FileRef location = \"group:Tool.xcodeproj\"></FileRef>\n"
          "<FileRef location = \"group:../Outside.xcodeproj\"></FileRef>\n</Workspace>\n");
    // The directory and the first class share the name ToolTests, so target and class selectors
    // can look alike in the tests below.
    write("Tests/ToolTests/ToolTests.swift", kTests);
    write("Sources/Tool/main.swift", "print(1)\n");
    // A well-formed test class in a skipped directory: if the walk entered DerivedData, the count
    // of three tests would become four.
    write("DerivedData/Gen/GeneratedTests.swift", "class GeneratedTests: XCTestCase {\n func testNo() {}\n}\n");
  }
  void write(const std::string& relative, const std::string& text) const {
    const stdfs::path path = scratch_ / relative;
    stdfs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before a test reads it.
    std::ofstream(path) << text;
  }

  struct Answer {
    int status;
    std::string out;
    std::string err;
  };
  // The stand-in run as the catalog runs it: no DEVELOPER_DIR, in the workspace directory.
  Answer xcodebuild(const Arguments& arguments) const {
    // In-memory files take the output without a reader on the other side; a pipe could fill up and
    // block the run, since it is read after the run has returned.
    const int out = ::memfd_create("out", MFD_CLOEXEC);
    const int err = ::memfd_create("err", MFD_CLOEXEC);
    StandInRun run;
    run.invokedAs = "xcodebuild";
    run.arguments = arguments;
    run.workingDirectory = scratch_.path();
    run.standardOutput = out;
    run.standardError = err;
    // Braced initialisers are evaluated from left to right, so the run has finished before either
    // descriptor is read.
    Answer answer{runDeveloperToolStandIn(run), read(out), read(err)};
    ::close(out);
    ::close(err);
    return answer;
  }
  // The run wrote through this same descriptor and left its offset behind the text, so reading has
  // to start with a seek back to 0.
  static std::string read(int fd) {
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    // The leading :: is needed, as the member function of the same name hides the system call. The
    // loop ends at the end of the file or on an error.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

  platform::fs::testing::ScratchDir scratch_;
};

TEST_F(XcodeProjectTest, ReadsTargetsConfigurationsAndSharedSchemes) {
  const std::optional<XcodeContainer> project = readXcodeContainer(scratch_ / "Tool.xcodeproj");
  ASSERT_TRUE(project.has_value());
  EXPECT_FALSE(project->workspace);
  EXPECT_EQ(project->name, "Tool");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(project->targets, (Arguments{"Tool", "ToolTests"}));
  // Debug and Release appear once although the section names them twice, and the nested
  // NotAConfiguration is absent.
  EXPECT_EQ(project->configurations, (Arguments{"Debug", "Release"}));
  EXPECT_EQ(project->schemes, (Arguments{"Release Tool", "Tool"}));

  // A workspace shares the schemes of the projects it names below its directory.
  write("Outside.xcodeproj/xcshareddata/xcschemes/Outside.xcscheme", "<Scheme/>");
  const std::optional<XcodeContainer> workspace = readXcodeContainer(scratch_ / "Tool.xcworkspace");
  ASSERT_TRUE(workspace.has_value());
  EXPECT_TRUE(workspace->workspace);
  EXPECT_EQ(workspace->schemes, (Arguments{"Release Tool", "Tool"}));

  EXPECT_FALSE(readXcodeContainer(scratch_ / "Missing.xcodeproj").has_value());
  // The directory exists here but holds no project.pbxproj, which counts the same as a missing
  // project.
  stdfs::create_directory(scratch_ / "Empty.xcodeproj");
  EXPECT_FALSE(readXcodeContainer(scratch_ / "Empty.xcodeproj").has_value());
}

TEST_F(XcodeProjectTest, FindsTheTestCasesOfXCTestClassesAndSelectsThem) {
  const std::vector<SwiftTestCase> tests = swiftTestCases(scratch_.path());
  // Must be an ASSERT, since the lines below index the list. Both classes are in one file, so the
  // order checked is the order within that file.
  ASSERT_EQ(tests.size(), 3u);
  EXPECT_EQ(tests[0].identifier, "ToolTests/testAdds()");
  EXPECT_EQ(tests[1].identifier, "ToolTests/testSubtracts()");
  EXPECT_EQ(tests[2].identifier, "ParsingTests/testParses()");
  EXPECT_EQ(tests[0].target, "ToolTests");
  // The accepted forms for one test: the target or class alone, target and class, the full path,
  // and class and method without the target.
  for (const char* selector : {"ToolTests", "ToolTests/ToolTests", "ToolTests/ToolTests/testAdds", "ToolTests/testAdds"}) {
    EXPECT_TRUE(selectsTest(selector, tests[0])) << selector;
  }
  // Another method, another class, and two beginnings of a right name: "Tool" and "testAdd" must
  // not match by prefix.
  for (const char* selector : {"ToolTests/testSubtracts", "ParsingTests", "Tool", "ToolTests/testAdd"}) {
    EXPECT_FALSE(selectsTest(selector, tests[0])) << selector;
  }
}

TEST_F(XcodeProjectTest, AsTheCatalogBuildToolListsBuildsAndTests) {
  Answer answer = xcodebuild({"-project", "Tool.xcodeproj", "-list"});
  EXPECT_EQ(answer.status, 0) << answer.err;
  EXPECT_EQ(answer.out,
            "Information about project \"Tool\":\n"
            "    Targets:\n        Tool\n        ToolTests\n\n"
            "    Build Configurations:\n        Debug\n        Release\n\n"
            "    If no build configuration is specified and -scheme is not passed then \"Release\" is used.\n\n"
            "    Schemes:\n        Release Tool\n        Tool\n");
  // A workspace listing goes straight to the schemes, without the target and configuration blocks
  // of a project.
  answer = xcodebuild({"-workspace", "Tool.xcworkspace", "-list"});
  EXPECT_EQ(answer.out, "Information about workspace \"Tool\":\n    Schemes:\n        Release Tool\n        Tool\n");

  // The relative DD and Build.xcresult are resolved against the run's working directory, which is
  // why both are looked for under the scratch directory.
  answer = xcodebuild({"-project", "Tool.xcodeproj", "-scheme", "Tool", "build", "-configuration", "Release",
                       "-derivedDataPath", "DD", "-resultBundlePath", "Build.xcresult"});
  EXPECT_EQ(answer.status, 0) << answer.err;
  EXPECT_EQ(answer.out, "Building scheme \"Tool\" of project \"Tool\" (configuration Release)\n** BUILD SUCCEEDED **\n");
  EXPECT_TRUE(stdfs::is_regular_file(scratch_ / "DD/Build/Products/Release/Tool"));
  EXPECT_TRUE(stdfs::is_regular_file(scratch_ / "Build.xcresult/Info.plist"));
  // Without -configuration the build uses Debug. The simulator SDK adds its suffix to the products
  // directory and makes the product an app bundle, Debug-iphonesimulator/Tool.app/Tool, where the
  // build above left a plain file Release/Tool.
  answer = xcodebuild({"-workspace", "Tool.xcworkspace", "-scheme", "Tool", "build", "-sdk", "iphonesimulator",
                       "-derivedDataPath", "DD"});
  EXPECT_TRUE(stdfs::is_regular_file(scratch_ / "DD/Build/Products/Debug-iphonesimulator/Tool.app/Tool"));

  answer = xcodebuild({"-project", "Tool.xcodeproj", "-scheme", "Tool", "test"});
  EXPECT_EQ(answer.status, 0) << answer.err;
  EXPECT_EQ(answer.out,
            "Testing scheme \"Tool\" of project \"Tool\" (configuration Debug)\n"
            "Test case 'ToolTests/testAdds()' passed\nTest case 'ToolTests/testSubtracts()' passed\n"
            "Test case 'ParsingTests/testParses()' passed\n"
            "Executed 3 tests, with 0 failures\n** TEST SUCCEEDED **\n");
  // The selector has the Class/test form and leaves one of the three tests, so the summary must
  // also change to the singular, "1 test".
  answer = xcodebuild({"-project", "Tool.xcodeproj", "-scheme", "Tool", "test", "-only-testing:ToolTests/testAdds"});
  EXPECT_EQ(answer.out,
            "Testing scheme \"Tool\" of project \"Tool\" (configuration Debug)\n"
            "Test case 'ToolTests/testAdds()' passed\nExecuted 1 test, with 0 failures\n** TEST SUCCEEDED **\n");
}

TEST_F(XcodeProjectTest, AMissingProjectOrSchemeFailsAsTheBuildToolDoes) {
  // A missing container gives 66, even when a scheme and an action are also passed; a container
  // that exists but lacks the scheme gives 65.
  const struct {
    Arguments arguments;
    int status;
    std::string err;
  } cases[] = {
      {{"-project", "Gone.xcodeproj", "-list"}, 66, "xcodebuild: error: 'Gone.xcodeproj' does not exist.\n"},
      {{"-workspace", "Gone.xcworkspace", "-scheme", "Tool", "test"},
       66,
       "xcodebuild: error: 'Gone.xcworkspace' does not exist.\n"},
      {{"-project", "Tool.xcodeproj", "-scheme", "Other", "build"},
       65,
       "xcodebuild: error: The project named \"Tool\" does not contain a scheme named \"Other\". The \"-list\" "
       "option can be used to find the names of the schemes in the project.\n"},
  };
  for (const auto& c : cases) {
    const Answer answer = xcodebuild(c.arguments);
    // The second argument is the container's path, which labels the failing row.
    EXPECT_EQ(answer.status, c.status) << c.arguments[1];
    EXPECT_EQ(answer.err, c.err);
    // A failed run must keep standard output empty, so no "Building scheme" line may be written
    // before the container and scheme have been found.
    EXPECT_EQ(answer.out, "");
  }
}

}  // namespace
}  // namespace platform::devtools
