// The runner host's identity checks answered from code signatures (Platform/codesign). The
// runner host bundle lies three path components below the application bundle
// (Korvane.app/Contents/Helpers/Brannic.app); any other placement fails every owner check.
// Anchors are the installation's (never taken from the environment, which the parent chose).
// The runner host's own signature and the owner application's are verified once per process
// (one runner host serves one command), so each executable is hashed at most once per run; the
// first check that needs either verifies both at once, on two threads (every run needs both). A
// parent that runs the owner application (same code root, the very main executable that check
// hashed) is judged on that verification plus its requirement and process checks; any other
// parent is verified in full. A later check of the same process (same start identity) still
// running the very same file (same device, inode, size, modification and change times: a running
// executable cannot be written) keeps the first verification.
//
//   auto identity = SignedRunnerHostIdentity::forRunningProgram();
//   auto team = identity->ownerTeamIdentifier();
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Brannic/core/identity_checks.h"
#include "Platform/appgroup/bundle.h"
#include "Platform/appgroup/signing_facts.h"
#include "Platform/codesign/static_code.h"
#include "Platform/codesign/trust_settings.h"
#include "Platform/fs/file_identity.h"

namespace brannic {

using kivo::runner_host::RunnerHostChildIdentity;
using kivo::runner_host::RunnerHostParentProcessIdentity;

class SignedRunnerHostIdentity : public RunnerHostIdentityChecks {
 public:
  // `mainBundle`: the runner host's own bundle (none when it does not run from one).
  SignedRunnerHostIdentity(std::optional<platform::appgroup::Bundle> mainBundle,
                           platform::codesign::TrustSettings trust);

  // The running program's bundle and the installation's anchors (no anchors: nothing verifies).
  static std::shared_ptr<SignedRunnerHostIdentity> forRunningProgram();

  // The application bundle three components above the runner host bundle.
  std::optional<std::string> ownerApplicationURL() const;

  std::optional<std::string> ownerTeamIdentifier() const override;
  std::optional<RunnerHostParentProcessIdentity> parentProcessIdentity(pid_t pid) const override;
  bool verifyRunnerHostSignature() const override;
  bool hasAppGroupEntitlement() const override;
  std::optional<std::string> bundleIdentifier() const override;
  std::optional<std::string> bundleVersion() const override;

  // The app-group probes' view of the runner host's own signature: its verified entitlements
  // (none when it does not verify); profiles looked up on disk.
  std::shared_ptr<const platform::appgroup::SigningFacts> signingFacts() const;

 private:
  // The full check of the running process `pid` against the owner's `team`.
  std::optional<RunnerHostParentProcessIdentity> verifyParent(pid_t pid, const std::string& team) const;

  // The verified signature of the code at `path` whose identifier is `identifier` and which
  // names a non-empty team; nothing otherwise.
  std::optional<platform::codesign::VerifiedCode> verifiedCode(const std::string& path,
                                                               std::string_view identifier) const;

  // The runner host's own verified signature, checked once: the running image cannot change.
  const std::optional<platform::codesign::VerifiedCode>& ownCode() const;
  // The owner application's verified signature (a valid "com.velmora.korvane" with a team).
  const std::optional<platform::codesign::VerifiedCode>& ownerCode() const;
  // Verifies both signatures, once, side by side.
  void verifyBothOnce() const;
  std::optional<platform::codesign::VerifiedCode> verifyOwn() const;
  std::optional<platform::codesign::VerifiedCode> verifyOwner() const;

  std::optional<platform::appgroup::Bundle> mainBundle_;
  platform::codesign::TrustSettings trust_;
  mutable std::once_flag bothOnce_;
  mutable std::optional<platform::codesign::VerifiedCode> ownCode_;
  mutable std::optional<platform::codesign::VerifiedCode> ownerCode_;

  struct VerifiedParent {
    RunnerHostChildIdentity start;
    platform::fs::FileIdentity executable;
    std::string team;
    RunnerHostParentProcessIdentity identity;
  };
  mutable std::mutex parentLock_;
  mutable std::optional<VerifiedParent> verifiedParent_;
};

}  // namespace brannic
