/*
 * Plays the part of Xcode, Swift and simulator command-line tools for one process run, imitating
 * their output, files and exit statuses without compiling or simulating anything. A run is
 * recognised as a named stage with a list of values; the scenario file can then delay that stage,
 * rename files before it, skip its effect or replace its output and status. Processes share
 * nothing in memory: devices, products and test results are files that one run writes and a later
 * one reads. Order therefore matters, so a device must be created before it is booted, and a UI
 * test run must precede the result reports. Failures travel as exceptions carrying an exit status,
 * turned into standard error text at the entry point.
 */
#include "Platform/devtools/developer_tool_stand_in.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "Platform/devtools/tool_invocation.h"
#include "Platform/devtools/xcode_project.h"
#include "Platform/png/png_image.h"
#include "Support/json/value.h"
#include "Support/uuid/uuid.h"

namespace platform::devtools {
namespace {

namespace stdfs = std::filesystem;
using support::json::Value;

// This runtime and the device type below form the one pair offered when the scenario lists no
// runtimes of its own.
const std::string kDefaultRuntime = "com.apple.CoreSimulator.SimRuntime.iOS-18-2";
const std::string kDefaultDeviceType = "com.apple.CoreSimulator.SimDeviceType.iPhone-16";
// Bounds a launched app that nobody kills: 60000 ms is one minute, after which the process ends by
// itself with status 0.
constexpr std::int64_t kDefaultAppLifetimeMilliseconds = 60000;

// Ends the run with a chosen exit status. The message is printed exactly as given, so a caller
// that wants a line break includes it.
class StandInFailure : public std::runtime_error {
 public:
  StandInFailure(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// Loops because write may accept part of the text: if 4096 of 65536 bytes are taken, the remaining
// 61440 are offered again. A result of zero or an error ends the output quietly, leaving the exit
// status as it was.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StandInFailure(1, "cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent directories first, so callers can name deep product paths directly, and
// replaces whatever the file held before.
void writeFile(const std::string& path, std::string_view bytes) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw StandInFailure(1, "cannot write " + path);
}

// Makes a 16 by 24 image of one grey, 16 * 24 * 4 = 1536 bytes of RGBA. Every byte first gets the
// shade, then each fourth byte, starting at index 3, becomes 255 so the image is opaque.
void writePNG(const std::string& path, std::uint8_t shade) {
  std::vector<std::uint8_t> rgba(16 * 24 * 4, shade);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  const std::vector<std::uint8_t> png = png::encodePNG(16, 24, rgba);
  writeFile(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

// A leading slash keeps the path as it is; otherwise base "/w" and path "a.txt" give "/w/a.txt".
// The join is textual, so ".." is not resolved.
std::string absolute(const std::string& base, const std::string& path) {
  return path.starts_with('/') ? path : base + "/" + path;
}

// Passes null through, so lookups can be nested without a check at every level: if "stages" is
// missing, asking it for a stage and that stage for a setting also gives null.
const Value* member(const Value* object, std::string_view key) { return object ? object->find(key) : nullptr; }

// A missing member and one of another type both come back as nothing, so callers apply their
// default in either case. The text helper below follows the same rule.
std::optional<std::int64_t> integer(const Value* value) {
  if (value && value->asInt64()) return *value->asInt64();
  return std::nullopt;
}

std::optional<std::string> text(const Value* value) {
  if (value && value->asString()) return *value->asString();
  return std::nullopt;
}

Value object(std::vector<std::pair<std::string, Value>> members) { return Value(Value::Object(std::move(members))); }

// One run of the stand-in: its scenario, its state directory and the recognised stage.
class StandIn {
 public:
  // Without a developer directory, or without a scenario file in it, scenario_ stays
  // default-constructed and the built-in defaults apply. The file is read once, so changes made to
  // it during a run have no effect on that run.
  explicit StandIn(const StandInRun& run) : run_(run) {
    if (const std::optional<std::string> developer = developerDirectory(run)) {
      directory_ = scenarioDirectory(*developer);
      const std::string path = directory_ + "/" + std::string(kScenarioFileName);
      if (stdfs::exists(path)) scenario_ = support::json::parse(readFile(path));
    }
  }

  // Applies the scenario's settings for the stage in a fixed order: delay, renames, effect,
  // output, flood, exit status. If the effect throws, the later steps are skipped, including the
  // exit status override, and the failure's own message and status are used.
  int tool(const ToolInvocation& invocation) {
    const Value* stage = member(member(&scenario_, "stages"), invocation.name);
    if (const auto delay = integer(member(stage, "delayMilliseconds")); delay && *delay > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
    }
    // Renames come after the delay and before the effect, so a scenario can swap a file or
    // directory just before the stage looks at it.
    if (const Value* rename = member(stage, "rename"); rename && rename->asArray()) renameAll(*rename->asArray());
    std::string out;
    int status = 0;
    // Skipping the effect also skips the checks inside it, such as the one for an unknown device;
    // the stage then ends with 0 unless the scenario gives a status.
    const Value* skip = member(stage, "skipEffect");
    if (!(skip && skip->asBool() && *skip->asBool())) status = perform(invocation, out);
    // Presence decides, not content: an empty text in the scenario replaces the stage's own output
    // with nothing.
    if (const auto replaced = text(member(stage, "stdout"))) out = *replaced;
    writeAll(run_.standardOutput, out);
    if (const auto err = text(member(stage, "stderr"))) writeAll(run_.standardError, *err);
    // Pads standard output in pieces of up to 65536 bytes, so that a large flood needs little
    // memory. With 100000 bytes, the first piece is 65536 and the second 34464.
    if (const auto flood = integer(member(stage, "floodBytes")); flood && *flood > 0) {
      const std::string chunk(65536, 'x');
      for (std::int64_t left = *flood; left > 0; left -= static_cast<std::int64_t>(chunk.size())) {
        writeAll(run_.standardOutput,
                 std::string_view(chunk).substr(0, static_cast<std::size_t>(std::min<std::int64_t>(left, 65536))));
      }
    }
    // The scenario's status wins even when it is 0, so a stage whose effect returned 65 can still
    // be reported as successful.
    return static_cast<int>(integer(member(stage, "exitStatus")).value_or(status));
  }

  // One ["from", "to"] pair or a list of them, applied in order.
  void renameAll(const Value::Array& pairs) const {
    // Two elements are a pair when the first is a text. A list of exactly two pairs starts with an
    // array, so it falls through to the loop and each pair is handled by recursion.
    if (pairs.size() == 2 && pairs[0].asString()) {
      stdfs::rename(absolute(directory_, *pairs[0].asString()), absolute(directory_, text(&pairs[1]).value_or("")));
      return;
    }
    for (const Value& pair : pairs) {
      if (pair.asArray()) renameAll(*pair.asArray());
    }
  }

  // The programs the stand-in builds: a package executable prints and ends; an app runs until
  // it is killed or its time bound passes.
  int builtProgram() {
    // An app is told from a package executable by its place in a bundle, since both are copies of
    // this same program.
    if (run_.executablePath.find(".app/Contents/MacOS/") != std::string::npos) {
      const std::int64_t lifetime =
          integer(member(&scenario_, "appLifetimeMilliseconds")).value_or(kDefaultAppLifetimeMilliseconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(lifetime));
      return 0;
    }
    // No effect exists for this stage name, so the program prints and returns just what the
    // scenario sets for "swift.run", by default nothing and 0.
    return tool(ToolInvocation{"swift.run", {}});
  }

 private:
  // Prefixes the working directory without testing for a leading slash, unlike absolute(), so
  // callers pass relative paths.
  std::string cwd(const std::string& relative) const { return run_.workingDirectory + "/" + relative; }
  // The working directory takes over when no developer directory was found; runs that are to see
  // the same devices must then start in the same directory.
  std::string stateDirectory() const {
    return (directory_.empty() ? run_.workingDirectory : directory_) + "/" + std::string(kStateDirectoryName);
  }
  std::string devicePath(const std::string& udid) const { return stateDirectory() + "/" + udid + ".json"; }

  // Loads a device's record, or fails with 148 when there is none. A slash in the identifier is
  // refused so that it names a file directly in the state directory. Several stages call this for
  // the check alone and ignore the record.
  Value device(const std::string& udid) const {
    if (udid.find('/') != std::string::npos || !stdfs::exists(devicePath(udid))) {
      throw StandInFailure(148, "Invalid device: " + udid + "\n");
    }
    return support::json::parse(readFile(devicePath(udid)));
  }
  void saveDevice(const std::string& udid, const Value& record) const {
    writeFile(devicePath(udid), support::json::serialize(record));
  }
  // Reads the record, changes its state and writes it back, so the name, device type and runtime
  // given at creation survive. An unknown device fails before anything is written.
  void setDeviceState(const std::string& udid, const std::string& state) const {
    Value record = device(udid);
    record.set("state", Value(state));
    saveDevice(udid, record);
  }

  // A scenario's "runtimes" replaces the entire document, so it must carry the outer "runtimes"
  // member as well.
  Value runtimes() const {
    if (const Value* custom = member(&scenario_, "runtimes")) return *custom;
    return object(
        {{"runtimes", Value(Value::Array{object({
                          {"identifier", Value(kDefaultRuntime)},
                          {"isAvailable", Value(true)},
                          {"name", Value("iOS 18.2")},
                          {"supportedDeviceTypes", Value(Value::Array{object({{"identifier", Value(kDefaultDeviceType)},
                                                                              {"name", Value("iPhone 16")}})})},
                      })})}});
  }

  // The result is an array in both branches: a scenario value of another type gives way to the
  // single passing default. The callers that dereference asArray() depend on this.
  Value testCases() const {
    if (const Value* tests = member(&scenario_, "tests"); tests && tests->asArray()) return *tests;
    return Value(
        Value::Array{object({{"identifier", Value("TaskAppUITests/testLaunch()")}, {"result", Value("Passed")}})});
  }

  // The results a test run leaves in TestResult.xcresult for the result tool to report.
  void recordTestRun(const std::string& udid) const {
    // Called for its check: an unknown device ends the run before a result bundle appears.
    device(udid);
    // Copies the test cases and capture result out of the scenario, so later reports describe this
    // run even if the scenario changes in between. The root is kept to turn relative failure files
    // into full paths.
    const Value results = object({
        {"udid", Value(udid)},
        {"tests", testCases()},
        {"captureResult", Value(text(member(&scenario_, "captureResult")).value_or("Passed"))},
        {"root", Value(run_.workingDirectory)},
    });
    writeFile(cwd("TestResult.xcresult/Info.plist"), "stand-in result bundle\n");
    writeFile(cwd("TestResult.xcresult/stand-in-results.json"), support::json::serialize(results));
  }

  Value recordedTestRun() const {
    return support::json::parse(readFile(cwd("TestResult.xcresult/stand-in-results.json")));
  }

  // Builds the result tree from the recorded run: one plan holding a UI test bundle with the
  // scenario's cases and a second bundle with the capture test. It fails if no test run was
  // recorded in this working directory.
  std::string testTree() const {
    const Value run = recordedTestRun();
    const std::string udid = text(run.find("udid")).value_or("");
    const std::string root = text(run.find("root")).value_or(run_.workingDirectory);
    Value::Array cases;
    // Dereferenced without a check because recordTestRun() stores an array under "tests" even when
    // the scenario names none.
    for (const Value& test : *run.find("tests")->asArray()) {
      std::vector<std::pair<std::string, Value>> node{
          {"nodeType", Value("Test Case")},
          {"nodeIdentifier", Value(text(test.find("identifier")).value_or(""))},
          {"name", Value(text(test.find("identifier")).value_or(""))},
          {"result", Value(text(test.find("result")).value_or("Passed"))},
      };
      if (const auto message = text(test.find("failureMessage"))) {
        node.emplace_back(
            "children",
            Value(Value::Array{object({
                {"nodeType", Value("Failure Message")},
                {"name", Value(*message)},
                {"sourceLocation",
                 object({{"filePath", Value(absolute(root, text(test.find("failureFile")).value_or("UITests.swift")))},
                         {"lineNumber", Value(integer(test.find("failureLine")).value_or(1))}})},
            })}));
      }
      cases.push_back(object(std::move(node)));
    }
    const Value capture = object({{"nodeType", Value("Test Case")},
                                  {"nodeIdentifier", Value(std::string(kCaptureTestIdentifier))},
                                  {"name", Value("testCaptureApprovedAppLaunch()")},
                                  {"result", Value(text(run.find("captureResult")).value_or("Passed"))}});
    const Value tree = object({
        {"devices", Value(Value::Array{object({{"deviceId", Value(udid)}, {"platform", Value("iOS Simulator")}})})},
        {"testNodes", Value(Value::Array{object({{"nodeType", Value("Test Plan")},
                                                 {"name", Value("TaskApp")},
                                                 {"children", Value(Value::Array{
                                                                  object({{"nodeType", Value("UI test bundle")},
                                                                          {"name", Value("TaskAppUITests")},
                                                                          {"children", Value(std::move(cases))}}),
                                                                  object({{"nodeType", Value("UI test bundle")},
                                                                          {"name", Value("KorvaneAppCaptureTests")},
                                                                          {"children", Value(Value::Array{capture})}}),
                                                              })}})})},
    });
    return support::json::serialize(tree) + "\n";
  }

  // Counts the recorded cases plus the capture test, which is not in the "tests" list. The
  // defaults, one passing case and a passing capture, give a total of 2. A result other than
  // Passed or Failed counts as skipped, and one failure makes the overall result Failed.
  std::string testSummary() const {
    const Value run = recordedTestRun();
    std::int64_t passed = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    for (const Value& test : *run.find("tests")->asArray()) {
      const std::string result = text(test.find("result")).value_or("Passed");
      (result == "Passed" ? passed : result == "Failed" ? failed : skipped) += 1;
    }
    const std::string capture = text(run.find("captureResult")).value_or("Passed");
    (capture == "Passed" ? passed : capture == "Failed" ? failed : skipped) += 1;
    return support::json::serialize(object({{"result", Value(failed > 0 ? "Failed" : "Passed")},
                                            {"totalTestCount", Value(passed + failed + skipped)},
                                            {"passedTests", Value(passed)},
                                            {"failedTests", Value(failed)},
                                            {"skippedTests", Value(skipped)},
                                            {"expectedFailures", Value(0)}})) +
           "\n";
  }

  // Writes the manifest whatever the capture result, but the image and its entry only when the
  // capture passed; otherwise the attachment list is empty.
  void exportAttachments() const {
    const Value run = recordedTestRun();
    const std::string udid = text(run.find("udid")).value_or("");
    Value::Array attachments;
    if (text(run.find("captureResult")).value_or("Passed") == "Passed") {
      // The random part gives the image a new name on every export, so a reader has to find it
      // through exportedFileName in the manifest.
      const std::string name = "App-launch_1_" + support::Uuid::random().string() + ".png";
      writePNG(cwd("AppCaptureExport/" + name), 0x40);
      attachments.push_back(object({{"exportedFileName", Value(name)},
                                    {"suggestedHumanReadableName", Value("App launch")},
                                    {"deviceId", Value(udid)},
                                    {"isAssociatedWithFailure", Value(false)}}));
    }
    const Value manifest = Value(Value::Array{object({{"testIdentifier", Value(std::string(kCaptureTestIdentifier))},
                                                      {"attachments", Value(std::move(attachments))}})});
    writeFile(cwd("AppCaptureExport/manifest.json"), support::json::serialize(manifest));
  }

  // DEVELOPER_DIR, else the developer directory of a tool run from its usr/bin (the runner
  // host's catalog starts xcodebuild with a fixed environment that names none).
  static std::optional<std::string> developerDirectory(const StandInRun& run) {
    if (run.developerDirectory) return run.developerDirectory;
    // Works on the path's text: "/w/Xcode.app/Contents/Developer/usr/bin/xcodebuild" gives
    // "/w/Xcode.app/Contents/Developer". A program outside a usr/bin, such as a built one, gets
    // nothing here and runs without a scenario unless the directory was passed in.
    const stdfs::path bin = stdfs::path(run.executablePath).parent_path();
    if (bin.filename() == "bin" && bin.parent_path().filename() == "usr") return bin.parent_path().parent_path().string();
    return std::nullopt;
  }

  // What an Xcode catalog command's values say: flag, path, scheme, then the options.
  struct CatalogAction {
    std::string path;
    std::string scheme;
    std::string configuration = "Debug";
    std::optional<std::string> sdk;
    std::optional<std::string> destination;
    std::optional<std::string> derivedDataPath;
    std::optional<std::string> resultBundlePath;
    std::vector<std::string> selectors;
  };

  // Needs at least three values, since path and scheme are read by position. Selectors accumulate,
  // while a repeated option keeps its last value.
  static CatalogAction catalogAction(const std::vector<std::string>& v) {
    CatalogAction action;
    action.path = v[1];
    action.scheme = v[2];
    for (std::size_t index = 3; index < v.size(); ++index) {
      const std::string& option = v[index];
      // 14 is the length of "-only-testing:", so "-only-testing:UITests/A" yields "UITests/A".
      if (option.starts_with("-only-testing:")) action.selectors.push_back(option.substr(14));
      if (!catalogOptionTakesValue(option)) continue;
      // Advancing the index here consumes the value, so it is not examined as an option itself.
      // This relies on every option that takes a value being followed by one; those not matched
      // below are consumed and ignored.
      const std::string& value = v[++index];
      if (option == "-configuration") action.configuration = value;
      if (option == "-sdk") action.sdk = value;
      if (option == "-destination") action.destination = value;
      if (option == "-derivedDataPath") action.derivedDataPath = value;
      if (option == "-resultBundlePath") action.resultBundlePath = value;
    }
    return action;
  }

  // Resolves the path against the working directory but quotes it as given in the error, which
  // ends the run with 66.
  XcodeContainer container(const std::string& path) const {
    std::optional<XcodeContainer> found = readXcodeContainer(cwd(path));
    if (!found) throw StandInFailure(66, "xcodebuild: error: '" + path + "' does not exist.\n");
    // The container sits inside the optional, so it is moved out explicitly rather than copied.
    return std::move(*found);
  }

  static std::string kind(const XcodeContainer& container) { return container.workspace ? "workspace" : "project"; }

  // A workspace lists just its schemes; targets and build configurations are printed for a project
  // alone.
  static std::string schemeListing(const XcodeContainer& container) {
    std::string out = "Information about " + kind(container) + " \"" + container.name + "\":\n";
    const auto section = [&out](const std::string& title, const std::vector<std::string>& names) {
      out += "    " + title + ":\n";
      for (const std::string& name : names) out += "        " + name + "\n";
    };
    if (!container.workspace) {
      section("Targets", container.targets);
      out += "\n";
      section("Build Configurations", container.configurations);
      out += "\n    If no build configuration is specified and -scheme is not passed then \"Release\" is used.\n\n";
    }
    section("Schemes", container.schemes);
    return out;
  }

  // Builds or tests a scheme of the project: the stand-in compiles nothing, it lays out the
  // products and result bundle asked for and reports the test cases the sources declare.
  int catalogBuild(const ToolInvocation& invocation, std::string& out) const {
    const bool testing = invocation.name == "xcode.test";
    const CatalogAction action = catalogAction(invocation.values);
    const XcodeContainer project = container(action.path);
    // The scheme is checked before any output or file is produced, so a wrong name leaves no
    // products behind and ends with 65.
    if (std::find(project.schemes.begin(), project.schemes.end(), action.scheme) == project.schemes.end()) {
      throw StandInFailure(65, "xcodebuild: error: The " + kind(project) + " named \"" + project.name +
                                   "\" does not contain a scheme named \"" + action.scheme +
                                   "\". The \"-list\" option can be used to find the names of the schemes in the " +
                                   kind(project) + ".\n");
    }
    out = std::string(testing ? "Testing" : "Building") + " scheme \"" + action.scheme + "\" of " + kind(project) +
          " \"" + project.name + "\" (configuration " + action.configuration + ")\n";
    // Either sign is enough, the SDK name or a destination mentioning the simulator; this decides
    // the layout of the products below.
    const bool simulator = action.sdk == "iphonesimulator" ||
                           (action.destination && action.destination->find("iOS Simulator") != std::string::npos);
    if (action.derivedDataPath) {
      // For scheme App in Debug, a simulator build writes
      // Build/Products/Debug-iphonesimulator/App.app/App and another build writes
      // Build/Products/Debug/App, both under the derived data path.
      const std::string products = cwd(*action.derivedDataPath) + "/Build/Products/" + action.configuration +
                                   (simulator ? "-iphonesimulator/" + action.scheme + ".app/" : "/");
      writeFile(products + action.scheme, "stand-in product\n");
    }
    if (action.resultBundlePath) writeFile(cwd(*action.resultBundlePath + "/Info.plist"), "stand-in result bundle\n");
    if (!testing) {
      out += "** BUILD SUCCEEDED **\n";
      return 0;
    }
    std::int64_t executed = 0;
    std::int64_t failures = 0;
    const auto report = [&](const std::string& identifier, const std::string& result,
                            const std::optional<std::string>& message) {
      ++executed;
      if (result == "Failed") ++failures;
      out += "Test case '" + identifier + "' " + (result == "Failed" ? "failed" : result == "Skipped" ? "skipped" : "passed") +
             (message ? ": " + *message : "") + "\n";
    };
    // Cases listed by the scenario are reported as they stand, without applying the selectors, and
    // can fail or be skipped. Cases found in the sources are filtered and all pass.
    if (const Value* tests = member(&scenario_, "tests"); tests && tests->asArray()) {
      for (const Value& test : *tests->asArray()) {
        report(text(test.find("identifier")).value_or(""), text(test.find("result")).value_or("Passed"),
               text(test.find("failureMessage")));
      }
    } else {
      // Sources are searched from the directory that holds the container: "App/App.xcodeproj"
      // means "App" under the working directory. With no selectors every case found is picked;
      // otherwise one matching selector is enough.
      for (const SwiftTestCase& test : swiftTestCases(stdfs::path(cwd(action.path)).parent_path().string())) {
        const bool picked = action.selectors.empty() ||
                            std::any_of(action.selectors.begin(), action.selectors.end(),
                                        [&test](const std::string& selector) { return selectsTest(selector, test); });
        if (picked) report(test.identifier, "Passed", std::nullopt);
      }
    }
    out += "Executed " + std::to_string(executed) + (executed == 1 ? " test" : " tests") + ", with " +
           std::to_string(failures) + (failures == 1 ? " failure" : " failures") + "\n";
    out += failures > 0 ? "** TEST FAILED **\n" : "** TEST SUCCEEDED **\n";
    // The status follows the failures alone, so a run with no matching tests reports 0 executed
    // and succeeds.
    return failures > 0 ? 65 : 0;
  }

  // Carries out the stage's file changes and fills in its default output. Values are read by
  // position without a size check, so the recogniser must supply as many as the stage uses. A name
  // without a branch does nothing and returns 0.
  int perform(const ToolInvocation& invocation, std::string& out) {
    const std::string& name = invocation.name;
    const std::vector<std::string>& v = invocation.values;
    if (name == "xcode.list_schemes") {
      out = schemeListing(container(v[1]));
    } else if (name == "xcode.build" || name == "xcode.test") {
      return catalogBuild(invocation, out);
    } else if (name == "swift.build") {
      // The "built" executable is this program under the name Task; when started without arguments
      // it comes back in through builtProgram(). The next stage prints the directory of this copy,
      // so the two paths must stay in step.
      copySelf(cwd("DerivedData/debug/Task"));
    } else if (name == "swift.binary-location") {
      out = cwd("DerivedData/debug") + "\n";
    } else if (name == "macos.build") {
      // The destination is used as received, not placed under the working directory. If it lies in
      // an app bundle's Contents/MacOS, the copy behaves as an app when started.
      copySelf(v[1]);
    } else if (name == "ios.build") {
      // simulator.install looks for this same bundle directory, so a change to the path has to be
      // made in both places.
      writeFile(cwd("DerivedData/Build/Products/Debug-iphonesimulator/TaskApp.app/TaskApp"), "stand-in app\n");
      writeFile(cwd("BuildResult.xcresult/Info.plist"), "stand-in result bundle\n");
    } else if (name == "ios.ui-tests") {
      // Results are recorded before the status is decided, so a run that ends with 65 can still be
      // inspected by the summary and tree stages.
      recordTestRun(v[0]);
      const Value tests = testCases();
      for (const Value& test : *tests.asArray()) {
        if (text(test.find("result")).value_or("Passed") == "Failed") return 65;
      }
    } else if (name == "simulator.discover") {
      out = support::json::serialize(runtimes()) + "\n";
    } else if (name == "simulator.create") {
      // The new identifier is known to the caller only through standard output; later stages pass
      // it back to find the record. A new device starts as Shutdown.
      const std::string udid = support::Uuid::random().string();
      saveDevice(udid, object({{"name", Value(v[0])},
                               {"deviceType", Value(v[1])},
                               {"runtime", Value(v[2])},
                               {"state", Value("Shutdown")}}));
      out = udid + "\n";
    } else if (name == "simulator.boot") {
      setDeviceState(v[0], "Booted");
    } else if (name == "simulator.ready") {
      // An unknown device fails with 148 inside device(), and a known one that is not booted with
      // 149. A record without a state counts as not booted.
      if (text(device(v[0]).find("state")) != "Booted") throw StandInFailure(149, "Device is not booted.\n");
    } else if (name == "simulator.install") {
      device(v[0]);
      if (!stdfs::exists(cwd("DerivedData/Build/Products/Debug-iphonesimulator/TaskApp.app"))) {
        throw StandInFailure(2, "The app to install was not found.\n");
      }
    } else if (name == "simulator.launch") {
      device(v[0]);
      // No app process is started: the number printed is the process id of this run, which is
      // about to end.
      out = v[1] + ": " + std::to_string(getpid()) + "\n";
    } else if (name == "simulator.capture") {
      device(v[0]);
      // Uses a lighter grey than the exported launch image (0x80 against 0x40), so the two
      // pictures can be told apart by content.
      writePNG(v[1], 0x80);
      out = "Wrote screenshot to: " + v[1] + "\n";
    } else if (name == "simulator.shutdown") {
      setDeviceState(v[0], "Shutdown");
    } else if (name == "simulator.delete") {
      // Deleting an unknown device is reported as an error here, as removing a missing file would
      // otherwise pass without one.
      device(v[0]);
      stdfs::remove(devicePath(v[0]));
    } else if (name == "ios.test-summary") {
      out = testSummary();
    } else if (name == "ios.test-tree") {
      out = testTree();
    } else if (name == "ios.capture-export") {
      exportAttachments();
      out = "Exported 1 attachment.\n";
    }
    return 0;
  }

  // Replaces an earlier copy and sets mode 0755 explicitly, so the result can be started whatever
  // permissions the source file has.
  void copySelf(const std::string& destination) const {
    stdfs::create_directories(stdfs::path(destination).parent_path());
    stdfs::copy_file(run_.executablePath, destination, stdfs::copy_options::overwrite_existing);
    stdfs::permissions(destination, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                        stdfs::perms::others_read | stdfs::perms::others_exec);
  }

  // Held by reference, so the run description must outlive this object; the entry point keeps it
  // for the whole call.
  const StandInRun& run_;
  std::string directory_;
  Value scenario_;
};

}  // namespace

// Climbs three levels: "/w/Xcode.app/Contents/Developer" gives "/w", the directory beside the
// bundle. A trailing slash would use up one of the three steps, so the path must come without it.
std::string scenarioDirectory(const std::string& developerDirectory) {
  return stdfs::path(developerDirectory).parent_path().parent_path().parent_path().string();
}

int runDeveloperToolStandIn(const StandInRun& run) {
  try {
    StandIn standIn(run);
    // Tested before recognition because a built program has no arguments to recognise. Task with
    // arguments is treated as an ordinary tool call.
    if (run.invokedAs == "Task" && run.arguments.empty()) return standIn.builtProgram();
    const std::optional<ToolInvocation> invocation = recognizeToolInvocation(run.invokedAs, run.arguments);
    if (!invocation) {
      writeAll(run.standardError, run.invokedAs + ": unsupported arguments for this stand-in\n");
      return kUnrecognisedArguments;
    }
    return standIn.tool(*invocation);
  } catch (const StandInFailure& failure) {
    writeAll(run.standardError, failure.what());
    return failure.status;
  } catch (const std::exception& error) {
    writeAll(run.standardError, std::string(error.what()) + "\n");
    return 1;
  }
}

}  // namespace platform::devtools
