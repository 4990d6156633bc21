/*
 * Reads project, workspace and Swift source files as plain text, with line scans and regular
 * expressions in place of a real parser. readXcodeContainer picks its path by the container's
 * extension and gathers names through sectionNames and addSharedSchemes; for a workspace it also
 * goes through the projects found by workspaceProjects. swiftTestCases walks a directory for
 * sources and turns them into test identifiers, which selectsTest then compares with a selector.
 * Lists that come from directory order are sorted, so that results are repeatable.
 */
#include "Platform/devtools/xcode_project.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace platform::devtools {
namespace {

namespace stdfs = std::filesystem;

// 4 * 1,048,576 = 4,194,304 bytes. A file of exactly this size is still read; one byte more and it
// counts as unreadable.
constexpr std::size_t kMaximumFileBytes = 4u << 20;
constexpr std::size_t kMaximumSources = 2000;
constexpr std::size_t kMaximumEntries = 100000;  // a walk stops after this many entries

// A symbolic link is refused even when it points to a regular file, because symlink_status does
// not follow it. When file_size fails it returns the largest possible value, so the size
// comparison turns that failure into an empty result too.
std::optional<std::string> readBounded(const stdfs::path& path) {
  std::error_code error;
  if (!stdfs::is_regular_file(stdfs::symlink_status(path, error)) || stdfs::file_size(path, error) > kMaximumFileBytes) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  // A blank line has to return here: substr with npos as its start would throw. Carriage returns
  // are stripped as well, so files with CRLF endings still match the section markers.
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

// Keeps the order of first appearance, which a set would lose. The search is linear, which suits
// short lists of names.
void addOnce(std::vector<std::string>& list, const std::string& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

// The names of the entries of one section of project.pbxproj (their own `name = X;` lines, not
// those nested deeper, such as in build settings), quotes removed.
std::vector<std::string> sectionNames(const std::string& pbxproj, const std::string& section) {
  std::vector<std::string> names;
  std::istringstream lines(pbxproj);
  bool inside = false;
  int depth = 0;  // braces open within the section
  for (std::string line; std::getline(lines, line);) {
    const std::string text = trimmed(line);
    if (text == "/* Begin " + section + " section */") {
      inside = true;
      depth = 0;
    }
    if (text == "/* End " + section + " section */") inside = false;
    if (!inside) continue;
    // The depth is tested before this line's own braces are counted. An entry's opening line
    // raises it from 0 to 1, so its own name is seen at 1, while a name inside buildSettings is
    // seen at 2 and passed over.
    if (depth == 1 && text.starts_with("name = ") && text.ends_with(";")) {
      // Drops the 7 characters of "name = " and the final semicolon: "name = Tool;" has 12
      // characters, so 12 - 8 = 4 are kept, "Tool".
      std::string name = text.substr(7, text.size() - 8);
      // The length check keeps a lone quote from being taken as both the opening and the closing
      // one.
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      addOnce(names, name);
    }
    // Braces inside quoted text must not change the depth, or a value such as "${NAME}{" would
    // shift the rest of the section. The state starts afresh on each line.
    bool quoted = false;
    for (std::size_t index = 0; index < text.size(); ++index) {
      const char c = text[index];
      // Skips the escaped character, so that \" does not end the quoted text.
      if (c == '\\' && quoted) {
        ++index;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == '{') {
        ++depth;
      } else if (!quoted && c == '}') {
        --depth;
      }
    }
  }
  return names;
}

// A container without shared schemes adds nothing and is no error. Directory order is unspecified,
// so the caller has to sort once the schemes are gathered.
void addSharedSchemes(const stdfs::path& container, std::vector<std::string>& schemes) {
  std::error_code error;
  const stdfs::path directory = container / "xcshareddata" / "xcschemes";
  if (!stdfs::is_directory(stdfs::symlink_status(directory, error))) return;
  for (const auto& entry : stdfs::directory_iterator(directory, error)) {
    if (entry.path().extension() == ".xcscheme" && entry.is_regular_file(error)) {
      addOnce(schemes, entry.path().stem().string());
    }
  }
}

// The projects a workspace names, relative to the workspace's directory and below it.
std::vector<stdfs::path> workspaceProjects(const stdfs::path& workspace, const std::string& contents) {
  // Group 2 is the path: location = "group:Tool.xcodeproj" gives Tool.xcodeproj. The backslash
  // before the last quote is needed by the raw string, which would otherwise end at that bracket
  // and quote.
  static const std::regex reference(R"(location\s*=\s*"(group|container):([^"]+\.xcodeproj)\")");
  std::vector<stdfs::path> projects;
  for (auto match = std::sregex_iterator(contents.begin(), contents.end(), reference); match != std::sregex_iterator();
       ++match) {
    const stdfs::path relative((*match)[2].str());
    // Joining an absolute path to the workspace's directory would replace that directory, so it is
    // dropped first. A ".." component is refused wherever it stands, even in a/../b.xcodeproj,
    // which would stay inside.
    if (relative.is_absolute()) continue;
    if (std::any_of(relative.begin(), relative.end(), [](const stdfs::path& part) { return part == ".."; })) continue;
    projects.push_back(workspace.parent_path() / relative);
  }
  return projects;
}

// Judges by the last path component alone and by exact name: "build" is skipped, "builds" is
// walked.
bool skippedDirectory(const stdfs::path& path) {
  const std::string name = path.filename().string();
  const std::string extension = path.extension().string();
  return name.starts_with('.') || name == "DerivedData" || name == "build" || extension == ".xcodeproj" ||
         extension == ".xcworkspace" || extension == ".xcresult" || extension == ".app";
}

}  // namespace

std::optional<XcodeContainer> readXcodeContainer(const std::string& path) {
  const stdfs::path container(path);
  XcodeContainer read;
  read.name = container.stem().string();
  if (container.extension() == ".xcworkspace") {
    const std::optional<std::string> contents = readBounded(container / "contents.xcworkspacedata");
    if (!contents) return std::nullopt;
    read.workspace = true;
    addSharedSchemes(container, read.schemes);
    // A project named here but absent from disk adds nothing, and a scheme shared by two projects
    // is listed once. Targets and configurations stay empty for a workspace.
    for (const stdfs::path& project : workspaceProjects(container, *contents)) addSharedSchemes(project, read.schemes);
  } else {
    const std::optional<std::string> pbxproj = readBounded(container / "project.pbxproj");
    if (!pbxproj) return std::nullopt;
    read.targets = sectionNames(*pbxproj, "PBXNativeTarget");
    read.configurations = sectionNames(*pbxproj, "XCBuildConfiguration");
    addSharedSchemes(container, read.schemes);
  }
  std::sort(read.schemes.begin(), read.schemes.end());
  return read;
}

std::vector<SwiftTestCase> swiftTestCases(const std::string& directory) {
  std::vector<stdfs::path> sources;
  std::error_code error;
  // With the error code given, a directory that cannot be opened yields no tests instead of an
  // exception.
  stdfs::recursive_directory_iterator walk(directory, error);
  std::size_t entries = 0;
  // Both limits cut the walk short without an error, and the sources found so far are still read.
  // A failed step ends it in the same way.
  for (auto end = stdfs::recursive_directory_iterator();
       !error && walk != end && sources.size() < kMaximumSources && ++entries <= kMaximumEntries;
       walk.increment(error)) {
    if (walk->is_symlink(error)) continue;
    if (walk->is_directory(error)) {
      // Has to come before the increment, which would otherwise descend into the directory.
      if (skippedDirectory(walk->path())) walk.disable_recursion_pending();
      continue;
    }
    if (walk->path().extension() == ".swift") sources.push_back(walk->path());
  }
  std::sort(sources.begin(), sources.end());

  static const std::regex testClass(R"(^\s*(?:(?:final|public|open|internal)\s+)*class\s+(\w+)\s*:\s*XCTestCase\b)");
  static const std::regex otherType(
      R"(^\s*(?:(?:final|public|open|internal|private|fileprivate)\s+)*(?:class|struct|enum|actor|extension)\s+\w+)");
  static const std::regex testMethod(
      R"(^\s*(?:(?:@MainActor|public|internal|override|final)\s+)*func\s+(test\w*)\s*\(\s*\))");
  std::vector<SwiftTestCase> tests;
  for (const stdfs::path& source : sources) {
    const std::optional<std::string> text = readBounded(source);
    if (!text) continue;
    std::istringstream lines(*text);
    std::string currentClass;
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      // This test must come first, because a test class line also matches otherType and would then
      // clear the class. Braces are not tracked: a class stays current until the next line that
      // declares a type, so methods of a following Helper class are not counted.
      if (std::regex_search(line, match, testClass)) {
        currentClass = match[1].str();
      } else if (std::regex_search(line, otherType)) {
        currentClass.clear();
      } else if (!currentClass.empty() && std::regex_search(line, match, testMethod)) {
        // For Tests/ToolTests/ToolTests.swift the target is the directory name ToolTests, and the
        // identifier is built as ToolTests/testAdds().
        tests.push_back({source.parent_path().filename().string(), currentClass + "/" + match[1].str() + "()"});
      }
    }
  }
  return tests;
}

// Expects an identifier ending in "()", as swiftTestCases builds it. Comparison is by whole text:
// for target T and C/testA() the selectors C/testA, T/C/testA, C, T/C and T match, while C/test
// does not.
bool selectsTest(const std::string& selector, const SwiftTestCase& test) {
  const std::string method = test.identifier.substr(0, test.identifier.size() - 2);  // without "()"
  const std::string testClass = method.substr(0, method.find('/'));
  for (const std::string& form : {method, testClass}) {
    if (selector == form || selector == test.target + "/" + form) return true;
  }
  return selector == test.target;
}

}  // namespace platform::devtools
