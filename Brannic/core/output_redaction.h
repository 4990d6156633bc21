// Masking of command output before it leaves the runner host: the command's working root
// becomes "<workspace>", credential assignments ("password=...", "Token: ...") become
// "<redacted>", the user-and-password part of http(s) URLs becomes "<redacted>", and the
// account name in home-directory paths ("/Users/<name>") becomes "<user-home>". Ill-formed
// UTF-8 comes back with U+FFFD in its place. Pure and thread-safe; nothing is set up at start.
//
//   std::string shown = redactCommandOutput(captured, descriptor.workingRoot);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brannic {

inline constexpr std::string_view kWorkspacePlaceholder = "<workspace>";

std::string redactCommandOutput(std::string_view text, std::optional<std::string_view> workspaceRoot);

}  // namespace brannic
