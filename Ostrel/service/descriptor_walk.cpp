/*
 * Opens directories and files by descriptor and compares each with the identity recorded in the
 * request. The root comes first, the walk to the parent starts from its descriptor, and the final
 * name is then checked or opened relative to that parent. Checks run on the open descriptor, not
 * on the path again, so the object examined is the one later used. The caller must keep the root
 * and the opened list alive while it uses the parent's descriptor.
 */
#include "Ostrel/service/descriptor_walk.h"

#include <fcntl.h>

#include <cerrno>

#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Ostrel/service/mutation_errors.h"
#include "Platform/fs/descriptor_path.h"
#include "Platform/fs/no_follow_open.h"
#include "Support/path/path_pieces.h"

namespace ostrel {

using kivo::runner::workspaceMutationFileType;

namespace fs = platform::fs;
using Case = DarwinWorkspaceMutationError::Case;
using kivo::WorkspaceMutationFileType;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY;

[[noreturn]] void throwError(Case kind) { throw DarwinWorkspaceMutationError(kind); }

}  // namespace

bool identityMatches(const kivo::WorkspaceMutationIdentity& expected, const fs::FileIdentity& actual,
                     WorkspaceMutationFileType type) {
  // Both sides must have the wanted type: a record of a regular file does not match a directory,
  // even with equal device and inode numbers.
  return expected.fileType == type && workspaceMutationFileType(actual.type) == type &&
         expected.device == actual.device && expected.inode == actual.inode;
}

void verifyDescriptorPath(int fd, std::string_view canonicalRoot) {
  auto path = fs::pathOf(fd);
  if (!path) throwError(Case::rootUnavailable);
  const std::string_view actual = *path;
  if (actual == canonicalRoot) return;
  // A root of "/" has every absolute path beneath it.
  const bool rootEndsInSlash = !canonicalRoot.empty() && canonicalRoot.back() == '/';
  // The prefix must end at a path boundary: for the root "/work/app", "/work/app/src" passes but
  // "/work/app2" fails, because the next character is "2" and not "/".
  if (actual.starts_with(canonicalRoot) &&
      (rootEndsInSlash || (actual.size() > canonicalRoot.size() && actual[canonicalRoot.size()] == '/'))) {
    return;
  }
  throwError(Case::rootUnavailable);
}

fs::UniqueFd openVerifiedRoot(const kivo::WorkspaceMutationRequest& request) {
  // An absolute root path ignores AT_FDCWD; the process's working directory would matter only for
  // a relative one.
  auto root = fs::openNoSymlinks(AT_FDCWD, request.canonicalRoot, kDirectoryFlags);
  if (!root) throwError(Case::rootUnavailable);
  auto status = fs::statusOf(root->get());
  // An unreadable status and a wrong identity give the same error. The descriptor closes itself on
  // each throw.
  if (!status || !identityMatches(request.rootIdentity, status->identity, WorkspaceMutationFileType::directory)) {
    throwError(Case::rootUnavailable);
  }
  verifyDescriptorPath(root->get(), request.canonicalRoot);
  return std::move(root.value());
}

ParentDirectory openParent(std::string_view relativePath, int rootFD,
                           const std::vector<kivo::WorkspaceMutationIdentity>& expectedParentIdentities,
                           std::string_view canonicalRoot, std::vector<fs::UniqueFd>& openedDescriptors) {
  const std::vector<std::string_view> pieces = support::path::nonEmptyPathPieces(relativePath);
  // Besides rejecting an empty path, this keeps the subtraction below from wrapping around.
  if (pieces.empty()) throw DarwinWorkspaceMutationError::invalidRequest("Mutation path has no final name.");
  // "a/b/c.txt" needs two identities, for a and b, and "c.txt" needs none. A wrong count is
  // refused before anything is opened, and it makes the indexing in the loop valid.
  if (pieces.size() - 1 != expectedParentIdentities.size()) throwError(Case::identityMismatch);

  int current = rootFD;
  // Stops before the last piece, which is returned as a name and not opened here.
  for (std::size_t index = 0; index + 1 < pieces.size(); ++index) {
    auto opened = fs::openNoSymlinks(current, pieces[index], kDirectoryFlags, 0, fs::Containment::beneath);
    if (!opened) throw mappedSyscallError("openat(parent)", opened.error().code);
    // The number is taken before the owner moves into the list; afterwards this object no longer
    // holds it.
    const int fd = opened->get();
    // Handed over before the checks, so the caller's list owns the directory even if one of them
    // throws.
    openedDescriptors.push_back(std::move(opened.value()));
    auto status = fs::statusOf(fd);
    if (!status) throw mappedSyscallError("fstat(parent)", status.error().code);
    if (status->identity.type != fs::FileType::directory) throwError(Case::notDirectory);
    if (!identityMatches(expectedParentIdentities[index], status->identity, WorkspaceMutationFileType::directory)) {
      throwError(Case::identityMismatch);
    }
    // The identity alone would still match if the directory had been moved out of the root; its
    // current path would not.
    verifyDescriptorPath(fd, canonicalRoot);
    // The next piece opens relative to this descriptor, which stays valid because the list keeps
    // it open.
    current = fd;
  }
  // With a single piece the loop never runs and the parent is the root descriptor itself. The name
  // is copied because the pieces are only views.
  return {current, std::string(pieces.back())};
}

void requireTargetMissing(int parentFD, std::string_view name) {
  auto status = fs::statusAt(parentFD, name);
  if (status) throwError(Case::targetAlreadyExists);
  // Only ENOENT proves the name is free; another error, such as a denied lookup, must not pass for
  // absence.
  if (status.error().code != ENOENT) throw mappedSyscallError("fstatat(missing)", status.error().code);
}

void requireSingleLink(int fd) {
  auto status = fs::statusOf(fd);
  if (!status) throw mappedSyscallError("fstat(link-count)", status.error().code);
  // Type comes first, so a directory is reported as notRegularFile and not as a hard link.
  if (status->identity.type != fs::FileType::regular) throwError(Case::notRegularFile);
  if (status->linkCount != 1) throwError(Case::hardLink);
}

fs::UniqueFd openExisting(int parentFD, std::string_view name, int flags,
                          const std::optional<kivo::WorkspaceMutationIdentity>& expectedIdentity) {
  // Non-blocking until the type is known: a FIFO planted at the name must not hold the open.
  auto opened = fs::openNoSymlinks(parentFD, name, flags | O_NONBLOCK | O_NOCTTY, 0, fs::Containment::beneath);
  if (!opened) {
    // A missing file gets its own error kind, apart from other failures to open.
    if (opened.error().code == ENOENT) throwError(Case::targetUnavailable);
    throw mappedSyscallError("openat(existing)", opened.error().code);
  }
  auto status = fs::statusOf(opened->get());
  if (!status) throw mappedSyscallError("fstat(existing)", status.error().code);
  if (status->identity.type != fs::FileType::regular) throwError(Case::notRegularFile);
  if (status->linkCount != 1) throwError(Case::hardLink);
  // Without an expected identity, a regular file with a single link is accepted.
  if (expectedIdentity && !identityMatches(*expectedIdentity, status->identity, WorkspaceMutationFileType::regular)) {
    throwError(Case::identityMismatch);
  }
  // A caller that passed O_NONBLOCK keeps it; for others, such as plain O_RDWR, the flag added
  // above is taken off again.
  if ((flags & O_NONBLOCK) == 0) {
    const int current = ::fcntl(opened->get(), F_GETFL);
    // The current flags are read first so that clearing one bit leaves others, such as O_APPEND,
    // in place.
    if (current < 0 || ::fcntl(opened->get(), F_SETFL, current & ~O_NONBLOCK) != 0) {
      throw mappedSyscallError("fcntl(existing)", errno);
    }
  }
  return std::move(opened.value());
}

}  // namespace ostrel
