#include "KivoProtocol/runner_host/terminal_command_catalog.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <exception>

#include "KivoProtocol/runner_host/apple_worker_route.h"
#include "KivoProtocol/runner_host/runner_host_linux_invocation.h"
#include "KivoProtocol/runner_host/text_rules.h"
#include "KivoProtocol/tasks/xcode_invocation_policy.h"
#include "Support/text/graphemes.h"
#include "Support/text/normalization.h"

namespace kivo::runner_host {
namespace {

using Arguments = std::vector<std::string>;

const std::vector<std::string_view> kAllCommandIDs{
    "git.status",   "git.diff",     "git.branch.list",    "git.branch.create",   "git.add",
    "git.commit",   "git.push",     "cli.which",          "cli.toolchain.audit", "xcode.list_schemes",
    "xcode.build",  "xcode.test",   "runtime.python",     "runtime.node",        "runtime.swift",
    "runtime.pnpm", "linux.run.v1", "xcode.apple.run.v1", "filesystem.list",
};

const std::vector<std::string_view> kEnvironmentRequiredCommandIDs{
    "git.branch.create", "git.add",        "git.commit",   "git.push",      "xcode.list_schemes", "xcode.build",
    "xcode.test",        "runtime.python", "runtime.node", "runtime.swift", "runtime.pnpm",
};

const Arguments kGitReadPrefix{"--no-pager", "--no-optional-locks", "-c", "core.fsmonitor=false"};
const Arguments kGitStatusArguments{"status", "--short", "--branch"};
const Arguments kGitDiffArguments{"diff", "--no-ext-diff", "--no-textconv", "--no-color", "--stat", "HEAD"};
const Arguments kAuditedTools{"codex", "claude", "opencode", "brew", "git", "gh", "node", "npm", "python3", "uv"};
constexpr std::array<std::string_view, 5> kListedPackageScripts{"test", "macos:build", "macos:build:release", "lint",
                                                                "typecheck"};
constexpr std::string_view kScriptPathAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/\\";
constexpr std::string_view kPackageScriptAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/:=@";
constexpr std::string_view kSafeNamePunctuation[] = {".", "-", "_", "+", "/"};
constexpr std::u32string_view kRefusedTokens(U"\0\n\r;|&`$><", 10);

bool contains(const std::vector<std::string_view>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool argumentsEqual(const Arguments& argv, const Arguments& expected) {
  return argv.size() == expected.size() && std::equal(argv.begin(), argv.end(), expected.begin(), textEqual);
}

bool onlyFromAlphabet(std::string_view text, std::string_view alphabet) {
  return everyScalar(text, [alphabet](char32_t c) {
    return c < 0x80 && alphabet.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Tested on the canonical composition as well as on the text as given, so that no form of a
// token (a compatibility character that composes to ";", say) slips through.
bool holdsRefusedToken(std::string_view argument) {
  const auto isRefused = [](char32_t c) { return kRefusedTokens.find(c) != std::u32string_view::npos; };
  return !everyScalar(argument, [&](char32_t c) { return !isRefused(c); }) ||
         !everyScalar(support::text::nfc(argument), [&](char32_t c) { return !isRefused(c); });
}

// Checks applied to every argument of the git, cli, runtime and filesystem commands.
bool passesCommonRules(const Arguments& argv) {
  return std::none_of(argv.begin(), argv.end(), [](const std::string& argument) {
    return argument.empty() || argument.starts_with('/') || holdsRefusedToken(argument);
  });
}

bool isScriptPath(const Arguments& argv) {
  if (argv.size() != 1) return false;
  const std::string& path = argv.front();
  return !path.empty() && !path.starts_with('/') && !path.starts_with('.') && !path.starts_with('-') &&
         path.find("..") == std::string::npos && path.find('\\') == std::string::npos &&
         onlyFromAlphabet(path, kScriptPathAlphabet);
}

bool isPackageScriptInvocation(const Arguments& argv) {
  if (argv.empty() || argv.size() > 8) return false;
  const bool wellFormed = std::all_of(argv.begin(), argv.end(), [](const std::string& argument) {
    return !argument.empty() && !argument.starts_with('-') && argument.find("..") == std::string::npos &&
           onlyFromAlphabet(argument, kPackageScriptAlphabet);
  });
  return wellFormed && std::any_of(kListedPackageScripts.begin(), kListedPackageScripts.end(),
                                   [&](std::string_view script) { return textEqual(argv.front(), script); });
}

bool isCommitMessage(std::string_view message) {
  return !message.empty() && support::text::characterCount(message) <= 120;
}

bool isSafeNameCharacter(std::string_view character) {
  for (std::string_view punctuation : kSafeNamePunctuation) {
    if (character == punctuation) return true;
  }
  char32_t first = 0;
  everyScalar(character, [&first](char32_t c) {
    first = c;
    return false;
  });
  const auto scalar = static_cast<UChar32>(first);
  return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) != 0 ||
         u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool validateByCommand(std::string_view commandID, const Arguments& argv) {
  if (commandID == "git.status" || commandID == "git.diff") {
    return argumentsEqual(argv, *TerminalCommandCatalog::fixedArguments(commandID));
  }
  if (commandID == "filesystem.list") return argv.empty();
  if (commandID == "git.branch.list") return argumentsEqual(argv, {"branch", "--list"});
  if (commandID == "git.add") return argumentsEqual(argv, {"add", "-A"});
  if (commandID == "git.commit") {
    return argv.size() == 3 && textEqual(argv[0], "commit") && textEqual(argv[1], "-m") && isCommitMessage(argv[2]);
  }
  if (commandID == "git.branch.create") {
    return argv.size() == 3 && textEqual(argv[0], "checkout") && textEqual(argv[1], "-b") &&
           TerminalCommandCatalog::isSafeName(argv[2]);
  }
  if (commandID == "git.push") {
    if (argumentsEqual(argv, {"push", "origin", "HEAD"})) return true;
    return argv.size() == 3 && textEqual(argv[0], "push") && textEqual(argv[2], "HEAD") &&
           TerminalCommandCatalog::isSafeName(argv[1]);
  }
  if (commandID == "cli.which") {
    return !argv.empty() && argv.size() <= 8 && std::all_of(argv.begin(), argv.end(), [](const std::string& name) {
      return TerminalCommandCatalog::isSafeName(name);
    });
  }
  if (commandID == "cli.toolchain.audit") return argumentsEqual(argv, kAuditedTools);
  if (commandID == "runtime.python" || commandID == "runtime.node" || commandID == "runtime.swift") {
    return isScriptPath(argv);
  }
  if (commandID == "runtime.pnpm") return isPackageScriptInvocation(argv);
  return false;
}

}  // namespace

const std::vector<std::string_view>& TerminalCommandCatalog::allCommandIDs() { return kAllCommandIDs; }

const std::vector<std::string_view>& TerminalCommandCatalog::environmentRequiredCommandIDs() {
  return kEnvironmentRequiredCommandIDs;
}

bool TerminalCommandCatalog::isCommandID(std::string_view commandID) { return contains(kAllCommandIDs, commandID); }

bool TerminalCommandCatalog::requiresEnvironment(std::string_view commandID) {
  return contains(kEnvironmentRequiredCommandIDs, commandID);
}

bool TerminalCommandCatalog::validateArguments(std::string_view commandID, const std::vector<std::string>& argv) {
  if (commandID == "xcode.apple.run.v1") return appleInvocationArgumentsAccepted(argv);
  if (commandID == "linux.run.v1") {
    try {
      RunnerHostLinuxInvocation::parse(argv);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  if (commandID == "xcode.list_schemes" || commandID == "xcode.build" || commandID == "xcode.test") {
    return kivo::KivoXcodeInvocationPolicy::executableArgumentsAreValid(commandID, argv);
  }
  if (!isCommandID(commandID)) return false;
  return passesCommonRules(argv) && validateByCommand(commandID, argv);
}

std::vector<std::string> TerminalCommandCatalog::executableCandidates(std::string_view commandID) {
  if (!isCommandID(commandID) || commandID == "xcode.apple.run.v1") return {};
  if (commandID.starts_with("git.")) return {"/usr/bin/git"};
  if (commandID.starts_with("xcode.")) return {"/usr/bin/xcodebuild"};
  if (commandID == "cli.which" || commandID == "cli.toolchain.audit") return {"/usr/bin/which"};
  if (commandID == "runtime.python") return {"/usr/bin/python3"};
  if (commandID == "runtime.node" || commandID == "runtime.swift" || commandID == "runtime.pnpm") {
    return {"/usr/bin/env"};
  }
  if (commandID == "filesystem.list") return {"/bin/ls"};
  return {};
}

std::vector<std::string> TerminalCommandCatalog::argumentPrefix(std::string_view commandID) {
  if (commandID == "git.status" || commandID == "git.diff") return kGitReadPrefix;
  if (commandID == "runtime.node") return {"node"};
  if (commandID == "runtime.swift") return {"swift"};
  if (commandID == "runtime.pnpm") return {"pnpm"};
  return {};
}

std::optional<std::vector<std::string>> TerminalCommandCatalog::fixedArguments(std::string_view commandID) {
  if (commandID == "git.status") return kGitStatusArguments;
  if (commandID == "git.diff") return kGitDiffArguments;
  if (commandID == "filesystem.list") return Arguments{};
  return std::nullopt;
}

bool TerminalCommandCatalog::isSafeName(std::string_view name) {
  if (name.empty() || name.starts_with('-')) return false;
  const std::vector<std::string_view> pieces = support::text::characters(name);
  return std::all_of(pieces.begin(), pieces.end(), isSafeNameCharacter);
}

}  // namespace kivo::runner_host
