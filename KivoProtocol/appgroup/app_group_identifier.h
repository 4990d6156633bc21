// The app group the host application, the runner programs, the widgets and the browser bridges
// share, and the separate group a test-flight build uses. Every program takes the identifier from
// here; the platform layer only resolves the container of whichever group it is given.
//
//   std::string_view group = appGroupIdentifier(bundle->bundleIdentifier());
//   auto container = directories.groupContainer(group);
//
// The intent queue keeps a rule of its own (a test-flight bundle without a suffix counts too),
// so it takes only the two identifiers from here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo {

inline constexpr std::string_view kAppGroupIdentifier = "group.com.velmora.korvane";
inline constexpr std::string_view kTestFlightAppGroupIdentifier = "group.com.velmora.korvane.testflight";

// A bundle identifier that starts with this (the final dot included) belongs to a test-flight build.
inline constexpr std::string_view kTestFlightBundlePrefix = "com.velmora.korvane.testflight.";

// The test-flight group for a test-flight bundle identifier (compared case-sensitively), else the
// regular group; no identifier means the regular group.
inline std::string_view appGroupIdentifier(const std::optional<std::string>& bundleIdentifier) {
  if (bundleIdentifier && bundleIdentifier->starts_with(kTestFlightBundlePrefix)) return kTestFlightAppGroupIdentifier;
  return kAppGroupIdentifier;
}

}  // namespace kivo
