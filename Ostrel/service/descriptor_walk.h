// How the broker reaches a file inside a workspace: it opens the approved root once and checks
// that it is the directory the host application recorded, then walks to the target's parent one
// directory at a time relative to the previous descriptor, each step refusing symbolic links and
// staying beneath its directory (openat2 RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH), comparing the
// directory with its recorded identity and checking that its kernel path still lies under the
// root. Failures are DarwinWorkspaceMutationError; nothing here retries.
//
//   auto root = openVerifiedRoot(request);
//   auto parent = openParent(request.relativeTarget, root.get(), request.expectedParentIdentities,
//                            request.canonicalRoot, opened);
//   requireTargetMissing(parent.fd, parent.name);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/contracts/workspace_mutation_request.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/unique_fd.h"

namespace ostrel {

// Same device and inode, and the expected type is `type`.
bool identityMatches(const kivo::WorkspaceMutationIdentity& expected, const platform::fs::FileIdentity& actual,
                     kivo::WorkspaceMutationFileType type);

// Opens the canonical root (no symbolic link anywhere on its path), and checks that it is a
// directory with the request's root identity, lying at the canonical root. Throws
// rootUnavailable, leaving nothing open.
platform::fs::UniqueFd openVerifiedRoot(const kivo::WorkspaceMutationRequest& request);

// Passes when the descriptor's kernel path is the root or lies below it; throws
// rootUnavailable otherwise, including when the path cannot be read.
void verifyDescriptorPath(int fd, std::string_view canonicalRoot);

struct ParentDirectory {
  int fd = -1;       // the root itself or the last entry of the opened list
  std::string name;  // the final piece of the path
};

// Walks to the parent of `relativePath`, one expected identity per parent directory, outermost
// first. Every directory opened is appended to `openedDescriptors` as soon as it is open.
ParentDirectory openParent(std::string_view relativePath, int rootFD,
                           const std::vector<kivo::WorkspaceMutationIdentity>& expectedParentIdentities,
                           std::string_view canonicalRoot, std::vector<platform::fs::UniqueFd>& openedDescriptors);

// Throws targetAlreadyExists when anything, a dangling symbolic link included, has that name.
void requireTargetMissing(int parentFD, std::string_view name);

// A regular file with exactly one link, else notRegularFile or hardLink.
void requireSingleLink(int fd);

// Opens an existing regular file with one link (O_CLOEXEC added, no symbolic link, beneath the
// parent) and, when an identity is expected, the same regular file; the caller owns the result.
platform::fs::UniqueFd openExisting(int parentFD, std::string_view name, int flags,
                                    const std::optional<kivo::WorkspaceMutationIdentity>& expectedIdentity);

}  // namespace ostrel
