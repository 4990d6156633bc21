// Guest code: the code of a running process, found by its pid. The process must run exactly
// the sealed main executable of its code (the file behind /proc/<pid>/exe has the device and
// inode of the file the check hashed) and must still be the same process, running the same
// executable, when the check ends: a pid that was reused or a process that called exec while
// it was being checked is refused.
//
//   auto guest = GuestCode::forPid(peerPid);
//   Status ok = guest ? guest->checkValidity(trust, &requirement) : guest.failure();
#pragma once

#include <sys/types.h>

#include "Platform/codesign/static_code.h"
#include "Platform/fs/file_identity.h"
#include "Platform/process/start_identity.h"

namespace platform::codesign {

class GuestCode {
 public:
  // guestNotFound when the process does not exist or its executable cannot be opened
  // (another user's process without the privilege to inspect it); guestMismatch when its
  // executable was deleted or replaced since it started.
  static Result<GuestCode> forPid(pid_t pid);

  pid_t pid() const { return start_.pid; }
  const StaticCode& staticCode() const { return code_; }
  const std::string& executablePath() const { return executablePath_; }

  // The static code's full check plus the two process checks above.
  Result<VerifiedCode> verify(const TrustSettings& trust, const Requirement* requirement = nullptr,
                              ValidityOptions options = {}) const;
  Status checkValidity(const TrustSettings& trust, const Requirement* requirement = nullptr,
                       ValidityOptions options = {}) const;

  // The same check when this guest's static code was already verified (`verified`, made from
  // the same code root moments before): the requirement, the sealed main executable and the
  // process checks, without reading and hashing the sealed content a second time.
  Result<VerifiedCode> confirm(const VerifiedCode& verified, const Requirement* requirement = nullptr) const;

 private:
  GuestCode(process::StartIdentity start, fs::FileIdentity executable, std::string executablePath, StaticCode code)
      : start_(start), executable_(executable), executablePath_(std::move(executablePath)), code_(std::move(code)) {}

  process::StartIdentity start_;
  fs::FileIdentity executable_;
  std::string executablePath_;
  StaticCode code_;
};

}  // namespace platform::codesign
