/*
 * Decides from code signatures whether this program is the genuine runner host and whether a given
 * process is its owner application. The place of the runner host's bundle leads to the owner's
 * bundle, and the owner's verified signature supplies the team that a parent process must then be
 * signed under. Both signatures are verified together on first need and afterwards only read. The
 * last accepted parent is kept separately under a mutex and reused only while the process is
 * unchanged. Failures end as an empty optional or false, without a reason.
 */
#include "Brannic/core/signed_identity_checks.h"

#include <fcntl.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "Brannic/core/operator_storage_directory.h"
#include "KivoProtocol/appgroup/app_group_identifier.h"
#include "KivoProtocol/runner_host/path_rules.h"
#include "Platform/appgroup/standard_directories.h"
#include "Platform/codesign/code_location.h"
#include "Platform/codesign/guest_code.h"
#include "Platform/codesign/requirement.h"
#include "Platform/fs/descriptor_calls.h"

namespace brannic {

using kivo::runner_host::childIdentity;
using kivo::runner_host::kHostApplicationIdentifier;
using kivo::runner_host::kRunnerHostIdentifier;
using kivo::runner_host::RunnerHostChildIdentity;
using kivo::runner_host::RunnerHostParentProcessIdentity;
using kivo::runner_host::standardizedPath;

namespace {

namespace codesign = platform::codesign;

// The bundle identifier in the Info.json of the bundle at `path`, read without trusting it.
std::optional<std::string> bundleIdentifierAt(const std::string& path) {
  codesign::Result<codesign::CodeLocation> location = codesign::locateCode(path);
  if (!location || !location->isBundle || !location->info) return std::nullopt;
  return location->info->identifier;
}

// Used both to build the parent's requirement and to search a designated requirement, so the
// identifier is spelled alike in both.
std::string quoted(std::string_view text) { return codesign::quoteRequirementString(text); }

// The requirement that the parent is the host application signed under the owner's team.
std::string parentRequirementText(std::string_view team) {
  // All three clauses must hold: a certificate chain ending at Apple's root, the host's signing
  // identifier, and a leaf certificate whose organisational unit, where Apple puts the team
  // identifier, equals the team.
  return "anchor apple generic and identifier " + quoted(kHostApplicationIdentifier) +
         " and certificate leaf[subject.OU] = " + quoted(team);
}

// The match is on the text of the requirement, which is not evaluated here. One that does not
// parse counts as not naming the host.
bool designatedRequirementNamesHost(const std::string& designated) {
  codesign::Result<codesign::Requirement> requirement = codesign::Requirement::parse(designated);
  if (!requirement) return false;
  return requirement->text().find("identifier " + quoted(kHostApplicationIdentifier)) != std::string::npos;
}

bool entitlementsListAppGroup(const codesign::Entitlements& entitlements) {
  const auto found = entitlements.find(kApplicationGroupsEntitlement);
  return found != entitlements.end() && entitlementValueContainsGroup(found->second, kivo::kAppGroupIdentifier);
}

// What the file a process executes is now: device, inode, type, mode, size and times.
std::optional<platform::fs::FileIdentity> runningExecutable(pid_t pid) {
  // The link under /proc leads to the file being executed even when its path has since been
  // renamed or replaced. O_PATH gives a descriptor good enough for the status call without asking
  // for read access.
  platform::fs::Result<platform::fs::UniqueFd> fd =
      platform::fs::openAt(AT_FDCWD, "/proc/" + std::to_string(pid) + "/exe", O_PATH);
  if (!fd) return std::nullopt;
  platform::fs::Result<platform::fs::FileStatus> status = platform::fs::statusOf(fd->get());
  if (!status) return std::nullopt;
  return status->identity;
}

std::optional<codesign::VerifiedCode> verify(const std::string& path, const codesign::TrustSettings& trust) {
  codesign::Result<codesign::StaticCode> code = codesign::StaticCode::createWithPath(path);
  if (!code) return std::nullopt;
  codesign::Result<codesign::VerifiedCode> verified = code->verify(trust);
  if (!verified) return std::nullopt;
  return std::move(verified.value());
}

// Answers the app-group probes from entitlements it holds by value, so it stays usable after the
// identity object that made it is gone.
class OwnSignatureFacts : public platform::appgroup::SigningFacts {
 public:
  explicit OwnSignatureFacts(std::optional<codesign::Entitlements> entitlements)
      : entitlements_(std::move(entitlements)) {}

  std::optional<codesign::EntitlementValue> entitlementValue(std::string_view key) const override {
    // A signature that did not verify and a key that is not listed give the same answer.
    if (!entitlements_) return std::nullopt;
    const auto found = entitlements_->find(key);
    if (found == entitlements_->end()) return std::nullopt;
    return found->second;
  }
  bool hasEmbeddedProvisioningProfile(std::string_view bundlePath) const override {
    return platform::appgroup::UnsignedProgramFacts().hasEmbeddedProvisioningProfile(bundlePath);
  }

 private:
  std::optional<codesign::Entitlements> entitlements_;
};

}  // namespace

// Nothing is read or hashed here; the first check that needs a signature pays for both.
SignedRunnerHostIdentity::SignedRunnerHostIdentity(std::optional<platform::appgroup::Bundle> mainBundle,
                                                   codesign::TrustSettings trust)
    : mainBundle_(std::move(mainBundle)), trust_(std::move(trust)) {}

std::shared_ptr<SignedRunnerHostIdentity> SignedRunnerHostIdentity::forRunningProgram() {
  codesign::Result<codesign::TrustSettings> trust = codesign::TrustSettings::loadInstalled(/*allowEnvironment=*/false);
  // A failed load still yields an object: signature checks then fail, while the bundle identifier
  // and version can still be read.
  return std::make_shared<SignedRunnerHostIdentity>(platform::appgroup::mainBundle(),
                                                    trust ? std::move(trust.value()) : codesign::TrustSettings());
}

std::optional<std::string> SignedRunnerHostIdentity::ownerApplicationURL() const {
  if (!mainBundle_) return std::nullopt;
  std::string path = standardizedPath(mainBundle_->path);
  // For /opt/Korvane.app/Contents/Helpers/Brannic.app the steps give Helpers, Contents and then
  // /opt/Korvane.app. Whether an application really lies there is judged later, in verifyOwner.
  for (int level = 0; level < 3; ++level) path = standardizedPath(path + "/..");
  return path;
}

void SignedRunnerHostIdentity::verifyBothOnce() const {
  // Concurrent callers wait here until both results are written, which is why ownCode and
  // ownerCode can hand out references without a lock. Nothing called inside may use those two
  // accessors: entering the same flag again would deadlock.
  std::call_once(bothOnce_, [this] {
    // Each verification reads and hashes its own bundle; neither depends on the other, so the
    // owner's is offered to a second thread. Whichever thread comes to it first makes it: when
    // the second thread has not had a core by the time this one is done, this one does not wait
    // for it but verifies the owner as well.
    std::atomic<bool> ownerTaken{false};
    const auto takeOwner = [this, &ownerTaken] {
      // The exchange returns the old value, so the first thread to arrive sees false and verifies,
      // and the other sees true and leaves. ownerCode_ therefore has exactly one writer.
      if (!ownerTaken.exchange(true)) ownerCode_ = verifyOwner();
    };
    std::optional<std::thread> helper;
    try {
      helper.emplace(takeOwner);
    } catch (const std::system_error&) {
      // No thread: both are verified here, one after the other.
    }
    ownCode_ = verifyOwn();
    takeOwner();
    // The helper refers to ownerTaken on this stack and may still be writing ownerCode_, so it
    // must end before the lambda does. Destroying a joinable thread would also terminate the
    // program.
    if (helper) helper->join();
  });
}

// Accepts whatever identifier and team the signature carries; verifyRunnerHostSignature compares
// them.
std::optional<codesign::VerifiedCode> SignedRunnerHostIdentity::verifyOwn() const {
  if (!mainBundle_) return std::nullopt;
  return verify(mainBundle_->path, trust_);
}

std::optional<codesign::VerifiedCode> SignedRunnerHostIdentity::verifyOwner() const {
  const std::optional<std::string> owner = ownerApplicationURL();
  // The identifier in the bundle's information is compared first, so an unrelated bundle is not
  // hashed. An empty optional is unequal to the expected identifier and is refused too. The
  // signature must then name the same identifier.
  if (!owner || bundleIdentifierAt(*owner) != kHostApplicationIdentifier) return std::nullopt;
  return verifiedCode(*owner, kHostApplicationIdentifier);
}

const std::optional<codesign::VerifiedCode>& SignedRunnerHostIdentity::ownCode() const {
  verifyBothOnce();
  return ownCode_;
}

const std::optional<codesign::VerifiedCode>& SignedRunnerHostIdentity::ownerCode() const {
  verifyBothOnce();
  return ownerCode_;
}

std::optional<codesign::VerifiedCode> SignedRunnerHostIdentity::verifiedCode(const std::string& path,
                                                                             std::string_view identifier) const {
  std::optional<codesign::VerifiedCode> verified = verify(path, trust_);
  if (!verified || verified->information.identifier != identifier) return std::nullopt;
  const std::optional<std::string>& team = verified->information.teamIdentifier;
  // With this refusal a verified owner has a non-empty team, so ownerTeamIdentifier can pass it on
  // unchecked.
  if (!team || team->empty()) return std::nullopt;
  return verified;
}

std::optional<std::string> SignedRunnerHostIdentity::ownerTeamIdentifier() const {
  const std::optional<codesign::VerifiedCode>& owner = ownerCode();
  if (!owner) return std::nullopt;
  return owner->information.teamIdentifier;
}

std::optional<RunnerHostParentProcessIdentity> SignedRunnerHostIdentity::verifyParent(pid_t pid,
                                                                                      const std::string& team) const {
  codesign::Result<codesign::GuestCode> guest = codesign::GuestCode::forPid(pid);
  if (!guest) return std::nullopt;
  codesign::Result<codesign::Requirement> requirement = codesign::Requirement::parse(parentRequirementText(team));
  if (!requirement) return std::nullopt;
  // The parent is normally the owner application itself, verified moments ago: the same code
  // root, and a main executable the process still runs, need not be hashed a second time.
  const std::optional<codesign::VerifiedCode>& owner = ownerCode();
  // An equal main executable path selects the short confirmation against the owner's result; a
  // host started from another copy gets the full verification. Both branches apply the requirement
  // with the owner's team.
  codesign::Result<codesign::VerifiedCode> verified =
      owner && owner->information.mainExecutablePath == guest->staticCode().mainExecutablePath()
          ? guest->confirm(*owner, &requirement.value())
          : guest->verify(trust_, &requirement.value());
  if (!verified) return std::nullopt;
  const codesign::SigningInformation& information = verified->information;
  if (!information.teamIdentifier) return std::nullopt;
  RunnerHostParentProcessIdentity identity;
  identity.pid = pid;
  identity.bundleIdentifier = information.identifier;
  identity.teamIdentifier = information.teamIdentifier;
  identity.designatedIdentifier = information.identifier;
  // A mismatch is recorded and not refused here, so the caller gets an identity and has to judge
  // this field.
  identity.designatedRequirementMatches = designatedRequirementNamesHost(information.designatedRequirement);
  identity.codeSigned = true;
  return identity;
}

std::optional<RunnerHostParentProcessIdentity> SignedRunnerHostIdentity::parentProcessIdentity(pid_t pid) const {
  // Process 1 is what a program commonly sees as its parent once the real one has exited, so it
  // can never count as the owner.
  if (pid < 2) return std::nullopt;
  const std::optional<std::string> team = ownerTeamIdentifier();
  if (!team) return std::nullopt;
  // Start identity and executable are taken before any verification, so that they can be compared
  // with a second reading afterwards.
  const std::optional<RunnerHostChildIdentity> start = childIdentity(pid);
  const std::optional<platform::fs::FileIdentity> executable = runningExecutable(pid);
  if (!start || !executable) return std::nullopt;
  // Held during the verification as well, so a second caller waits and can then use the remembered
  // result.
  const std::lock_guard guard(parentLock_);
  // The start identity tells a reused process number from the earlier process, and the executable
  // reveals an exec within the same process.
  if (verifiedParent_ && verifiedParent_->start == *start && verifiedParent_->executable == *executable &&
      verifiedParent_->team == *team) {
    // Looked at again after the comparison: an exec in between changes the executable.
    if (childIdentity(pid) == start && runningExecutable(pid) == executable) return verifiedParent_->identity;
  }
  std::optional<RunnerHostParentProcessIdentity> identity = verifyParent(pid, *team);
  // Remembered only when the process is the same after verification as before it; otherwise the
  // result could be stored for a file that was not the one verified. A new entry replaces the
  // former one.
  if (identity && childIdentity(pid) == start && runningExecutable(pid) == executable) {
    verifiedParent_ = VerifiedParent{*start, *executable, *team, *identity};
  }
  return identity;
}

bool SignedRunnerHostIdentity::verifyRunnerHostSignature() const {
  // The identifier and version come from the bundle's information, so a wrong bundle is turned
  // away before ownCode starts hashing.
  if (bundleIdentifier() != kRunnerHostIdentifier) return false;
  const std::optional<std::string> version = bundleVersion();
  if (!version || version->empty()) return false;
  const std::optional<codesign::VerifiedCode>& own = ownCode();
  if (!own || own->information.identifier != kRunnerHostIdentifier || !own->information.teamIdentifier ||
      own->information.teamIdentifier->empty()) {
    return false;
  }
  const std::optional<codesign::VerifiedCode>& owner = ownerCode();
  // The runner host's team is known to be non-empty by now, so equality means a real shared team
  // and not two missing ones.
  if (!owner || owner->information.teamIdentifier != own->information.teamIdentifier) return false;
  return entitlementsListAppGroup(own->information.entitlements);
}

bool SignedRunnerHostIdentity::hasAppGroupEntitlement() const {
  const std::optional<codesign::VerifiedCode>& own = ownCode();
  // Entitlements count only when the signature carrying them verifies.
  return own && entitlementsListAppGroup(own->information.entitlements);
}

std::shared_ptr<const platform::appgroup::SigningFacts> SignedRunnerHostIdentity::signingFacts() const {
  const std::optional<codesign::VerifiedCode>& own = ownCode();
  // Without a verified signature the caller still gets an object and not a null pointer; it simply
  // reports no entitlements.
  return std::make_shared<OwnSignatureFacts>(own ? std::optional(own->information.entitlements) : std::nullopt);
}

// Taken from the bundle's information alone, so it proves nothing about the signature.
std::optional<std::string> SignedRunnerHostIdentity::bundleIdentifier() const {
  if (!mainBundle_) return std::nullopt;
  return mainBundle_->bundleIdentifier();
}

std::optional<std::string> SignedRunnerHostIdentity::bundleVersion() const {
  if (!mainBundle_) return std::nullopt;
  return mainBundle_->infoString("CFBundleVersion");
}

}  // namespace brannic
