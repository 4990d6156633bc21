#include "Platform/xpc/peer_check.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Platform/codesign/guest_code.h"
#include "Platform/fs/unique_fd.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace platform::xpc {

namespace {

// A descriptor for the process that connected: from the socket itself where the kernel
// supports it, else opened by pid right away (which narrows, but cannot close, the window in
// which the pid could already name another process).
fs::UniqueFd peerProcessDescriptor(int fd, pid_t pid) {
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0) return fs::UniqueFd(pidfd);
  long opened = ::syscall(SYS_pidfd_open, pid, 0);
  return fs::UniqueFd(opened >= 0 ? static_cast<int>(opened) : -1);
}

bool stillAlive(const fs::UniqueFd& pidfd) {
  return pidfd.valid() && ::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) == 0;
}

PeerDecision refused(PeerRefusal refusal) {
  PeerDecision decision;
  decision.refusal = refusal;
  return decision;
}

}  // namespace

PeerDecision checkPeer(int fd, const codesign::Requirement& requirement, const codesign::TrustSettings& trust) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
    return refused(PeerRefusal::credentialsUnavailable);
  }
  if (credentials.uid != ::geteuid()) return refused(PeerRefusal::otherUser);
  fs::UniqueFd pidfd = peerProcessDescriptor(fd, credentials.pid);
  if (!stillAlive(pidfd)) return refused(PeerRefusal::processGone);

  codesign::Result<codesign::GuestCode> guest = codesign::GuestCode::forPid(credentials.pid);
  codesign::Result<codesign::VerifiedCode> verified =
      guest ? guest->verify(trust, &requirement) : codesign::Result<codesign::VerifiedCode>(guest.failure());
  if (!verified) {
    PeerDecision decision = refused(PeerRefusal::codeRejected);
    decision.codeFailure = verified.failure();
    return decision;
  }
  // While the descriptor's process lives its pid cannot be reused, so every look at
  // /proc/<pid> above concerned the peer itself.
  if (!stillAlive(pidfd)) return refused(PeerRefusal::processGone);
  PeerDecision decision;
  decision.accepted = PeerIdentity{credentials.pid, credentials.uid, credentials.gid, std::move(verified.value())};
  return decision;
}

}  // namespace platform::xpc
