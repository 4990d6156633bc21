// What the host application sees of a granted workspace when it prepares a mutation: the root
// under its resolved name and its identity, the identities of the directories on the way to a
// target, and an existing file's identity and content hash. Everything below the root is
// reached through descriptors, one directory at a time, refusing symbolic links, so what is
// recorded is what the runner service will find when it walks the same way. Every failure is
// a CommandError with a one-line sentence naming the path.
//
//   WorkspaceView view = WorkspaceView::open("/home/me/project");
//   std::string relative = view.relativePath("src/main.c");
//   auto parents = view.parentIdentities(relative);
//   WorkspaceView::FileSnapshot seen = view.existingFile(relative);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Platform/fs/unique_fd.h"

namespace korvane {

class WorkspaceView {
 public:
  struct FileSnapshot {
    kivo::WorkspaceMutationIdentity identity;
    std::string hash;  // lower-case hex SHA-256 of the whole content
  };

  // Opens the workspace root `root` (relative to the working directory, or absolute). Fails
  // when it does not exist, is not a directory, cannot be opened, or is reached through a
  // symbolic link (the error names where the link leads). Everything later is read through
  // the descriptor opened here, never through a second resolution of the name.
  static WorkspaceView open(const std::string& root);

  const std::string& canonicalRoot() const { return canonicalRoot_; }
  const kivo::WorkspaceMutationIdentity& rootIdentity() const { return rootIdentity_; }

  // `path` as a path relative to the root: a relative path is taken as it is, an absolute one
  // must name something below the root. Fails for anything that leaves the root or that the
  // runner service would refuse as a path ("", ".", "..", "a//b", a trailing "/").
  std::string relativePath(std::string_view path) const;

  // The identities of the directories between the root and the final name of `relative`,
  // outermost first (empty for a name directly in the root). Fails when one is missing, is
  // not a directory or is a symbolic link.
  std::vector<kivo::WorkspaceMutationIdentity> parentIdentities(std::string_view relative) const;

  // The existing regular file at `relative`: its identity and its content's hash.
  FileSnapshot existingFile(std::string_view relative) const;

 private:
  WorkspaceView(std::string givenRoot, std::string canonicalRoot, platform::fs::UniqueFd rootFd,
                kivo::WorkspaceMutationIdentity rootIdentity)
      : givenRoot_(std::move(givenRoot)),
        canonicalRoot_(std::move(canonicalRoot)),
        rootFd_(std::move(rootFd)),
        rootIdentity_(std::move(rootIdentity)) {}

  // The descriptor of the parent directory of `relative` and its final name.
  platform::fs::UniqueFd openParentOf(std::string_view relative, std::string& finalName,
                                      std::vector<kivo::WorkspaceMutationIdentity>* identities) const;

  std::string givenRoot_;
  std::string canonicalRoot_;
  platform::fs::UniqueFd rootFd_;
  kivo::WorkspaceMutationIdentity rootIdentity_;
};

}  // namespace korvane
