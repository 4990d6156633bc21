// The five workspace mutations the broker performs once every gate has passed: create, replace
// and append write content, copy duplicates a file, mkdir makes one directory. Each reaches its
// target through the descriptor walk below the verified root, proves the state it starts from
// (identities, hashes, absence of the destination), marks the progress record at its first
// change of the disk, syncs what it wrote, re-reads and hashes it, and returns a "committed"
// response or throws DarwinWorkspaceMutationError. Nothing is ever rolled back. Content moves in
// blocks of 65,536 bytes with a cancellation and deadline poll before every block.
#pragma once

#include <cstdint>
#include <span>

#include "KivoProtocol/contracts/workspace_mutation_response.h"
#include "Ostrel/service/mutation_context.h"

namespace ostrel {

struct WorkspaceMutationOperations {
  static kivo::WorkspaceMutationResponse create(const MutationContext& context, int rootFD);
  static kivo::WorkspaceMutationResponse replace(const MutationContext& context, int rootFD);
  static kivo::WorkspaceMutationResponse append(const MutationContext& context, int rootFD);
  static kivo::WorkspaceMutationResponse copy(const MutationContext& context, int rootFD);
  static kivo::WorkspaceMutationResponse mkdir(const MutationContext& context, int rootFD);

  // Writes every byte at the descriptor's offset, resuming short writes; the count written.
  static std::int64_t writeContents(const MutationContext& context, std::span<const std::uint8_t> bytes, int fd);
  // One write call at the end of the file; a short write throws shortWrite after counting it.
  static std::int64_t appendContents(const MutationContext& context, std::span<const std::uint8_t> bytes, int fd);
  // Copies from the source's offset to its end; the count copied.
  static std::int64_t copyContents(const MutationContext& context, int sourceFD, int destinationFD);
};

// A response carrying the request's identification and provenance; every other field at its
// default ("unknown" outcome, nothing recorded).
kivo::WorkspaceMutationResponse responseFor(const kivo::WorkspaceMutationRequest& request);

}  // namespace ostrel
