// One use of a capability, running or finished, and one thing a capability produced. The host
// application creates and moves them; here they are stored, coded and compared. Links to other
// records are by identifier only and nothing checks them.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/operator/capability_vocabulary.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoCapabilityInvocation {
  std::string id;
  std::string capabilityId;
  KivoCapabilityCategory category = KivoCapabilityCategory::files;
  std::optional<std::string> toolId;
  std::string title;
  KivoToolInvocationLifecycleState state = KivoToolInvocationLifecycleState::discovered;
  std::string summary;
  std::optional<std::string> detail;
  std::optional<support::Date> startedAt;
  support::Date updatedAt;
  std::optional<std::string> verificationSummary;
  std::int64_t artifactCount = 0;

  bool operator==(const KivoCapabilityInvocation&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoCapabilityInvocation, (),
                      (id, capabilityId, category, toolId, title, state, summary, detail, startedAt, updatedAt,
                       verificationSummary, artifactCount))
SUPPORT_JSON_DECLARE(KivoCapabilityInvocation);

// Mind the letter case of the two source keys: "sourceInvocationId" but "sourceReceiptID".
struct KivoCapabilityArtifact {
  std::string id;
  std::string kind;  // free text, not an enumeration
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> location;
  std::optional<std::string> sourceInvocationId;
  std::optional<std::string> sourceReceiptID;
  support::Date createdAt;

  bool operator==(const KivoCapabilityArtifact&) const = default;
};
BOOST_DESCRIBE_STRUCT(KivoCapabilityArtifact, (),
                      (id, kind, title, detail, location, sourceInvocationId, sourceReceiptID, createdAt))
SUPPORT_JSON_DECLARE(KivoCapabilityArtifact);

}  // namespace kivo
