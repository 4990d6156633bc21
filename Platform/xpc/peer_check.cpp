#include "Platform/xpc/peer_check.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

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

PeerDecision refused(PeerRefusal refusal, const ucred& credentials) {
  PeerDecision decision;
  decision.refusal = refusal;
  decision.pid = credentials.pid > 0 ? credentials.pid : 0;
  decision.uid = credentials.uid;
  return decision;
}

// Where /proc/<pid>/exe leads; empty when it cannot be read (another user's process).
std::string executableOf(pid_t pid) {
  std::error_code unreadable;
  std::filesystem::path target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", unreadable);
  return unreadable ? std::string() : target.string();
}

// Whether the peer has closed its end of `fd` (or the connection failed), seen without reading.
bool peerHungUp(int fd) {
  pollfd peer{fd, POLLRDHUP, 0};
  if (::poll(&peer, 1, 0) != 1) return false;
  return (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

PeerDecision judgePeer(int fd, const codesign::Requirement& requirement, const codesign::TrustSettings& trust) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
    return refused(PeerRefusal::credentialsUnavailable, ucred{});
  }
  fs::UniqueFd pidfd = peerProcessDescriptor(fd, credentials.pid);
  if (credentials.uid != ::geteuid()) {
    PeerDecision decision = refused(PeerRefusal::otherUser, credentials);
    if (stillAlive(pidfd)) decision.executable = executableOf(credentials.pid);
    return decision;
  }
  if (!stillAlive(pidfd)) return refused(PeerRefusal::processGone, credentials);

  codesign::Result<codesign::GuestCode> guest = codesign::GuestCode::forPid(credentials.pid);
  codesign::Result<codesign::VerifiedCode> verified =
      guest ? guest->verify(trust, &requirement) : codesign::Result<codesign::VerifiedCode>(guest.failure());
  if (!verified) {
    PeerDecision decision = refused(PeerRefusal::codeRejected, credentials);
    decision.codeFailure = verified.failure();
    decision.executable = guest ? guest->executablePath() : executableOf(credentials.pid);
    if (!stillAlive(pidfd)) decision.executable.clear();  // the pid may name another process by now
    return decision;
  }
  // While the descriptor's process lives its pid cannot be reused, so every look at
  // /proc/<pid> above concerned the peer itself.
  if (!stillAlive(pidfd)) return refused(PeerRefusal::processGone, credentials);
  PeerDecision decision;
  decision.accepted = PeerIdentity{credentials.pid, credentials.uid, credentials.gid, std::move(verified.value())};
  return decision;
}

}  // namespace

PeerDecision checkPeer(int fd, const codesign::Requirement& requirement, const codesign::TrustSettings& trust) {
  PeerDecision decision = judgePeer(fd, requirement, trust);
  // Asked last, so a peer that hung up while it was checked counts as one.
  if (!decision.accepted) decision.hungUp = peerHungUp(fd);
  return decision;
}

PeerDecision refusePeer(int fd, PeerRefusal refusal) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) credentials = ucred{};
  PeerDecision decision = refused(refusal, credentials);
  if (decision.pid > 0) {
    const fs::UniqueFd pidfd = peerProcessDescriptor(fd, decision.pid);
    decision.executable = executableOf(decision.pid);
    if (!stillAlive(pidfd)) decision.executable.clear();
  }
  decision.hungUp = peerHungUp(fd);
  return decision;
}

std::string describeRefusal(const PeerDecision& decision) {
  switch (decision.refusal) {
    case PeerRefusal::credentialsUnavailable: return "its credentials could not be read";
    case PeerRefusal::otherUser: return "it runs as another user";
    case PeerRefusal::processGone: return "it ended while it was being checked";
    case PeerRefusal::noRequirement: return "the service has no client requirement and admits no client";
    case PeerRefusal::codeRejected: break;
  }
  if (!decision.codeFailure) return "its code does not satisfy the client requirement";
  return "its code does not satisfy the client requirement: " + decision.codeFailure->describe();
}

}  // namespace platform::xpc
