// The decision whether a connected peer may talk to a service, made before the service reads
// anything from it: the peer runs under this process's user (SO_PEERCRED), and the code it
// runs, found by its pid, is validly signed and satisfies the service's code-signing
// requirement. The peer is pinned by a process descriptor taken for the connecting process
// (SO_PEERPIDFD where the kernel has it), and must still be alive when the check ends, so a
// pid that was freed and reused during the check is never mistaken for the peer.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "Platform/codesign/static_code.h"
#include "Platform/xpc/xpc_error.h"

namespace platform::xpc {

struct PeerIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  codesign::VerifiedCode code;
};

// Why a peer was refused, for tests and diagnostics; the peer itself is told nothing.
// noRequirement: the listener has no requirement (or no longer serves), so it admits nobody.
enum class PeerRefusal { credentialsUnavailable, otherUser, processGone, codeRejected, noRequirement };

struct PeerDecision {
  std::optional<PeerIdentity> accepted;
  PeerRefusal refusal = PeerRefusal::codeRejected;
  std::optional<codesign::Failure> codeFailure;  // with codeRejected
  // Who was refused, as far as known: the socket's credentials (pid 0 when unreadable) and the
  // executable /proc/<pid>/exe led to while the peer was pinned (empty when unreadable).
  pid_t pid = 0;
  uid_t uid = 0;
  std::string executable;
  // The peer hung up before it was judged (or while it was): a client that only looked who
  // listens, or one that ended. Its refusal says nothing about whether it would have been
  // admitted, often only that the process vanished under the check.
  bool hungUp = false;
};

// Decides for the peer of the connected socket `fd`. Never reads from or writes to `fd`; a
// refusal says whether the peer had hung up by the time it was decided.
PeerDecision checkPeer(int fd, const codesign::Requirement& requirement, const codesign::TrustSettings& trust);

// A refusal of the peer of `fd` decided without a check (`refusal`), naming the peer as far as
// its credentials and /proc tell, and saying whether it had hung up. Never reads from or writes
// to `fd`.
PeerDecision refusePeer(int fd, PeerRefusal refusal);

// Why a refused peer was refused, in words: "the code does not satisfy the client requirement
// (...)", "it runs as another user", ...
std::string describeRefusal(const PeerDecision& decision);

}  // namespace platform::xpc
