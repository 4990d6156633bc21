// Where this user's files live: the home, data ("Application Support"), temporary and
// app-group container directories. Resolved from an environment, so a test builds its own
// value from temporary directories and never reaches the real home.
//
//   home       $HOME when absolute, else the password database's entry for the user
//   userData   $XDG_DATA_HOME when absolute, else <home>/.local/share
//   temporary  $TMPDIR when absolute, else /tmp
//   container  <userData>/korvane/group-containers/<group identifier>, for the identifier the
//              caller names (the programs define their groups; this layer knows none)
//
// Paths carry no trailing "/". Nothing here creates a directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/appgroup/process_environment.h"

namespace platform::appgroup {

struct StandardDirectories {
  std::string home;      // empty when it cannot be found
  std::string userData;  // empty when neither XDG_DATA_HOME nor a home is known
  std::string temporary;

  static StandardDirectories fromEnvironment(const Environment& environment);
  // From the process environment at the time of the call.
  static StandardDirectories current();

  // The application-support directories of the user domain, best first; empty when the
  // data directory is unknown.
  std::vector<std::string> applicationSupportDirectories() const;

  // The shared container of an app group; nothing for an identifier that is not a plain
  // name (letters, digits, ".", "-", "_"; not "." or "..") or when the data directory is
  // unknown.
  std::optional<std::string> groupContainer(std::string_view groupIdentifier) const;
};

}  // namespace platform::appgroup
