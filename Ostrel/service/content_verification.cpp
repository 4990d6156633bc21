/*
 * Checks content against a byte limit and a SHA-256 hash, either in memory before it is used or
 * through an open descriptor. The descriptor route confirms type and link count first, so a wrong
 * kind of file is refused before its content is read. The limit is enforced on bytes actually
 * read, not on a reported size, so a file that grows meanwhile is still caught.
 */
#include "Ostrel/service/content_verification.h"

#include <unistd.h>

#include <vector>

#include "KivoProtocol/runner/workspace_mutation_shape.h"
#include "Ostrel/service/mutation_errors.h"
#include "Platform/fs/descriptor_calls.h"
#include "Support/hex/hex.h"
#include "Support/hex/sha256_hex.h"
#include "Support/text/case_mapping.h"

namespace ostrel {

using kivo::runner::workspaceMutationIdentity;

namespace fs = platform::fs;
using Case = DarwinWorkspaceMutationError::Case;

std::string hashContents(const MutationContext& context, int fd) {
  // The descriptor may have been read or written already; without the rewind only the rest of the
  // file would be hashed.
  if (auto seeked = fs::seekFile(fd, 0, SEEK_SET); !seeked)
    throw mappedSyscallError("lseek(hash)", seeked.error().code);
  platform::crypto::Sha256 hasher;
  std::vector<char> buffer(kMutationBlockBytes);
  // A negative limit becomes 0 before the unsigned cast, so only an empty file passes then.
  const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(context.request.maxBytes, 0));
  std::uint64_t total = 0;
  for (;;) {
    context.checkpoint();
    auto count = fs::readSome(fd, buffer);
    if (!count) throw mappedSyscallError("read(hash)", count.error().code);
    // Only a read of zero bytes ends the loop; a short read just leads to another one.
    if (*count == 0) return support::hex::encodeHex(hasher.finish());
    // Tested before the block is hashed: with a limit of 10, an 11-byte file fails on its first
    // full read, while exactly 10 bytes pass.
    if (total + *count > limit) throw DarwinWorkspaceMutationError(Case::contentTooLarge);
    total += *count;
    hasher.update(platform::crypto::ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), *count));
  }
}

void verifyContent(std::span<const std::uint8_t> content, const std::optional<std::string>& hash,
                   std::int64_t maxBytes) {
  // The sign is tested first because -1 cast to unsigned would be an enormous limit.
  if (maxBytes < 0 || content.size() > static_cast<std::uint64_t>(maxBytes)) {
    throw DarwinWorkspaceMutationError(DarwinWorkspaceMutationError::Case::contentTooLarge);
  }
  if (!hash) return;
  if (support::hex::sha256Hex(content) != support::text::asciiLowercased(*hash)) {
    throw DarwinWorkspaceMutationError(DarwinWorkspaceMutationError::Case::contentHashMismatch);
  }
}

VerifiedFile verifyFile(const MutationContext& context, int fd, const std::optional<std::string>& expectedHash) {
  context.checkpoint();
  auto status = fs::statusOf(fd);
  if (!status) throw mappedSyscallError("fstat(verify)", status.error().code);
  if (status->identity.type != fs::FileType::regular) throw DarwinWorkspaceMutationError(Case::notRegularFile);
  // A second link would let the same content be changed under another name.
  if (status->linkCount != 1) throw DarwinWorkspaceMutationError(Case::hardLink);
  // Braced initializers run left to right, so the identity is stored before the content is read.
  VerifiedFile verified{workspaceMutationIdentity(status->identity), hashContents(context, fd)};
  if (expectedHash && support::text::asciiLowercased(*expectedHash) != verified.hash) {
    throw DarwinWorkspaceMutationError(Case::snapshotMismatch);
  }
  return verified;
}

void injectCorruption(const MutationContext& context, WorkspaceMutationTestFault fault, int fd) {
  // Consuming a matching fault disarms it, so a repeated call leaves the file alone.
  if (!context.faults.consume(fault)) return;
  static constexpr std::string_view kCorruption = "deterministic-corruption";
  // Without truncation, a file longer than the 24-byte text would keep its old tail.
  if (auto truncated = fs::truncateFile(fd, 0); !truncated) {
    throw mappedSyscallError("ftruncate(test corruption)", truncated.error().code);
  }
  if (auto seeked = fs::seekFile(fd, 0, SEEK_SET); !seeked) {
    throw mappedSyscallError("lseek(test corruption)", seeked.error().code);
  }
  auto written = fs::writeSome(fd, kCorruption);
  // A short write is a failure too, since the file would then hold an unintended text.
  if (!written || *written != kCorruption.size()) throw DarwinWorkspaceMutationError(Case::testInjectedFailure);
  if (auto synced = fs::syncFile(fd); !synced) throw mappedSyscallError("fsync(test corruption)", synced.error().code);
}

}  // namespace ostrel
