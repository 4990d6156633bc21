/*
 * Generates the source tree for one approved Apple task and writes it to a fresh directory.
 * generateTaskProject checks the source and bundle identifier, then picks a Swift package, a macOS
 * app layout or an iOS simulator Xcode project with UI tests, and returns it as path and content
 * pairs without touching the disk. prepareProject takes those pairs, creates the root, writes each
 * file, reads it back to compare digests, and finishes with a JSON record of all digests. The
 * project and scheme texts refer to each other through fixed object identifiers and target names,
 * so those must change together.
 */
#include "Brannic/workers/apple/task_project.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "KivoProtocol/runner_host/runner_host_linux_error.h"
#include "KivoProtocol/runner_host/utf8_replacement.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/unique_fd.h"
#include "Platform/plist/property_list.h"
#include "Support/hex/sha256_hex.h"
#include "Support/json/value.h"
#include "Support/text/regular_expression.h"

namespace brannic {

using kivo::runner_host::decodeUTF8Replacing;
using kivo::runner_host::rawValue;
using kivo::runner_host::RunnerHostAppleInvocation;
using kivo::runner_host::RunnerHostLinuxError;

namespace {

namespace stdfs = std::filesystem;
using platform::plist::PropertyList;

// Used when an input or the state of the destination is unacceptable; operating system errors go
// through systemFailure or orFail instead. Being noreturn, it lets callers continue without an
// else branch.
[[noreturn]] void refuse(std::string_view text) { throw RunnerHostLinuxError::invalid(std::string(text)); }

// Decodes with replacement and compares with the input: an invalid sequence would be substituted
// and so differ, which makes equality the proof that nothing had to be replaced.
bool isWellFormedUTF8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return decodeUTF8Replacing({data, bytes.size()}) == bytes;
}

// Puts a newline between lines but none after the last, so "a" and "b" give "a\nb". The separator
// depends on text being non-empty, so empty lines at the start would leave no trace.
std::string joinLines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

// Adds the quotes without escaping anything inside, so the text must contain no quote or backslash
// of its own.
std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The 24-digit object identifier "<kind>" + zeros + "<two digits>".
std::string objectID(int kind, int number) {
  // For example, objectID(5, 2) is "5", 21 zeros, "0" and "2", 24 characters in all. The length
  // holds only for a one-digit kind and a number from 0 to 99.
  std::string id = std::to_string(kind) + std::string(21, '0');
  if (number < 10) id += '0';
  return id + std::to_string(number);
}

// Reads errno, so it must be called directly after the failing call, before anything else can
// overwrite it.
[[noreturn]] void systemFailure(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Takes the code from the status object rather than errno, so it does not matter what ran since
// the failure.
void orFail(const platform::fs::Status& status, const std::string& what) {
  if (!status) throw std::system_error(status.error().code, std::generic_category(), what);
}

std::string readWhole(const std::string& path) {
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link, so the bytes
  // read back come from the named file itself.
  const platform::fs::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) systemFailure(path);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried; zero bytes means end of file, and any other error
    // throws, so a partial result is never returned.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) systemFailure(path);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Creates `path` exclusively and writes `bytes`; an existing file is a failure.
void writeNew(const std::string& path, std::string_view bytes, mode_t mode) {
  const platform::fs::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) systemFailure(path);
  orFail(platform::fs::writeAll(file.get(), bytes), path);
}

}  // namespace

std::string taskBundleIdentifier(const support::Uuid& planID) {
  std::string digits;
  for (const char c : planID.string()) {
    // Drops hyphens and lowercases A to F, so "3F2A-01" contributes "3f2a01". The pattern in
    // generateTaskProject accepts only lowercase hex digits at the end and would refuse the raw
    // form.
    if (c != '-') digits += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return std::string(kTaskBundleIdentifierPrefix) + digits;
}

// The target gives no path, so the package manager looks in Sources/Task, which is where
// generateTaskProject places Entry.swift. Renaming the target means moving that file too.
std::string packageManifest() {
  return joinLines({
      "// swift-tools-version: 5.9",
      "import PackageDescription",
      "let package = Package(name: \"Task\", platforms: [.macOS(\"15.0\")],",
      "    products: [.executable(name: \"Task\", targets: [\"Task\"])],",
      "    targets: [.executableTarget(name: \"Task\")])",
  });
}

// CFBundleExecutable names the binary expected in Task.app/Contents/MacOS. The generated files
// contain only the property list and the source, so the built program has to be put there as
// "Task".
std::string appPropertyList(std::string_view bundleIdentifier) {
  return platform::plist::writeXMLPropertyList(PropertyList::dictionary({
      {"CFBundleExecutable", PropertyList("Task")},
      {"CFBundleIdentifier", PropertyList(std::string(bundleIdentifier))},
      {"CFBundleName", PropertyList("Wrenholt Task")},
      {"CFBundlePackageType", PropertyList("APPL")},
      {"CFBundleVersion", PropertyList("1")},
      {"CFBundleShortVersionString", PropertyList("1.0")},
      {"LSMinimumSystemVersion", PropertyList("15.0")},
      {"NSHighResolutionCapable", PropertyList(true)},
  }));
}

// Builds a UI test that launches the app by identifier and attaches a screenshot. A failed
// XCTAssertTrue does not by itself end the test, so the guard returns before a picture is taken of
// an app that is not in the foreground. keepAlways retains the attachment even when the test
// passes.
std::string captureTestSource(std::string_view bundleIdentifier) {
  const std::string b(bundleIdentifier);
  return joinLines({
      "import XCTest",
      "final class KorvaneAppCaptureTests: XCTestCase {",
      "    func testCaptureApprovedAppLaunch() {",
      "        let app = XCUIApplication(bundleIdentifier: " + inQuotes(b) + ")",
      "        app.launch()",
      "        XCTAssertTrue(app.wait(for: .runningForeground, timeout: 15))",
      "        guard app.state == .runningForeground else { return }",
      "        let image = XCTAttachment(screenshot: app.screenshot())",
      "        image.name = " + inQuotes("Wrenholt app launch " + b),
      "        image.lifetime = .keepAlways",
      "        add(image)",
      "    }",
      "}",
  });
}

// Writes the project as an old-style property list. The first digit of an identifier groups the
// objects: 1 build files, 2 file references, 3 groups, 4 build phases, 5 targets, 6 the project, 7
// configuration lists, 8 configurations, 9 the target dependency and its proxy. Objects refer to
// each other by identifier, so one may be named before its entry is written.
std::string projectFile(std::string_view bundleIdentifier) {
  const std::string b(bundleIdentifier);
  const auto id = objectID;
  std::string o;
  const auto entry = [&o](const std::string& identifier, const std::string& body) {
    o += "        " + identifier + " = {\n            " + body + "\n        };\n";
  };
  const auto fileReference = [&](const std::string& identifier, const std::string& typeKey, const std::string& type,
                                 const std::string& path, const std::string& tree) {
    entry(identifier,
          "isa = PBXFileReference; " + typeKey + " = " + type + "; path = " + path + "; sourceTree = " + tree + ";");
  };
  // files is a ready-made, comma-separated list of build file identifiers; an empty string yields
  // an empty list, as both framework phases use.
  const auto phase = [&](const std::string& identifier, const std::string& isa, const std::string& files) {
    entry(identifier, "isa = " + isa + "; buildActionMask = 2147483647; files = (" + files +
                          "); runOnlyForDeploymentPostprocessing = 0;");
  };
  // Each list holds a single configuration, named Debug. The scheme's test and launch actions ask
  // for that same name.
  const auto configurationList = [&](const std::string& identifier, const std::string& configuration) {
    entry(identifier, "isa = XCConfigurationList; buildConfigurations = (" + configuration +
                          "); defaultConfigurationIsVisible = 0; defaultConfigurationName = Debug;");
  };
  o += "// !$*UTF8*$!\n{\n    archiveVersion = 1;\n    classes = {\n    };\n    objectVersion = 56;\n    objects = {\n";
  entry(id(1, 1), "isa = PBXBuildFile; fileRef = " + id(2, 1) + ";");
  entry(id(1, 2), "isa = PBXBuildFile; fileRef = " + id(2, 2) + ";");
  entry(id(1, 3), "isa = PBXBuildFile; fileRef = " + id(2, 5) + ";");
  fileReference(id(2, 5), "lastKnownFileType", "sourcecode.swift", "KorvaneCaptureTests.swift", "\"<group>\"");
  fileReference(id(2, 1), "lastKnownFileType", "sourcecode.swift", "Source.swift", "\"<group>\"");
  fileReference(id(2, 2), "lastKnownFileType", "sourcecode.swift", "UITests.swift", "\"<group>\"");
  // The two products are located relative to BUILT_PRODUCTS_DIR because they exist only after a
  // build, while the sources above are relative to their group.
  fileReference(id(2, 3), "explicitFileType", "wrapper.application", "TaskApp.app", "BUILT_PRODUCTS_DIR");
  fileReference(id(2, 4), "explicitFileType", "wrapper.cfbundle", "TaskAppUITests.xctest", "BUILT_PRODUCTS_DIR");
  entry(id(3, 1), "isa = PBXGroup; children = (" + id(2, 1) + ", " + id(2, 2) + ", " + id(2, 5) + ", " + id(3, 2) +
                      "); sourceTree = \"<group>\";");
  entry(id(3, 2),
        "isa = PBXGroup; name = Products; children = (" + id(2, 3) + ", " + id(2, 4) + "); sourceTree = \"<group>\";");
  // The app target compiles only Source.swift. UITests.swift and KorvaneCaptureTests.swift go into
  // the test target through the next phase.
  phase(id(4, 1), "PBXSourcesBuildPhase", id(1, 1));
  phase(id(4, 2), "PBXSourcesBuildPhase", id(1, 2) + ", " + id(1, 3));
  phase(id(4, 3), "PBXFrameworksBuildPhase", "");
  phase(id(4, 4), "PBXFrameworksBuildPhase", "");
  entry(id(5, 1), "isa = PBXNativeTarget; name = TaskApp; productName = TaskApp; productReference = " + id(2, 3) +
                      "; productType = \"com.apple.product-type.application\";\n            buildConfigurationList = " +
                      id(7, 2) + "; buildPhases = (" + id(4, 1) + ", " + id(4, 3) +
                      "); buildRules = (); dependencies = ();");
  entry(id(5, 2),
        "isa = PBXNativeTarget; name = TaskAppUITests; productName = TaskAppUITests; productReference = " + id(2, 4) +
            "; productType = \"com.apple.product-type.bundle.ui-testing\";\n"
            "            buildConfigurationList = " +
            id(7, 3) + "; buildPhases = (" + id(4, 2) + ", " + id(4, 4) + "); buildRules = (); dependencies = (" +
            id(9, 1) + ");");
  // TestTargetID ties the UI test target to the app target, and TEST_TARGET_NAME in the test
  // configuration names the same app; keep the two in agreement.
  entry(id(6, 1), "isa = PBXProject; attributes = {LastUpgradeCheck = 2700; TargetAttributes = {" + id(5, 2) +
                      " = {TestTargetID = " + id(5, 1) +
                      "; }; }; };\n            buildConfigurationList = " + id(7, 1) +
                      "; compatibilityVersion = \"Xcode 14.0\"; developmentRegion = en; "
                      "hasScannedForEncodings = 0;\n            knownRegions = (en, Base); mainGroup = " +
                      id(3, 1) + "; productRefGroup = " + id(3, 2) +
                      "; projectDirPath = \"\"; projectRoot = \"\"; targets = (" + id(5, 1) + ", " + id(5, 2) + ");");
  configurationList(id(7, 1), id(8, 1));
  configurationList(id(7, 2), id(8, 2));
  configurationList(id(7, 3), id(8, 3));
  // Project-level settings, inherited by both targets; the two configurations that follow add only
  // what differs per target.
  entry(id(8, 1),
        "isa = XCBuildConfiguration; name = Debug; buildSettings = {SDKROOT = iphonesimulator; "
        "SUPPORTED_PLATFORMS = iphonesimulator; IPHONEOS_DEPLOYMENT_TARGET = 17.0;\n"
        "            SWIFT_VERSION = 5.0; SWIFT_OPTIMIZATION_LEVEL = \"-Onone\"; CLANG_ENABLE_MODULES = YES; "
        "CODE_SIGNING_ALLOWED = NO; TARGETED_DEVICE_FAMILY = \"1,2\";\n"
        "            COMPILER_INDEX_STORE_ENABLE = NO; CURRENT_PROJECT_VERSION = 1; MARKETING_VERSION = 1.0; };");
  // The identifier is inserted unquoted, which this format permits for letters, digits and dots,
  // the characters that generateTaskProject's pattern allows.
  entry(id(8, 2), "isa = XCBuildConfiguration; name = Debug; buildSettings = {PRODUCT_BUNDLE_IDENTIFIER = " + b +
                      "; PRODUCT_NAME = TaskApp; GENERATE_INFOPLIST_FILE = YES;\n"
                      "            INFOPLIST_KEY_UIApplicationSceneManifest_Generation = YES; "
                      "INFOPLIST_KEY_UILaunchScreen_Generation = YES; };");
  // The suffix keeps the test bundle's identifier distinct from the app's: one ending in
  // "task.t3f" becomes "task.t3f.uitests".
  entry(id(8, 3), "isa = XCBuildConfiguration; name = Debug; buildSettings = {PRODUCT_BUNDLE_IDENTIFIER = " + b +
                      ".uitests; PRODUCT_NAME = TaskAppUITests; GENERATE_INFOPLIST_FILE = YES; TEST_TARGET_NAME = "
                      "TaskApp; };");
  // Makes the app build before its tests. The proxy's containerPortal is this same project, so the
  // dependency stays within it.
  entry(id(9, 1), "isa = PBXTargetDependency; target = " + id(5, 1) + "; targetProxy = " + id(9, 2) + ";");
  entry(id(9, 2), "isa = PBXContainerItemProxy; containerPortal = " + id(6, 1) +
                      "; proxyType = 1; "
                      "remoteGlobalIDString = " +
                      id(5, 1) + "; remoteInfo = TaskApp;");
  o += "    };\n    rootObject = " + id(6, 1) + ";\n}\n";
  return o;
}

std::string schemeFile() {
  const auto reference = [](const char* blueprint, const char* buildable, const char* name, const char* indent) {
    return std::string(indent) + "<BuildableReference BuildableIdentifier=\"primary\" BlueprintIdentifier=\"" +
           blueprint + "\" BuildableName=\"" + buildable + "\" BlueprintName=\"" + name +
           "\" ReferencedContainer=\"container:TaskApp.xcodeproj\">\n" + indent + "</BuildableReference>\n";
  };
  // These must equal objectID(5, 1) and objectID(5, 2), the targets in projectFile; otherwise the
  // scheme points at targets the project does not define.
  const std::string app = "500000000000000000000001";
  const std::string tests = "500000000000000000000002";
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<Scheme LastUpgradeVersion=\"2700\" version=\"1.3\">\n";
  x += "   <BuildAction parallelizeBuildables=\"NO\" buildImplicitDependencies=\"YES\">\n";
  x += "      <BuildActionEntries>\n";
  x += "         <BuildActionEntry buildForTesting=\"YES\" buildForRunning=\"YES\" buildForProfiling=\"NO\" "
       "buildForArchiving=\"NO\" buildForAnalyzing=\"YES\">\n";
  x += reference(app.c_str(), "TaskApp.app", "TaskApp", "            ");
  x += "         </BuildActionEntry>\n";
  // The test bundle is built for testing only, while the app entry above is also built for running
  // and analyzing.
  x += "         <BuildActionEntry buildForTesting=\"YES\" buildForRunning=\"NO\" buildForProfiling=\"NO\" "
       "buildForArchiving=\"NO\" buildForAnalyzing=\"NO\">\n";
  x += reference(tests.c_str(), "TaskAppUITests.xctest", "TaskAppUITests", "            ");
  x += "         </BuildActionEntry>\n";
  x += "      </BuildActionEntries>\n";
  x += "   </BuildAction>\n";
  x += "   <TestAction buildConfiguration=\"Debug\" "
       "selectedDebuggerIdentifier=\"Xcode.DebuggerFoundation.Debugger.LLDB\" "
       "selectedLauncherIdentifier=\"Xcode.IDEFoundation.Launcher.LLDB\" shouldUseLaunchSchemeArgsEnv=\"YES\">\n";
  x += "      <Testables>\n";
  x += "         <TestableReference skipped=\"NO\" parallelizable=\"NO\">\n";
  x += reference(tests.c_str(), "TaskAppUITests.xctest", "TaskAppUITests", "            ");
  x += "         </TestableReference>\n";
  x += "      </Testables>\n";
  x += "   </TestAction>\n";
  x += "   <LaunchAction buildConfiguration=\"Debug\" "
       "selectedDebuggerIdentifier=\"Xcode.DebuggerFoundation.Debugger.LLDB\" "
       "selectedLauncherIdentifier=\"Xcode.IDEFoundation.Launcher.LLDB\" launchStyle=\"0\" "
       "useCustomWorkingDirectory=\"NO\" ignoresPersistentStateOnLaunch=\"NO\" debugDocumentVersioning=\"YES\" "
       "debugServiceExtension=\"internal\" allowLocationSimulation=\"NO\">\n";
  x += "      <BuildableProductRunnable runnableDebuggingMode=\"0\">\n";
  x += reference(app.c_str(), "TaskApp.app", "TaskApp", "         ");
  x += "      </BuildableProductRunnable>\n";
  x += "   </LaunchAction>\n";
  x += "</Scheme>\n";
  return x;
}

TaskProjectFiles generateTaskProject(RunnerHostAppleInvocation::Target target, std::string_view source,
                                     const std::optional<std::string>& uiTestsSource,
                                     std::string_view bundleIdentifier) {
  // Compiled once, on first use. At least one hex digit must follow the final "t":
  // "com.velmora.korvane.task.t3f" passes, while "t3F" or a bare "t" at the end is refused.
  static const support::text::RegularExpression taskIdentity("^com\\.velmora\\.korvane\\.task\\.t[a-f0-9]+$");
  // Applies to every target, including swift, whose files do not use the identifier. It also runs
  // before the identifier is pasted unescaped into the generated Swift, project and test text.
  if (!isWellFormedUTF8(source) || !taskIdentity.search(bundleIdentifier)) refuse(task_project_text::notTaskOwned);
  using Target = RunnerHostAppleInvocation::Target;
  switch (target) {
    case Target::swift:
      return {{"Sources/Task/Entry.swift", std::string(source)}, {"Package.swift", packageManifest()}};
    case Target::macos:
      return {{"Source.swift", std::string(source)},
              {"Task.app/Contents/Info.plist", appPropertyList(bundleIdentifier)}};
    case Target::ios:
      // Only the iOS target needs UI tests, so an absent, empty or malformed source is refused
      // here; the other targets ignore the argument.
      if (!uiTestsSource || uiTestsSource->empty() || !isWellFormedUTF8(*uiTestsSource)) {
        refuse(task_project_text::missingUITests);
      }
      return {{"Source.swift", std::string(source)},
              {"UITests.swift", *uiTestsSource},
              {"KorvaneCaptureTests.swift", captureTestSource(bundleIdentifier)},
              {"TaskApp.xcodeproj/project.pbxproj", projectFile(bundleIdentifier)},
              {"TaskApp.xcodeproj/xcshareddata/xcschemes/TaskApp.xcscheme", schemeFile()}};
  }
  // Reached only when target holds none of the three handled values.
  refuse(task_project_text::notTaskOwned);
}

std::string preparedProjectRecord(const TaskProjectFiles& files, const support::Uuid& planID,
                                  const RunnerHostAppleInvocation& approved) {
  using support::json::Value;
  Value::Object digests;
  // Digests are taken from the bytes in memory. prepareProject calls this after every file has
  // been read back and matched, so they describe the disk contents too.
  for (const auto& [path, bytes] : files) digests.emplace_back(path, Value(support::hex::sha256Hex(bytes)));
  return support::json::serialize(Value(Value::Object{
      {"version", Value(2)},
      {"planID", Value(planID.string())},
      {"sourceSHA256", Value(approved.sourceSHA256)},
      {"toolchainSHA256", Value(approved.toolchainSHA256)},
      {"target", Value(std::string(rawValue(approved.target)))},
      {"files", Value(std::move(digests))},
  }));
}

void prepareProject(const std::string& root, const TaskProjectFiles& files, const support::Uuid& planID,
                    const RunnerHostAppleInvocation& approved) {
  const stdfs::path parent = stdfs::path(root).parent_path();
  std::error_code error;
  const stdfs::path resolved = stdfs::canonical(parent, error);
  // The parent must exist and already be written as its absolute, link-free path. A relative
  // parent is refused, and so is "/tmp" where that is a link to "/private/tmp".
  if (error || parent.lexically_normal() != resolved) refuse(task_project_text::copyExists);
  struct stat existing {};
  // lstat does not follow links, so even a dangling link at root counts as existing. Any error
  // other than ENOENT is refused as well, since absence was not established.
  if (::lstat(root.c_str(), &existing) == 0 || errno != ENOENT) refuse(task_project_text::copyExists);
  if (platform::fs::Status made = platform::fs::makeDirectoryAt(AT_FDCWD, root, 0700); !made) {
    // Something may have created root since the lstat above; that gets the same refusal as an
    // earlier existing copy, while other errors are thrown as system errors.
    if (made.error().code == EEXIST) refuse(task_project_text::copyExists);
    orFail(made, root);
  }
  // The umask must not narrow what the directory promises.
  orFail(platform::fs::changeModeAt(AT_FDCWD, root, 0700), root);
  // A failure in this loop leaves root partly filled, and a later call with the same root is then
  // refused because it exists. A retry needs a new root or the old one removed.
  for (const auto& [relative, bytes] : files) {
    const std::string path = root + "/" + relative;
    // Does nothing if the directory exists, as when the scheme follows the project file under
    // TaskApp.xcodeproj.
    stdfs::create_directories(stdfs::path(path).parent_path());
    writeNew(path, bytes, 0600);
    orFail(platform::fs::changeModeAt(AT_FDCWD, path, 0444), path);
    // Reads the file again from disk after the mode change, so a short or altered write stops the
    // preparation before any record is made.
    if (support::hex::sha256Hex(readWhole(path)) != support::hex::sha256Hex(bytes))
      refuse(task_project_text::readBackDiffers);
  }
  // No mode change follows, so the umask decides the final bits here; access by other users is
  // still limited by the 0700 root above.
  orFail(platform::fs::makeDirectoryAt(AT_FDCWD, root + "/Diagnostics", 0777), root + "/Diagnostics");
  // Written last, so the record exists only once every file was written and compared. It does not
  // list itself or the Diagnostics directory.
  writeNew(root + "/prepared-project.json", preparedProjectRecord(files, planID, approved), 0666);
}

}  // namespace brannic
