// Where the defaults suites of this user live, and which suite names can be opened.
//   standard defaults of a program   <user data>/korvane/defaults/<domain>.json
//   a named suite                    <user data>/korvane/defaults/<suite>.json
//   an app-group suite ("group.*")   <group container>/Library/Preferences/<suite>.json
// A program's domain is its bundle identifier, or its executable's name outside a bundle.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/appgroup/standard_directories.h"
#include "Platform/defaults/user_defaults.h"

namespace platform::defaults {

struct DefaultsLocations {
  appgroup::StandardDirectories directories;
  std::string ownDomain;  // the program's domain

  // From the process environment and the running program.
  static DefaultsLocations current();

  // The standard defaults' document; nothing without a data directory.
  std::optional<std::string> standardDocument() const;

  // The document of suite `name`; nothing when the suite cannot be opened: a name that is
  // not a plain name (letters, digits, ".", "-", "_"), the program's own domain,
  // "NSGlobalDomain", or no data directory.
  std::optional<std::string> suiteDocument(std::string_view name) const;
};

// The program's domain: its bundle identifier, else its executable's name.
std::string ownDefaultsDomain();

// The standard defaults of this process, resolved on the first call. Without a data
// directory they read as empty and refuse every write.
UserDefaults& standardUserDefaults();

// A suite of this user (initWithSuiteName:); nullptr when it cannot be opened.
std::unique_ptr<UserDefaults> openSuite(std::string_view name);
std::unique_ptr<UserDefaults> openSuite(std::string_view name, const DefaultsLocations& locations);

}  // namespace platform::defaults
