// The fixed catalog of commands the runner host will run: nineteen command IDs, each with its
// executable (the platform's catalog location), the arguments placed before the descriptor's
// own, whether it needs a task environment, and the exact shape its argument vector may have.
// Constant data and pure predicates; no argument ever becomes an option of the tool, so a
// name, remote or script path that begins with "-" is refused. Where the executables of this
// platform live is catalog_executables.h.
//
//   if (!TerminalCommandCatalog::validateArguments("git.push", argv)) refuse();
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::runner_host {

struct TerminalCommandCatalog {
  TerminalCommandCatalog() = delete;

  // The nineteen IDs in catalog order.
  static const std::vector<std::string_view>& allCommandIDs();
  // The eleven IDs whose descriptor must carry an execution environment.
  static const std::vector<std::string_view>& environmentRequiredCommandIDs();
  static bool isCommandID(std::string_view commandID);
  static bool requiresEnvironment(std::string_view commandID);

  // Whether `argv` has the shape the command allows.
  static bool validateArguments(std::string_view commandID, const std::vector<std::string>& argv);

  // The catalog's executable for the command (at most one), empty for the two worker commands
  // and for IDs outside the catalog.
  static std::vector<std::string> executableCandidates(std::string_view commandID);
  // The arguments placed before the descriptor's own.
  static std::vector<std::string> argumentPrefix(std::string_view commandID);
  // The whole argument vector of the commands that allow exactly one.
  static std::optional<std::vector<std::string>> fixedArguments(std::string_view commandID);

  // Non-empty, not beginning with "-", every character a letter, a number or one of ". - _ + /".
  static bool isSafeName(std::string_view name);
};

}  // namespace kivo::runner_host
