/*
 * Changes files and directories through open descriptors, so that the checks, the write and the
 * re-read act on the same object instead of looking a path up again. Each operation refuses an
 * incomplete request first, then opens the parent, checks the starting state, makes the change,
 * syncs it and verifies the result. The context is shared by these steps: it carries the request,
 * the progress record, the fault hooks and the descriptors opened on the way. Progress is marked
 * right after a system call has changed the disk, so a later exception still finds it recorded. A
 * verified response passes through answerInPlace last, which can turn it from committed into
 * partial.
 */
#include "Ostrel/service/mutation_operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <utility>
#include <vector>

#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Ostrel/service/content_verification.h"
#include "Ostrel/service/descriptor_walk.h"
#include "Ostrel/service/mutation_errors.h"
#include "Platform/crypto/sha256.h"
#include "Platform/fs/descriptor_calls.h"
#include "Platform/fs/file_identity.h"
#include "Platform/fs/no_follow_open.h"
#include "Support/hex/hex.h"
#include "Support/text/case_mapping.h"

namespace ostrel {

using kivo::runner::workspaceMutationIdentity;

namespace fs = platform::fs;
using Case = DarwinWorkspaceMutationError::Case;
using kivo::WorkspaceMutationDestinationPolicy;
using kivo::WorkspaceMutationOutcome;
using kivo::WorkspaceMutationRecovery;
using kivo::WorkspaceMutationResponse;
using kivo::WorkspaceMutationSideEffect;
using kivo::WorkspaceMutationVerification;

namespace {

// Applies when the request names no mode: the owner may read and write, nobody else has access.
constexpr mode_t kDefaultFileMode = 0600;
constexpr mode_t kDefaultDirectoryMode = 0755;

[[noreturn]] void refuse(const char* message) { throw DarwinWorkspaceMutationError::invalidRequest(message); }

// Builds the sentence from its parts: "Create" and "content data and a content hash" give "Create
// requires content data and a content hash."
[[noreturn]] void refuse(std::string_view operation, const char* what) {
  throw DarwinWorkspaceMutationError::invalidRequest(std::string(operation) + " requires " + what + ".");
}

// Both policies are treated alike by create, copy and mkdir. Each of the three also calls
// requireTargetMissing, so neither policy lets an existing target be overwritten.
bool requiresNewDestination(WorkspaceMutationDestinationPolicy policy) {
  return policy == WorkspaceMutationDestinationPolicy::strictNew ||
         policy == WorkspaceMutationDestinationPolicy::rejectExisting;
}

// A view into the request's own bytes, not a copy, so the request must outlive it. It dereferences
// contentData unchecked: call it only once the content is known to be present, which
// requireContent sees to.
std::span<const std::uint8_t> contentOf(const kivo::WorkspaceMutationRequest& request) {
  return std::span<const std::uint8_t>(request.contentData->data(), request.contentData->size());
}

// The content a create, replace or append writes: present, hashed as stated, within the limit.
void requireContent(const MutationContext& context, std::string_view operation) {
  const kivo::WorkspaceMutationRequest& request = context.request;
  if (!request.contentData || !request.contentHash) refuse(operation, "content data and a content hash");
  // With no digest at hand the whole check is left to verifyContent, and the return keeps the code
  // below from dereferencing a null digest.
  if (context.contentDigest == nullptr) return verifyContent(contentOf(request), request.contentHash, request.maxBytes);
  // The same check over the digest computed while the proof was checked: size first, then hash.
  if (request.maxBytes < 0 || request.contentData->size() > static_cast<std::uint64_t>(request.maxBytes)) {
    // The negative limit is tested before the cast because -1 as an unsigned value would be a huge
    // limit that lets everything pass. Content of exactly maxBytes is accepted.
    throw DarwinWorkspaceMutationError(Case::contentTooLarge);
  }
  // Only the request's hash is lowered, so the context's digest has to be lower-case hex already;
  // a request that states its hash in capitals still matches.
  if (*context.contentDigest != support::text::asciiLowercased(*request.contentHash)) {
    throw DarwinWorkspaceMutationError(Case::contentHashMismatch);
  }
}

// The existing target a replace or append compares before it changes anything.
void requireExpectedTarget(const kivo::WorkspaceMutationRequest& request, std::string_view operation) {
  // Both are needed by openExpectedTarget: the identity when the file is opened, the hash when its
  // content is read.
  if (!request.expectedTargetIdentity || !request.expectedTargetHash) {
    refuse(operation, "an expected target identity and content hash");
  }
}

// A failed sync throws, so an operation cannot go on to its committed answer with data that was
// not flushed.
void sync(int fd, std::string_view label) {
  if (auto synced = fs::syncFile(fd); !synced) throw mappedSyscallError(label, synced.error().code);
}

// The directory or file about to change must still lie under the root: a rename that moved it
// out after the walk checked it would otherwise carry the change outside the workspace.
void requireStillBeneathRoot(const MutationContext& context, int fd) {
  verifyDescriptorPath(fd, context.request.canonicalRoot);
}

// Creates the new regular file `name` exclusively, never through a link.
fs::UniqueFd createExclusively(const MutationContext& context, int parentFD, const std::string& name,
                               std::string_view label) {
  const auto mode = static_cast<mode_t>(context.request.mode.value_or(kDefaultFileMode));
  // Placed directly before the open, so that a parent moved since it was walked is refused before
  // a file appears in it.
  requireStillBeneathRoot(context, parentFD);
  // O_EXCL makes the open itself fail if the name has appeared since requireTargetMissing looked.
  // Reading is requested as well as writing because verifyFile later reads the content back
  // through this same descriptor.
  auto created = fs::openNoSymlinks(parentFD, name, O_RDWR | O_CREAT | O_EXCL, mode, fs::Containment::beneath);
  if (!created) throw mappedSyscallError(label, created.error().code);
  return std::move(created.value());
}

// Whether the parent of `relativePath` (opened as `parentFD`) still lies beneath the root and is
// still the directory found under that name. Checked after the change is verified: a directory
// renamed out of the root during the write carried the change outside it.
bool stillInPlace(const MutationContext& context, int rootFD, std::string_view relativePath, int parentFD) {
  // verifyDescriptorPath reports by throwing, but at this point the change is already on disk. The
  // exception becomes false so that the caller can answer partial and keep the identities and
  // hashes it has collected.
  try {
    verifyDescriptorPath(rootFD, context.request.canonicalRoot);
    if (parentFD != rootFD) verifyDescriptorPath(parentFD, context.request.canonicalRoot);
  } catch (const DarwinWorkspaceMutationError&) {
    return false;
  }
  // For "a/b/c.txt" the last slash is at index 3 and "a/b" is reopened below; "c.txt" has no
  // slash, so its parent is the root.
  const std::size_t slash = relativePath.rfind('/');
  if (slash == std::string_view::npos) return true;  // the root itself, checked above
  // Lying beneath the root is not enough: a parent renamed from "a" to "z" inside the root passes
  // the checks above, but "a" is then missing or another directory.
  auto reopened = fs::openNoSymlinks(rootFD, relativePath.substr(0, slash), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0,
                                     fs::Containment::beneath);
  if (!reopened) return false;
  auto found = fs::statusOf(reopened->get());
  auto held = fs::statusOf(parentFD);
  // Device and inode together name one directory on a running system, so a different directory put
  // under the old name is noticed. A failed status call also counts as not in place.
  return found && held && found->identity.device == held->identity.device &&
         found->identity.inode == held->identity.inode;
}

// The answer for a verified change whose place moved out of the root before it was reported:
// partial, to be reconciled by the identities it carries, never committed.
WorkspaceMutationResponse movedOutOfRoot(WorkspaceMutationResponse response) {
  // Built only to supply the code and the message; it is not thrown, because the response still
  // has to reach the caller.
  const DarwinWorkspaceMutationError error(Case::rootUnavailable);
  response.outcome = WorkspaceMutationOutcome::partial;
  response.sideEffect = WorkspaceMutationSideEffect::partial;
  // Replaces the "passed" that committed() had set. The identities, hashes and byte count stay as
  // the operation filled them, which is what reconciling by identity works from.
  response.verification = WorkspaceMutationVerification::unknown;
  response.rollback = WorkspaceMutationRecovery::notAvailable;
  response.recovery = WorkspaceMutationRecovery::reconcileByIdentity;
  response.errorCode = std::string(error.code());
  response.errorMessage = error.errorDescription();
  return response;
}

// `response` when every parent given still lies in place, else its moved-out form.
WorkspaceMutationResponse answerInPlace(const MutationContext& context, int rootFD,
                                        std::initializer_list<std::pair<std::string_view, int>> parents,
                                        WorkspaceMutationResponse response) {
  // Runs before the parents are checked, so a directory moved by an armed test action is seen by
  // the loop below.
  context.faults.runIfArmed(WorkspaceMutationTestFault::beforeAnswer);
  // Copy passes two parents, those of its target and its source; the other operations pass one.
  // The first parent out of place settles the answer.
  for (const auto& [relativePath, parentFD] : parents) {
    if (!stillInPlace(context, rootFD, relativePath, parentFD)) return movedOutOfRoot(std::move(response));
  }
  return response;
}

// Does no checking of its own: it states that verification passed, so call it only after the
// result on disk has been verified. The rollback value is the caller's, since create reports
// notAttempted and the other operations notAvailable.
WorkspaceMutationResponse committed(const MutationContext& context, WorkspaceMutationRecovery rollback) {
  WorkspaceMutationResponse response = responseFor(context.request);
  response.outcome = WorkspaceMutationOutcome::committed;
  response.sideEffect = WorkspaceMutationSideEffect::committed;
  response.verification = WorkspaceMutationVerification::passed;
  response.rollback = rollback;
  response.recovery = WorkspaceMutationRecovery::notAttempted;
  return response;
}

// The existing file a replace or append changes, opened without following links and checked
// against the identity and hash the request expects, with what it held before.
struct ExistingTarget {
  // Owned here, so the file closes when the struct is destroyed, also when a later step throws.
  fs::UniqueFd file;
  // Taken before the change and later moved into the response's "before" fields.
  VerifiedFile before;
  int parentFD = -1;  // owned by the context's opened descriptors
};

// The request's own fields are checked before anything is opened, so an incomplete request is
// refused without touching the file system. The caller chooses the flags, and they must allow
// reading because the content is hashed here.
ExistingTarget openExpectedTarget(const MutationContext& context, int rootFD, std::string_view operation, int flags) {
  const kivo::WorkspaceMutationRequest& request = context.request;
  context.checkpoint();
  if (request.destinationPolicy != WorkspaceMutationDestinationPolicy::existingOnly) {
    refuse(operation, "an existing destination policy");
  }
  requireContent(context, operation);
  requireExpectedTarget(request, operation);
  const ParentDirectory parent = openParent(request.relativeTarget, rootFD, request.expectedParentIdentities,
                                            request.canonicalRoot, context.openedDescriptors);
  // The snapshot starts empty because filling it needs the descriptor that this line opens.
  ExistingTarget target{openExisting(parent.fd, parent.name, flags, request.expectedTargetIdentity), {}, parent.fd};
  // Compares the content with the expected hash while the file is still unchanged, so a replace or
  // append planned against older content stops here. Reading can move the offset, so callers must
  // not count on its position.
  target.before = verifyFile(context, target.file.get(), request.expectedTargetHash);
  return target;
}

// The committed answer for a target changed in place.
WorkspaceMutationResponse changedTarget(const MutationContext& context, VerifiedFile before, VerifiedFile after,
                                        std::int64_t bytes) {
  // Rollback is not available because only the old content's hash and identity were kept, not its
  // bytes.
  WorkspaceMutationResponse response = committed(context, WorkspaceMutationRecovery::notAvailable);
  response.beforeTargetIdentity = std::move(before.identity);
  response.beforeTargetHash = std::move(before.hash);
  response.afterTargetIdentity = std::move(after.identity);
  response.afterTargetHash = std::move(after.hash);
  response.bytes = bytes;
  return response;
}

// SHA-256 of the file's whole content followed by `appended`, in lower-case hex; the file is read
// from its start in blocks and may not exceed the byte limit, nor may the two together.
std::string combinedDigest(const MutationContext& context, int fd, std::span<const std::uint8_t> appended) {
  // The file was read once already to verify it. Without going back to the start, the digest could
  // cover only the rest of the file, or nothing.
  if (auto seeked = fs::seekFile(fd, 0, SEEK_SET); !seeked)
    throw mappedSyscallError("lseek(read)", seeked.error().code);
  const auto limit = static_cast<std::uint64_t>(context.request.maxBytes);
  platform::crypto::Sha256 hasher;
  std::vector<char> buffer(kMutationBlockBytes);
  std::uint64_t total = 0;
  for (;;) {
    context.checkpoint();
    auto count = fs::readSome(fd, buffer);
    if (!count) throw mappedSyscallError("read(snapshot)", count.error().code);
    if (*count == 0) break;
    total += *count;
    // Tested at every block, so a file that keeps growing while it is read ends the loop at the
    // limit.
    if (total > limit) throw DarwinWorkspaceMutationError(Case::contentTooLarge);
    hasher.update(platform::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *count));
  }
  // With a limit of 100 and a file of 60 bytes, 40 more make exactly 100 and pass, while 41 are
  // refused. Append calls this before it writes, so the refusal leaves the file as it was.
  if (total + appended.size() > limit) throw DarwinWorkspaceMutationError(Case::contentTooLarge);
  // Feeding the new bytes after the old ones gives the digest of the joined content, so the old
  // content need not be held in memory.
  hasher.update(appended);
  return support::hex::encodeHex(hasher.finish());
}

}  // namespace

WorkspaceMutationResponse responseFor(const kivo::WorkspaceMutationRequest& request) {
  WorkspaceMutationResponse response;
  response.schemaVersion = 1;
  response.requestID = request.requestID;
  response.planID = request.planID;
  response.stableStepID = request.stableStepID;
  response.operation = request.operation;
  response.provenance = request.provenance;
  return response;
}

std::int64_t WorkspaceMutationOperations::writeContents(const MutationContext& context,
                                                        std::span<const std::uint8_t> bytes, int fd) {
  std::size_t offset = 0;
  // Empty content skips the loop: nothing is written or marked, and the result is 0.
  while (offset < bytes.size()) {
    context.checkpoint();
    // With full writes, 150,000 bytes go out as 65,536, 65,536 and 18,928.
    const std::size_t length = std::min(bytes.size() - offset, kMutationBlockBytes);
    auto written = fs::writeSome(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, length));
    if (!written) throw mappedSyscallError("write", written.error().code);
    // The piece is never empty here, so a count of zero means no progress. It is raised as an I/O
    // error, since the loop would otherwise repeat the same write.
    if (*written == 0) throw mappedSyscallError("write", EIO);
    // Moves on by what was accepted, not by what was asked: if 10,000 of 65,536 bytes were taken,
    // the next piece starts at 10,000. Progress is updated in the same pass, so a cancellation at
    // the next checkpoint finds the right count.
    offset += *written;
    context.markTouched();
    context.progress.bytes += static_cast<std::int64_t>(*written);
  }
  return static_cast<std::int64_t>(bytes.size());
}

// Unlike writeContents it does not resume. Under O_APPEND each write goes to the end as it then
// is, so a second call could place the remainder behind bytes another process had added in
// between.
std::int64_t WorkspaceMutationOperations::appendContents(const MutationContext& context,
                                                         std::span<const std::uint8_t> bytes, int fd) {
  if (bytes.size() > static_cast<std::uint64_t>(context.request.maxBytes)) {
    throw DarwinWorkspaceMutationError(Case::contentTooLarge);
  }
  context.checkpoint();
  // Nothing reaches the disk, so the progress record stays unmarked and the fault hook below is
  // not reached.
  if (bytes.empty()) return 0;
  auto written = fs::writeSome(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) throw mappedSyscallError("write(append)", written.error().code);
  // Marking and counting come before the short-write test, so the exception leaves a correct
  // record. If a 10-byte file may grow to 50 bytes and 100 are appended, 40 are written, progress
  // gains 40 and shortWrite is thrown.
  context.markTouched();
  context.progress.bytes += static_cast<std::int64_t>(*written);
  if (*written != bytes.size()) throw DarwinWorkspaceMutationError(Case::shortWrite);
  context.failIfArmed(WorkspaceMutationTestFault::afterAppendWrite);
  return static_cast<std::int64_t>(*written);
}

std::int64_t WorkspaceMutationOperations::copyContents(const MutationContext& context, int sourceFD,
                                                       int destinationFD) {
  std::vector<char> buffer(kMutationBlockBytes);
  const auto limit = static_cast<std::uint64_t>(context.request.maxBytes);
  std::uint64_t total = 0;
  for (;;) {
    context.checkpoint();
    auto count = fs::readSome(sourceFD, buffer);
    if (!count) throw mappedSyscallError("read(copy)", count.error().code);
    // A read of zero bytes is the end of the source, and the only way out of the loop other than
    // an exception.
    if (*count == 0) return static_cast<std::int64_t>(total);
    std::size_t offset = 0;
    // The whole block must be written out before the next read reuses the buffer; a short write
    // continues from the offset it reached.
    while (offset < *count) {
      context.checkpoint();
      auto written = fs::writeSome(destinationFD, std::string_view(buffer.data() + offset, *count - offset));
      if (!written) throw mappedSyscallError("write(copy)", written.error().code);
      if (*written == 0) throw mappedSyscallError("write(copy)", EIO);
      offset += *written;
      total += *written;
      context.markTouched();
      context.progress.bytes += static_cast<std::int64_t>(*written);
      // Sits inside the write loop, so an armed fault strikes after the first successful write,
      // when the destination may hold only part of the source.
      context.failIfArmed(WorkspaceMutationTestFault::afterCopyWrite);
    }
    // Copy compares the source's size with the limit beforehand; this catches a source that has
    // grown since. The bytes already written remain in the destination and in the progress count.
    if (total > limit) throw DarwinWorkspaceMutationError(Case::contentTooLarge);
  }
}

WorkspaceMutationResponse WorkspaceMutationOperations::create(const MutationContext& context, int rootFD) {
  const kivo::WorkspaceMutationRequest& request = context.request;
  context.checkpoint();
  if (!requiresNewDestination(request.destinationPolicy)) refuse("Create requires a new destination policy.");
  requireContent(context, "Create");
  const ParentDirectory parent = openParent(request.relativeTarget, rootFD, request.expectedParentIdentities,
                                            request.canonicalRoot, context.openedDescriptors);
  // Gives an early refusal; the exclusive open that follows is what settles the matter if the name
  // appears in between.
  requireTargetMissing(parent.fd, parent.name);
  fs::UniqueFd file = createExclusively(context, parent.fd, parent.name, "openat(create)");
  // The empty file already exists under its name, so the disk counts as changed even if no content
  // follows.
  context.markTouched();
  // Comes before the first content byte, so a refusal here leaves no more than an empty file
  // behind.
  requireSingleLink(file.get());
  context.failIfArmed(WorkspaceMutationTestFault::afterCreateOpen);
  const std::int64_t bytes = writeContents(context, contentOf(request), file.get());
  sync(file.get(), "fsync(create)");
  // The new name is durable only once its directory is: a create is not reported committed
  // before that.
  sync(parent.fd, "fsync(create parent)");
  // Placed between the sync and the verification, so that the damage done by an armed fault has to
  // be found by the re-read.
  injectCorruption(context, WorkspaceMutationTestFault::corruptCreateBeforeVerify, file.get());
  // Reads back through the descriptor that was written, not through the name, and compares with
  // the hash the request stated.
  VerifiedFile after = verifyFile(context, file.get(), request.contentHash);

  WorkspaceMutationResponse response = committed(context, WorkspaceMutationRecovery::notAttempted);
  response.afterTargetIdentity = std::move(after.identity);
  response.afterTargetHash = std::move(after.hash);
  response.bytes = bytes;
  return answerInPlace(context, rootFD, {{request.relativeTarget, parent.fd}}, std::move(response));
}

// Rewrites the file in place instead of renaming a new one over it, so the inode and any other
// hard links to it are kept. From the truncation until the last write the old content is gone and
// the new one incomplete.
WorkspaceMutationResponse WorkspaceMutationOperations::replace(const MutationContext& context, int rootFD) {
  const kivo::WorkspaceMutationRequest& request = context.request;
  ExistingTarget target = openExpectedTarget(context, rootFD, "Replace", O_RDWR);
  fs::UniqueFd& file = target.file;
  // The last poll before the old content is destroyed: a cancellation noticed here leaves the file
  // untouched.
  context.checkpoint();
  requireStillBeneathRoot(context, file.get());
  // Truncating does not move the offset. Were it still at 10 after the earlier read, writing "abc"
  // would produce ten zero bytes followed by "abc".
  if (auto seeked = fs::seekFile(file.get(), 0, SEEK_SET); !seeked) {
    throw mappedSyscallError("lseek(replace)", seeked.error().code);
  }
  // Cutting to zero first keeps a longer old content from showing behind a shorter new one.
  if (auto truncated = fs::truncateFile(file.get(), 0); !truncated) {
    throw mappedSyscallError("ftruncate(replace)", truncated.error().code);
  }
  context.markTouched();
  context.failIfArmed(WorkspaceMutationTestFault::afterReplaceTruncate);
  const std::int64_t bytes = writeContents(context, contentOf(request), file.get());
  // The parent directory needs no sync here, because no name was added or changed.
  sync(file.get(), "fsync(replace)");
  injectCorruption(context, WorkspaceMutationTestFault::corruptReplaceBeforeVerify, file.get());
  VerifiedFile after = verifyFile(context, file.get(), request.contentHash);

  return answerInPlace(context, rootFD, {{request.relativeTarget, target.parentFD}},
                       changedTarget(context, std::move(target.before), std::move(after), bytes));
}

WorkspaceMutationResponse WorkspaceMutationOperations::append(const MutationContext& context, int rootFD) {
  const kivo::WorkspaceMutationRequest& request = context.request;
  // O_APPEND places the write at the end of the file wherever the hashing below leaves the offset;
  // read access is needed for that hashing and for the final verification.
  ExistingTarget target = openExpectedTarget(context, rootFD, "Append", O_RDWR | O_APPEND);
  fs::UniqueFd& file = target.file;
  // Must be computed before the write, while the file still holds only the old content. If another
  // process changes the file afterwards, the final verification no longer matches this hash.
  const std::string expectedFinalHash = combinedDigest(context, file.get(), contentOf(request));
  context.checkpoint();
  requireStillBeneathRoot(context, file.get());
  const std::int64_t bytes = appendContents(context, contentOf(request), file.get());
  sync(file.get(), "fsync(append)");
  injectCorruption(context, WorkspaceMutationTestFault::corruptAppendBeforeVerify, file.get());
  // The request's contentHash covers the appended bytes alone, so the whole file is compared with
  // the combined digest instead.
  VerifiedFile after = verifyFile(context, file.get(), expectedFinalHash);

  return answerInPlace(context, rootFD, {{request.relativeTarget, target.parentFD}},
                       changedTarget(context, std::move(target.before), std::move(after), bytes));
}

WorkspaceMutationResponse WorkspaceMutationOperations::copy(const MutationContext& context, int rootFD) {
  const kivo::WorkspaceMutationRequest& request = context.request;
  context.checkpoint();
  if (!requiresNewDestination(request.destinationPolicy)) refuse("Copy requires a strict new destination policy.");
  if (!request.relativeSource) refuse("Copy requires a source path.");
  if (!request.expectedSourceIdentity || !request.expectedSourceHash) {
    refuse("Copy requires an expected source identity and content hash.");
  }
  const ParentDirectory sourceParent =
      openParent(*request.relativeSource, rootFD, request.expectedSourceParentIdentities, request.canonicalRoot,
                 context.openedDescriptors);
  fs::UniqueFd source = openExisting(sourceParent.fd, sourceParent.name, O_RDONLY, request.expectedSourceIdentity);
  VerifiedFile beforeSource = verifyFile(context, source.get(), request.expectedSourceHash);
  // copyContents starts at the current offset, and verifying the source has read through it.
  // Without the rewind the copy could start past the beginning.
  if (auto seeked = fs::seekFile(source.get(), 0, SEEK_SET); !seeked) {
    throw mappedSyscallError("lseek(copy source)", seeked.error().code);
  }
  // A source of unknown size is refused in the same way as one too large. Testing this before the
  // destination is created leaves nothing behind on refusal.
  if (!beforeSource.identity.size || *beforeSource.identity.size > static_cast<std::uint64_t>(request.maxBytes)) {
    throw DarwinWorkspaceMutationError(Case::contentTooLarge);
  }
  const ParentDirectory parent = openParent(request.relativeTarget, rootFD, request.expectedParentIdentities,
                                            request.canonicalRoot, context.openedDescriptors);
  requireTargetMissing(parent.fd, parent.name);
  fs::UniqueFd file = createExclusively(context, parent.fd, parent.name, "openat(copy)");
  context.markTouched();
  requireSingleLink(file.get());
  context.failIfArmed(WorkspaceMutationTestFault::afterCopyDestinationOpen);
  const std::int64_t bytes = copyContents(context, source.get(), file.get());
  sync(file.get(), "fsync(copy)");
  sync(parent.fd, "fsync(copy parent)");
  // Lets a test produce the sourceChanged failure without altering the source; consuming the fault
  // also disarms it.
  if (context.faults.consume(WorkspaceMutationTestFault::copySourceChanged)) {
    throw DarwinWorkspaceMutationError(Case::sourceChanged);
  }
  // No expected hash is passed, so a difference is judged by the comparison below and reported as
  // sourceChanged.
  VerifiedFile afterSource = verifyFile(context, source.get(), std::nullopt);
  if (afterSource.identity.device != beforeSource.identity.device ||
      afterSource.identity.inode != beforeSource.identity.inode ||
      afterSource.identity.fileType != beforeSource.identity.fileType || afterSource.hash != beforeSource.hash) {
    throw DarwinWorkspaceMutationError(Case::sourceChanged);
  }
  injectCorruption(context, WorkspaceMutationTestFault::corruptCopyBeforeVerify, file.get());
  // Compares with the source's hash from before the copy. Together with the check above, the
  // source before, the source after and the destination are all shown to hold the same content.
  VerifiedFile after = verifyFile(context, file.get(), beforeSource.hash);

  WorkspaceMutationResponse response = committed(context, WorkspaceMutationRecovery::notAvailable);
  response.afterTargetIdentity = std::move(after.identity);
  response.afterTargetHash = std::move(after.hash);
  // The snapshots may be moved from only now, because beforeSource.hash was still needed for the
  // last verification.
  response.beforeSourceIdentity = std::move(beforeSource.identity);
  response.beforeSourceHash = std::move(beforeSource.hash);
  response.afterSourceIdentity = std::move(afterSource.identity);
  response.afterSourceHash = std::move(afterSource.hash);
  response.bytes = bytes;
  // The source's parent is checked as well, since a source directory moved out of the root would
  // mean the content came from outside it.
  return answerInPlace(context, rootFD,
                       {{request.relativeTarget, parent.fd}, {*request.relativeSource, sourceParent.fd}},
                       std::move(response));
}

WorkspaceMutationResponse WorkspaceMutationOperations::mkdir(const MutationContext& context, int rootFD) {
  const kivo::WorkspaceMutationRequest& request = context.request;
  context.checkpoint();
  if (!requiresNewDestination(request.destinationPolicy)) refuse("Mkdir requires a new destination policy.");
  const ParentDirectory parent = openParent(request.relativeTarget, rootFD, request.expectedParentIdentities,
                                            request.canonicalRoot, context.openedDescriptors);
  requireTargetMissing(parent.fd, parent.name);
  const auto mode = static_cast<mode_t>(request.mode.value_or(kDefaultDirectoryMode));
  requireStillBeneathRoot(context, parent.fd);
  // The call fails when the name already exists, even as a link, so it needs no separate exclusive
  // flag. It makes only the last component of the path.
  if (auto made = fs::makeDirectoryAt(parent.fd, parent.name, mode); !made) {
    throw mappedSyscallError("mkdirat", made.error().code);
  }
  context.markTouched();
  context.failIfArmed(WorkspaceMutationTestFault::afterMkdirCreate);
  // The new entry is stored in the parent, so it is the parent that must be flushed.
  sync(parent.fd, "fsync(mkdir parent)");
  // Creating a directory yields no descriptor, so it is opened by name, without following links,
  // to read the identity the response reports.
  auto directory = fs::openNoSymlinks(parent.fd, parent.name, O_RDONLY | O_DIRECTORY, 0, fs::Containment::beneath);
  if (!directory) throw mappedSyscallError("openat(mkdir verify)", directory.error().code);
  auto status = fs::statusOf(directory->get());
  if (!status) throw mappedSyscallError("fstat(mkdir verify)", status.error().code);
  kivo::WorkspaceMutationIdentity identity = workspaceMutationIdentity(status->identity);
  if (identity.fileType != kivo::WorkspaceMutationFileType::directory) {
    throw DarwinWorkspaceMutationError(Case::notDirectory);
  }

  WorkspaceMutationResponse response = committed(context, WorkspaceMutationRecovery::notAvailable);
  response.afterTargetIdentity = std::move(identity);
  response.bytes = 0;
  return answerInPlace(context, rootFD, {{request.relativeTarget, parent.fd}}, std::move(response));
}

}  // namespace ostrel
