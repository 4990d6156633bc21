/*
 * Turns a suite name or the program's own identity into the path of one JSON document, and opens a
 * UserDefaults on it. The name check runs before a path is built, because the name becomes a file
 * name unchanged. Lookup is a pure function of the DefaultsLocations value; only the current()
 * variants consult the process.
 */
#include "Platform/defaults/defaults_locations.h"

#include <algorithm>

#include "Platform/appgroup/bundle.h"
#include "Platform/fs/descriptor_path.h"

namespace platform::defaults {
namespace {

constexpr std::string_view kGroupPrefix = "group.";
constexpr std::string_view kGlobalDomain = "NSGlobalDomain";
constexpr std::size_t kMaximumNameBytes = 200;  // leaves room for the file name's suffixes
constexpr std::string_view kFallbackDomain = "process";

// A name that passes is exactly one path component: a slash is outside the accepted set, and the
// two special directory names are refused by hand because dots are accepted. At the limit, 200
// bytes plus ".json" make 205.
bool isPlainName(std::string_view name) {
  if (name.empty() || name.size() > kMaximumNameBytes || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

std::string documentIn(const std::string& directory, std::string_view name) {
  return directory + "/" + std::string(name) + ".json";
}

}  // namespace

DefaultsLocations DefaultsLocations::current() {
  return DefaultsLocations{appgroup::StandardDirectories::current(), ownDefaultsDomain()};
}

std::optional<std::string> DefaultsLocations::standardDocument() const {
  // ownDomain is a public field that callers can fill with any text, so it is checked here even
  // though ownDefaultsDomain yields plain names.
  if (directories.userData.empty() || !isPlainName(ownDomain)) return std::nullopt;
  return documentIn(directories.userData + "/korvane/defaults", ownDomain);
}

std::optional<std::string> DefaultsLocations::suiteDocument(std::string_view name) const {
  // The program's own domain is refused because its name belongs to the document of the standard
  // defaults.
  if (!isPlainName(name) || name == ownDomain || name == kGlobalDomain) return std::nullopt;
  // Group suites branch off before the userData check, since their path is built from the
  // container alone.
  if (name.starts_with(kGroupPrefix)) {
    auto container = directories.groupContainer(name);
    if (!container) return std::nullopt;
    return documentIn(*container + "/Library/Preferences", name);
  }
  if (directories.userData.empty()) return std::nullopt;
  return documentIn(directories.userData + "/korvane/defaults", name);
}

// Each candidate must be a plain name or the next one is tried, down to a fixed word, so the
// result can always serve as a file name.
std::string ownDefaultsDomain() {
  if (const auto& bundle = appgroup::mainBundle()) {
    if (auto identifier = bundle->bundleIdentifier(); identifier && isPlainName(*identifier)) return *identifier;
  }
  if (auto executable = fs::realPath("/proc/self/exe")) {
    // For "/usr/bin/tool" the last slash is at 8 and the name starts at 9. Without a slash, npos +
    // 1 wraps to 0 and keeps the whole text.
    const std::string name = executable->substr(executable->rfind('/') + 1);
    if (isPlainName(name)) return name;
  }
  return std::string(kFallbackDomain);
}

UserDefaults& standardUserDefaults() {
  // Without a data directory there is no private place to keep them: an empty document path
  // reads as empty and refuses writes, rather than putting state in a shared directory.
  static UserDefaults defaults(DefaultsLocations::current().standardDocument().value_or(std::string()));
  return defaults;
}

std::unique_ptr<UserDefaults> openSuite(std::string_view name) { return openSuite(name, DefaultsLocations::current()); }

std::unique_ptr<UserDefaults> openSuite(std::string_view name, const DefaultsLocations& locations) {
  auto document = locations.suiteDocument(name);
  if (!document) return nullptr;
  return std::make_unique<UserDefaults>(std::move(*document));
}

}  // namespace platform::defaults
