// Which file runs for a catalog command on this platform. The catalog names its tools by their
// fixed locations on the platform it was written for (/usr/bin/git, /bin/ls, /usr/bin/python3,
// /usr/bin/env ...); one table maps each to the same tool's real executable here, and a file
// is approved only when it is a regular executable file reached without any symbolic link.
// A command run through /usr/bin/env (node, swift, pnpm) runs its tool directly instead: the
// tool is looked up in the fixed system directories only (never on a PATH whose first entries
// may be writable by the user) and must pass the same approval. The developer tools do not
// exist here: /usr/bin/xcodebuild stands for the one file the installation carries for it (the
// developer-tool stand-in inside its signed fake Xcode bundle, installed_developer_tools.h); with
// none there, or one reached through a link, the Xcode commands are refused.
//
//   CatalogExecutables executables;             // the real file system
//   auto launch = executables.resolve("filesystem.list");   // {"/usr/bin/ls", {}}
//   CatalogExecutables({}, "/opt/xcode/Contents/Developer/usr/bin/xcodebuild").resolve("xcode.build");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brannic {

// The six tool paths of the catalog.
inline constexpr std::string_view kApprovedToolPaths[] = {"/usr/bin/git",     "/usr/bin/xcodebuild", "/usr/bin/which",
                                                          "/usr/bin/python3", "/usr/bin/env",        "/bin/ls"};

// The directories a tool named through /usr/bin/env is looked up in, in order.
inline constexpr std::string_view kSystemToolDirectories[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// A regular executable file at the absolute `path`, reached through no symbolic link.
bool isApprovedExecutableFile(const std::string& path);

struct CommandLaunch {
  std::string executable;           // absolute path of the approved file
  std::vector<std::string> prefix;  // arguments placed before the descriptor's own

  friend bool operator==(const CommandLaunch&, const CommandLaunch&) = default;
};

class CatalogExecutables {
 public:
  // `root` is prepended to every platform location; empty means the real file system. Tests
  // point it at a directory laid out like one (root/usr/bin/git ...). `xcodebuild` is the
  // absolute location of the build tool here; empty (or relative) means there is none.
  explicit CatalogExecutables(std::string root = {}, std::string xcodebuild = {})
      : root_(std::move(root)), xcodebuild_(std::move(xcodebuild)) {}

  // The files that stand for a catalog tool path here, best first; empty for a tool this
  // platform does not have.
  std::vector<std::string> platformLocations(std::string_view catalogPath) const;

  // The catalog path is the command's executable and one of the six tool paths, and an
  // approved file stands for it here.
  bool isApprovedExecutable(std::string_view catalogPath, std::string_view commandID) const;

  // The approved file that stands for `catalogPath` (first qualifying location), if any.
  std::optional<std::string> approvedFile(std::string_view catalogPath) const;

  // What to start for a catalog command: its approved executable and argument prefix. Nothing
  // when no approved file exists (the command is then refused as executableNotAllowed).
  std::optional<CommandLaunch> resolve(std::string_view commandID) const;

  // The file at root + location when it is a regular executable file reached through no link.
  std::optional<std::string> approvedLocation(std::string_view location) const;

  const std::string& root() const { return root_; }

 private:
  std::optional<std::string> systemTool(std::string_view name) const;

  std::string root_;
  std::string xcodebuild_;
};

}  // namespace brannic
