/*
 * Ties a running process to signed code on disk through /proc/<pid>/exe. `forPid` records the
 * start identity, the executable's file identity and its path, builds the static code from that
 * path, and ends by reading the start identity again. `verify` checks the sealed content first and
 * then hands the result to `confirm`, which compares it with the recorded values and with the
 * process as it is now.
 */
#include "Platform/codesign/guest_code.h"

#include <fcntl.h>
#include <unistd.h>

#include "Platform/fs/descriptor_calls.h"

namespace platform::codesign {

namespace {

std::string procPath(pid_t pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

// The identity of the file the process executes now.
Result<fs::FileIdentity> executableIdentity(pid_t pid) {
  // Opening the /proc link reaches the file being executed even if its old name now leads to
  // another file. O_PATH needs no read permission on the file and is enough to take its status.
  fs::Result<fs::UniqueFd> fd = fs::openAt(AT_FDCWD, procPath(pid, "exe"), O_PATH);
  if (!fd) return Failure{CodeSignError::guestNotFound, fd.error().message()};
  fs::Result<fs::FileStatus> status = fs::statusOf(fd->get());
  if (!status) return Failure{CodeSignError::guestNotFound, status.error().message()};
  return status->identity;
}

Result<std::string> readExecutablePath(pid_t pid) {
  std::string buffer(4096, '\0');
  ssize_t length = ::readlink(procPath(pid, "exe").c_str(), buffer.data(), buffer.size());
  // readlink cuts a long target without an error and adds no terminator, so a full buffer counts
  // as cut: 4095 bytes is the longest path accepted.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return Failure{CodeSignError::guestNotFound, "the executable path cannot be read"};
  }
  buffer.resize(static_cast<std::size_t>(length));
  // The kernel marks an executable that was unlinked or replaced after exec this way.
  constexpr std::string_view deleted = " (deleted)";
  if (buffer.size() >= deleted.size() && buffer.compare(buffer.size() - deleted.size(), deleted.size(), deleted) == 0) {
    return Failure{CodeSignError::guestMismatch, "the executable was deleted"};
  }
  return buffer;
}

}  // namespace

Result<GuestCode> GuestCode::forPid(pid_t pid) {
  if (pid < 1) return CodeSignError::guestNotFound;
  std::optional<process::StartIdentity> start = process::startIdentity(pid);
  if (!start) return CodeSignError::guestNotFound;
  Result<fs::FileIdentity> identity = executableIdentity(pid);
  if (!identity) return identity.failure();
  Result<std::string> path = readExecutablePath(pid);
  if (!path) return path.failure();
  Result<StaticCode> code = StaticCode::createWithPath(*path);
  if (!code) return Failure{CodeSignError::guestMismatch, code.failure().describe()};
  // The path and file identity were read by pid alone. An unchanged start identity shows that they
  // belong to one process and not to a later one with the same pid.
  if (process::startIdentity(pid) != start) return CodeSignError::guestChanged;
  return GuestCode(*start, *identity, std::move(path.value()), std::move(code.value()));
}

Result<VerifiedCode> GuestCode::verify(const TrustSettings& trust, const Requirement* requirement,
                                       ValidityOptions options) const {
  // The requirement is withheld here and left to `confirm`, so broken sealed content is reported
  // before an unmet requirement.
  Result<VerifiedCode> verified = code_.verify(trust, nullptr, options);
  if (!verified) return verified;
  return confirm(*verified, requirement);
}

Result<VerifiedCode> GuestCode::confirm(const VerifiedCode& verified, const Requirement* requirement) const {
  if (requirement != nullptr && !requirement->evaluate(verified.facts)) return CodeSignError::requirementUnsatisfied;
  if (!fs::sameFile(verified.mainExecutable, executable_)) {
    return Failure{CodeSignError::guestMismatch, "the process does not run the sealed main executable"};
  }
  // exec keeps the pid and the start time, so the executable is compared again as well.
  Result<fs::FileIdentity> now = executableIdentity(start_.pid);
  // The start identity is read after the executable, so a pid reused before that read is noticed.
  // A process that is gone yields no identity, which also differs from `start_`.
  if (process::startIdentity(start_.pid) != start_ || !now || !fs::sameFile(*now, executable_)) {
    return CodeSignError::guestChanged;
  }
  return verified;
}

Status GuestCode::checkValidity(const TrustSettings& trust, const Requirement* requirement,
                                ValidityOptions options) const {
  Result<VerifiedCode> verified = verify(trust, requirement, options);
  if (!verified) return verified.failure();
  return {};
}

}  // namespace platform::codesign
