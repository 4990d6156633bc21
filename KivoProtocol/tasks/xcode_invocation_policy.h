// Whether an `xcodebuild` argument vector may run without a further decision: a project or
// workspace named by a portable relative path, one scheme, the action that matches the command,
// and only a closed set of typed options whose values pass fixed rules. Anything that could
// provision or register devices, override signing, publish, or write outside the task's
// relative paths is refused with a message that says why. Pure functions; never throw.
//
//   bool ok = KivoXcodeInvocationPolicy::executableArgumentsAreValid("xcode.build", argv);
//   auto why = KivoXcodeInvocationPolicy::validationError({path, scheme, "-sdk", "macosx"}, false);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct KivoXcodeInvocationPolicy {
  KivoXcodeInvocationPolicy() = delete;

  // A portable workspace path ending in ".xcodeproj" or ".xcworkspace".
  static bool projectPathIsValid(std::string_view path);

  // `argv` after the executable, for "xcode.list_schemes", "xcode.build" or "xcode.test".
  static bool executableArgumentsAreValid(std::string_view commandID, const std::vector<std::string>& argv);

  // The first rule broken by [project path, scheme, options...], or nothing when acceptable.
  static std::optional<std::string> validationError(const std::vector<std::string>& projectArguments, bool testing);
};

}  // namespace kivo
