/*
 * Exercises the task project builder from its generated text up to the finished copy on disk. The
 * first tests compare the texts made for one fixed plan, either as exact bytes, as a parsed
 * property list or by telling fragments. The next ones call generateTaskProject for the three
 * targets and then with input it must refuse. The fixture tests pass its result to prepareProject
 * inside a scratch directory and look at modes, contents and the JSON record. Refusals are
 * compared by their full sentence, so a changed wording in task_project_text is followed here,
 * while a different choice of sentence fails.
 */
#include "Brannic/workers/apple/task_project.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "Platform/fs/test_scratch_dir.h"
#include "Platform/plist/property_list.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/value.h"

namespace brannic {

using kivo::runner_host::RunnerHostAppleInvocation;
using kivo::runner_host::RunnerHostLinuxError;

namespace {

namespace stdfs = std::filesystem;
using Target = RunnerHostAppleInvocation::Target;

// The fixed prefix, ending in "t", followed by the 32 digits of kPlan in lower case and without
// hyphens. The two constants must change together, because the identifier and record tests expect
// them to describe the same plan.
const std::string kBundle = "com.velmora.korvane.task.t6f9619ff8b86d011b42d00c04fc964ff";
const support::Uuid kPlan = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Turns a refusal into its sentence so that a test can compare it in one expectation. Another
// exception type, such as std::system_error from a file-system failure, is not caught and fails
// the test instead of passing for a refusal. The final return is a marker that matches none of the
// expected sentences.
std::string refusal(const std::function<void()>& body) {
  try {
    body();
  } catch (const RunnerHostLinuxError& error) {
    return error.what();
  }
  return "(no refusal)";
}

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string,
// which then fails the comparison with the expected text.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The two digests use different letters so that the record test can tell the source digest from
// the toolchain digest. They are not hashes of the test source: the record has to repeat these
// approved values, while its "files" entries hold hashes of the written bytes.
RunnerHostAppleInvocation approved(Target target) {
  RunnerHostAppleInvocation task;
  task.target = target;
  task.sourcePath = "App/Main.swift";
  task.sourceSHA256 = std::string(64, 'a');
  task.developerDirectory = "/Applications/Xcode.app/Contents/Developer";
  task.toolchainSHA256 = std::string(64, 'b');
  return task;
}

TEST(TaskProjectTest, BundleIdentifierCarriesThePlanInLowerCase) {
  EXPECT_EQ(taskBundleIdentifier(kPlan), kBundle);
  // The same plan spelled in lower case must give the same identifier, so the result depends on
  // the UUID's value and not on how it was typed.
  EXPECT_EQ(taskBundleIdentifier(*support::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff")), kBundle);
}

// Both texts are pinned byte for byte, including the missing newline at the end. An edit to either
// generator, even in white space, has to be repeated here.
TEST(TaskProjectTest, PackageManifestAndCaptureTestBytes) {
  EXPECT_EQ(packageManifest(),
            "// swift-tools-version: 5.9\n"
            "import PackageDescription\n"
            "let package = Package(name: \"Task\", platforms: [.macOS(\"15.0\")],\n"
            "    products: [.executable(name: \"Task\", targets: [\"Task\"])],\n"
            "    targets: [.executableTarget(name: \"Task\")])");
  // The bundle identifier is expected twice: once to launch the app and once in the screenshot's
  // name.
  EXPECT_EQ(captureTestSource(kBundle),
            "import XCTest\n"
            "final class KorvaneAppCaptureTests: XCTestCase {\n"
            "    func testCaptureApprovedAppLaunch() {\n"
            "        let app = XCUIApplication(bundleIdentifier: \"" +
                kBundle +
                "\")\n"
                "        app.launch()\n"
                "        XCTAssertTrue(app.wait(for: .runningForeground, timeout: 15))\n"
                "        guard app.state == .runningForeground else { return }\n"
                "        let image = XCTAttachment(screenshot: app.screenshot())\n"
                "        image.name = \"Wrenholt app launch " +
                kBundle +
                "\"\n"
                "        image.lifetime = .keepAlways\n"
                "        add(image)\n"
                "    }\n"
                "}");
}

TEST(TaskProjectTest, AppPropertyListReadsBackAsTheAppDictionary) {
  // The list is parsed before it is compared, so the test fixes keys, values and value types but
  // leaves the XML layout free.
  const platform::plist::PropertyList info = platform::plist::parsePropertyList(appPropertyList(kBundle));
  using platform::plist::PropertyList;
  const std::vector<std::pair<std::string, PropertyList>> expected{
      {"CFBundleExecutable", PropertyList("Task")},     {"CFBundleIdentifier", PropertyList(kBundle)},
      {"CFBundleName", PropertyList("Wrenholt Task")},  {"CFBundlePackageType", PropertyList("APPL")},
      {"CFBundleVersion", PropertyList("1")},           {"CFBundleShortVersionString", PropertyList("1.0")},
      {"LSMinimumSystemVersion", PropertyList("15.0")}, {"NSHighResolutionCapable", PropertyList(true)}};
  // The equal count together with the lookups below rules out an extra key as well as a missing
  // one. The lookup is asserted before its pointer is dereferenced.
  ASSERT_EQ(info.members().size(), expected.size());
  for (const auto& [key, value] : expected) {
    ASSERT_NE(info.find(key), nullptr) << key;
    EXPECT_EQ(*info.find(key), value) << key;
  }
}

TEST(TaskProjectTest, ProjectFileAndSchemeCarryTheFixedTargets) {
  const std::string project = projectFile(kBundle);
  EXPECT_TRUE(project.starts_with("// !$*UTF8*$!\n{\n    archiveVersion = 1;"));
  // Fragments are checked instead of the whole project text. The semicolon after the bundle
  // identifier matters: without it the app's setting would also be found inside the UI test
  // bundle's setting, which continues with ".uitests".
  for (const std::string& piece :
       {std::string("objectVersion = 56;"), std::string("rootObject = 600000000000000000000001;"),
        std::string("PRODUCT_BUNDLE_IDENTIFIER = " + kBundle + ";"),
        std::string("PRODUCT_BUNDLE_IDENTIFIER = " + kBundle + ".uitests;"),
        std::string(
            "100000000000000000000003 = {\n            isa = PBXBuildFile; fileRef = 200000000000000000000005;"),
        std::string("productType = \"com.apple.product-type.bundle.ui-testing\""),
        std::string("TargetAttributes = {500000000000000000000002 = {TestTargetID = 500000000000000000000001; }; };"),
        std::string("TARGETED_DEVICE_FAMILY = \"1,2\""), std::string("CODE_SIGNING_ALLOWED = NO;")}) {
    EXPECT_NE(project.find(piece), std::string::npos) << piece;
  }
  const std::string scheme = schemeFile();
  EXPECT_TRUE(scheme.starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scheme LastUpgradeVersion=\"2700\" version=\"1.3\">"));
  // The scheme is the same for all tasks; it refers to targets by their fixed object identifiers
  // and must not contain the task's own identity.
  EXPECT_EQ(scheme.find(kBundle), std::string::npos);
  EXPECT_NE(scheme.find("BlueprintIdentifier=\"500000000000000000000002\" BuildableName=\"TaskAppUITests.xctest\""),
            std::string::npos);
}

TEST(TaskProjectTest, FileMapsByTarget) {
  // The file map iterates in byte order of its paths, so the expected lists below must be written
  // in that order too. For example, "project.pbxproj" comes before "xcshareddata" because 'p'
  // sorts before 'x'.
  const auto keys = [](const TaskProjectFiles& files) {
    std::vector<std::string> out;
    for (const auto& entry : files) out.push_back(entry.first);
    return out;
  };
  EXPECT_EQ(keys(generateTaskProject(Target::swift, "print(1)", std::nullopt, kBundle)),
            (std::vector<std::string>{"Package.swift", "Sources/Task/Entry.swift"}));
  EXPECT_EQ(keys(generateTaskProject(Target::macos, "print(1)", std::nullopt, kBundle)),
            (std::vector<std::string>{"Source.swift", "Task.app/Contents/Info.plist"}));
  const TaskProjectFiles ios = generateTaskProject(Target::ios, "print(1)", std::string("import XCTest"), kBundle);
  EXPECT_EQ(keys(ios),
            (std::vector<std::string>{"KorvaneCaptureTests.swift", "Source.swift", "TaskApp.xcodeproj/project.pbxproj",
                                      "TaskApp.xcodeproj/xcshareddata/xcschemes/TaskApp.xcscheme", "UITests.swift"}));
  // The approved UI tests must come through unchanged, with nothing added around them.
  EXPECT_EQ(ios.at("UITests.swift"), "import XCTest");
}

TEST(TaskProjectTest, RefusesForeignIdentitiesBadTextAndMissingUITests) {
  // Near misses of the accepted form: upper-case and too few digits, a missing "t", a suffix after
  // a full identifier, the prefix with no digits, and a character in front. A check for the prefix
  // alone would let several of them through.
  for (const std::string& identifier :
       {std::string("com.velmora.korvane.task.t6F9619FF"), std::string("com.velmora.korvane.task.6f96"),
        std::string(kBundle + ".x"), std::string("com.velmora.korvane.task.t"), std::string("x" + kBundle)}) {
    EXPECT_EQ(refusal([&] { generateTaskProject(Target::swift, "print(1)", std::nullopt, identifier); }),
              task_project_text::notTaskOwned)
        << identifier;
  }
  // The byte 0xFF cannot occur in UTF-8. Bad source text is refused with the same sentence as a
  // foreign identity.
  EXPECT_EQ(refusal([] { generateTaskProject(Target::swift, "print(\"\xff\")", std::nullopt, kBundle); }),
            task_project_text::notTaskOwned);
  // Absent, empty and malformed UI tests share one refusal on iOS. The last value, 0xC3, starts a
  // two-byte UTF-8 sequence that has no second byte.
  for (const std::optional<std::string>& tests :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("\xc3")}) {
    EXPECT_EQ(refusal([&] { generateTaskProject(Target::ios, "print(1)", tests, kBundle); }),
              task_project_text::missingUITests);
  }
}

// Supplies the paths but does not create the task directory. A test must first make taskRoot(), as
// a real directory or as a link, because prepareProject creates just the last component and needs
// its parent to exist.
class PrepareProjectTest : public ::testing::Test {
 protected:
  std::string taskRoot() const { return scratch_.path() + "/task"; }
  std::string root() const { return taskRoot() + "/native-apple-v1"; }
  platform::fs::testing::ScratchDir scratch_;
};

TEST_F(PrepareProjectTest, WritesReadOnlyFilesAndTheRecordOnce) {
  stdfs::create_directories(taskRoot());
  const TaskProjectFiles files = generateTaskProject(Target::swift, "print(1)", std::nullopt, kBundle);
  prepareProject(root(), files, kPlan, approved(Target::swift));
  struct stat status {};
  ASSERT_EQ(::stat(root().c_str(), &status), 0);
  // The mask 07777 also covers the set-ID and sticky bits, so the mode has to be exactly 0700 and
  // not merely include those permissions.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  for (const auto& [path, bytes] : files) {
    ASSERT_EQ(::stat((root() + "/" + path).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u) << path;
    EXPECT_EQ(readText(root() + "/" + path), bytes);
  }
  EXPECT_TRUE(stdfs::is_directory(root() + "/Diagnostics"));
  // The record is compared as exact bytes: keys sorted, no spaces, slashes in paths escaped as
  // "\/", and the plan identifier in upper case, unlike in the bundle identifier.
  EXPECT_EQ(readText(root() + "/prepared-project.json"),
            "{\"files\":{\"Package.swift\":\"" + support::hex::sha256Hex(packageManifest()) +
                "\",\"Sources\\/Task\\/Entry.swift\":\"" + support::hex::sha256Hex("print(1)") +
                "\"},\"planID\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"sourceSHA256\":\"" + std::string(64, 'a') +
                "\",\"target\":\"swift\",\"toolchainSHA256\":\"" + std::string(64, 'b') + "\",\"version\":2}");

  // The root now exists, so a repeated call is refused even though its arguments are identical.
  const std::string before = readText(root() + "/Package.swift");
  EXPECT_EQ(refusal([&] { prepareProject(root(), files, kPlan, approved(Target::swift)); }),
            task_project_text::copyExists);
  EXPECT_EQ(readText(root() + "/Package.swift"), before);
}

TEST_F(PrepareProjectTest, RefusesATaskRootReachedThroughALink) {
  stdfs::create_directories(scratch_.path() + "/real");
  // The link leads to an existing, usable directory, so a refusal here comes from the link itself
  // and not from a missing parent.
  stdfs::create_directory_symlink(scratch_.path() + "/real", taskRoot());
  EXPECT_EQ(refusal([&] {
              prepareProject(root(), generateTaskProject(Target::swift, "print(1)", std::nullopt, kBundle), kPlan,
                             approved(Target::swift));
            }),
            task_project_text::copyExists);
  // Looks at the link's destination to confirm that the refusal came before a directory was
  // created through it.
  EXPECT_FALSE(stdfs::exists(scratch_.path() + "/real/native-apple-v1"));
}

}  // namespace
}  // namespace brannic
