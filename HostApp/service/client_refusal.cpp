/*
 * Works out in words why the runner service would turn this program away, by testing the program's
 * own signature against the requirement for the service's team. refusalReasonSuffix gathers the
 * facts, verifying both executables under one set of trust settings, and refusalReason decides
 * from what it is handed, so it can be tried with invented signatures.
 */
#include "HostApp/service/client_refusal.h"

#include <string_view>

#include "KivoProtocol/runner/runner_service.h"
#include "Platform/codesign/requirement.h"
#include "Platform/codesign/trust_settings.h"

namespace korvane {

namespace codesign = platform::codesign;

namespace {

// What a clause of the service's requirement is about, in the words a user knows.
std::string_view clauseSubject(std::string_view clause) {
  // Matched by prefix because a clause also carries its operator and value. A clause with none of
  // these three prefixes counts as an identifier clause.
  if (clause.starts_with("anchor")) return "signing anchor";
  if (clause.starts_with("certificate leaf[subject.OU]")) return "team";
  if (clause.starts_with("entitlement")) return "entitlement";
  return "identifier";
}

}  // namespace

std::optional<std::string> refusalReason(const codesign::Result<codesign::VerifiedCode>& own,
                                         const std::optional<std::string>& serviceTeam) {
  if (!own) return "this program's signature does not verify (" + own.failure().describe() + ")";
  const std::optional<std::string> text =
      kivo::runner::ostrelClientRequirement(serviceTeam, kivo::runner::ostrelAllowedClientIdentifiers());
  if (!text) return std::string("the runner service cannot establish its own team, so it accepts no client");
  const codesign::Result<codesign::Requirement> requirement = codesign::Requirement::parse(*text);
  // A requirement that does not parse yields no reason, so the caller's message simply gains no
  // suffix.
  if (!requirement) return std::nullopt;
  const std::optional<std::string> unmet = requirement->firstUnmetClause(own->facts);
  if (!unmet) return std::nullopt;
  return "this program's " + std::string(clauseSubject(*unmet)) + " does not meet the service's requirement " + *unmet;
}

std::string refusalReasonSuffix(const std::string& serviceExecutable) {
  // The service verifies with the installed anchors only, never the environment's.
  const codesign::Result<codesign::TrustSettings> trust = codesign::TrustSettings::loadInstalled(false);
  if (!trust) return ": no trust anchors are installed (" + trust.failure().describe() + ")";
  const auto verifyOwn = [&trust]() -> codesign::Result<codesign::VerifiedCode> {
    // On Linux this link leads to the running executable itself, whatever path or name it was
    // started by.
    codesign::Result<codesign::StaticCode> code = codesign::StaticCode::createWithPath("/proc/self/exe");
    if (!code) return code.failure();
    return code->verify(*trust);
  };
  const codesign::Result<codesign::VerifiedCode> own = verifyOwn();
  std::optional<std::string> serviceTeam;
  // A failure at either step is not reported here: serviceTeam stays unset, as it does for an
  // empty team, and refusalReason then words it as a service without a team, unless our own
  // signature failed first.
  if (codesign::Result<codesign::StaticCode> service = codesign::StaticCode::createWithPath(serviceExecutable)) {
    if (codesign::Result<codesign::VerifiedCode> verified = service->verify(*trust)) {
      serviceTeam = verified->information.teamIdentifier;
      if (serviceTeam && serviceTeam->empty()) serviceTeam.reset();
    }
  }
  const std::optional<std::string> reason = refusalReason(own, serviceTeam);
  return reason ? ": " + *reason : std::string();
}

}  // namespace korvane
