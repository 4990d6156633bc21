// The program's own bundle: the nearest directory named "*.app", "*.xpc" or "*.appex" that encloses
// the running executable (Korvane.app, Korvane.app/Contents/XPCServices/Service.xpc,
// Korvane.app/Contents/PlugIns/Widget.appex), with the
// keys of its Contents/Info.json. A program that does not run from inside a bundle has none.
//
//   if (auto bundle = mainBundle()) use(bundle->path, bundle->bundleIdentifier());
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Support/json/value.h"

namespace platform::appgroup {

struct Bundle {
  std::string path;            // the bundle directory, links resolved
  std::string executablePath;  // the executable inside it, links resolved
  support::json::Value info;   // the Info.json object; null when missing or not an object

  // A text value of Info.json ("CFBundleIdentifier", "CFBundleVersion", ...).
  std::optional<std::string> infoString(std::string_view key) const;
  std::optional<std::string> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }
};

// The bundle that encloses `executablePath` (resolved with realpath first), or nothing.
std::optional<Bundle> bundleContaining(std::string_view executablePath);

// The bundle of the running executable (/proc/self/exe), found on the first call.
const std::optional<Bundle>& mainBundle();

}  // namespace platform::appgroup
