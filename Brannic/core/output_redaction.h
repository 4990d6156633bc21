// Masking of command output before it leaves the runner host: the command's working root
// becomes "<workspace>", credential assignments ("password=...", "Token: ...") become
// "<redacted>", the user-and-password part of http(s) URLs becomes "<redacted>", and home
// directories become "<user-home>": the account name in "/Users/<name>" and "/home/<name>",
// and the running user's own home wherever it lies, in each spelling that names it. Ill-formed
// UTF-8 comes back with U+FFFD in its place. Pure and thread-safe once the running user's home
// is known (read on first use).
//
//   std::string shown = redactCommandOutput(captured, descriptor.workingRoot);
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brannic {

inline constexpr std::string_view kWorkspacePlaceholder = "<workspace>";
inline constexpr std::string_view kUserHomePlaceholder = "<user-home>";

// With the running user's home spellings (below).
std::string redactCommandOutput(std::string_view text, std::optional<std::string_view> workspaceRoot);
// With the given home spellings, masked in the order given (before the patterns), each where it
// is not followed by another character of a file name (a letter, a digit, ".", "_" or "-").
std::string redactCommandOutput(std::string_view text, std::optional<std::string_view> workspaceRoot,
                                std::span<const std::string> ownHomes);

// The spellings that name the home directory `home`: as given and in its lexically normal form
// (both without trailing "/"), and its real path when it resolves; longest first, no repeats.
// A home that is not absolute, names the root directory or is not well-formed UTF-8 gives none.
std::vector<std::string> homeSpellings(std::string_view home);
// homeSpellings of this user's home ($HOME when absolute, else the password database), read once.
const std::vector<std::string>& runningUserHomeSpellings();

}  // namespace brannic
