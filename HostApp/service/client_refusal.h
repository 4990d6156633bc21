// Why the runner service refused this program. The service tells a refused peer nothing, so
// the host evaluates the service's client requirement itself, with the same installed trust
// anchors, against its own signature and names the first clause that fails (anchor, team,
// identifier or entitlement). The service builds its requirement from its own team, which the
// host reads from the service's signature.
//
//   throw CommandError(std::string(kServiceRefusedClient) + refusalReasonSuffix(host.ostrelExecutable()));
#pragma once

#include <optional>
#include <string>

#include "Platform/codesign/static_code.h"

namespace korvane {

// ": " and the reason, or nothing when our signature meets the requirement (the refusal then
// came from a check the requirement does not show, such as another user's service).
std::string refusalReasonSuffix(const std::string& serviceExecutable);

// The reason from facts already gathered: our own verified code (or why it failed) and the
// service's team (nothing when the service cannot establish one).
std::optional<std::string> refusalReason(const platform::codesign::Result<platform::codesign::VerifiedCode>& own,
                                         const std::optional<std::string>& serviceTeam);

}  // namespace korvane
