/*
 * Checks refusalReason against invented signature facts, with no executable read. One complete
 * signature is the base, and each clause row spoils a single fact in a fresh copy, so the expected
 * text shows which clause caught it. A separate test covers a signature that did not verify at
 * all.
 */
#include "HostApp/service/client_refusal.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace codesign = platform::codesign;

// Facts that meet every clause for the team TEAM123456. The "accepted" row depends on that, so a
// clause added to the requirement needs a matching fact here as well.
codesign::VerifiedCode hostApplication() {
  codesign::VerifiedCode code;
  codesign::RequirementFacts& facts = code.facts;
  facts.identifier = "com.velmora.korvane";
  facts.anchor = codesign::AnchorRole::developer;
  facts.chain = {codesign::CertificateFacts{{{"CN", "Korvane Developer"}, {"OU", "TEAM123456"}}, {}},
                 codesign::CertificateFacts{{{"CN", "Developer Root"}}, {}}};
  facts.entitlements["com.apple.security.application-groups"] = codesign::EntitlementValue(
      codesign::EntitlementValue::Array{codesign::EntitlementValue("group.com.velmora.korvane")});
  return code;
}

TEST(ClientRefusal, NamesTheClauseOurSignatureFails) {
  codesign::VerifiedCode otherTeam = hostApplication();
  // Index 0 is the leaf, the certificate whose OU the team clause reads; the root above it stays
  // as it was.
  otherTeam.facts.chain[0].subject["OU"] = "OTHER12345";
  codesign::VerifiedCode otherIdentifier = hostApplication();
  otherIdentifier.facts.identifier = "com.velmora.other";
  codesign::VerifiedCode noGroup = hostApplication();
  noGroup.facts.entitlements.clear();
  codesign::VerifiedCode untrusted = hostApplication();
  untrusted.facts.anchor.reset();

  const struct {
    const char* name;
    codesign::VerifiedCode own;
    std::optional<std::string> team;
    std::optional<std::string> reason;
  } rows[] = {
      {"accepted", hostApplication(), "TEAM123456", std::nullopt},
      {"anchor", untrusted, "TEAM123456",
       "this program's signing anchor does not meet the service's requirement anchor apple generic"},
      {"team", otherTeam, "TEAM123456",
       R"(this program's team does not meet the service's requirement certificate leaf[subject.OU] = "TEAM123456")"},
      {"identifier", otherIdentifier, "TEAM123456",
       R"(this program's identifier does not meet the service's requirement identifier "com.velmora.korvane")"},
      {"entitlement", noGroup, "TEAM123456",
       "this program's entitlement does not meet the service's requirement "
       R"(entitlement["com.apple.security.application-groups"] = "group.com.velmora.korvane")"},
      {"service without team", hostApplication(), std::nullopt,
       "the runner service cannot establish its own team, so it accepts no client"},
  };
  for (const auto& row : rows) {
    // Whole optionals are compared, so the accepted row passes only on an absent reason, not on an
    // empty string.
    EXPECT_EQ(refusalReason(codesign::Result<codesign::VerifiedCode>(row.own), row.team), row.reason) << row.name;
  }
}

TEST(ClientRefusal, AnUnverifiedSignatureIsTheReasonWhateverTheService) {
  const codesign::Result<codesign::VerifiedCode> unsignedCode(codesign::CodeSignError::codeUnsigned);
  // The team given here is usable, so the reason can only come from our own signature, which is
  // looked at before the requirement is built.
  const std::optional<std::string> reason = refusalReason(unsignedCode, "TEAM123456");
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(reason->starts_with("this program's signature does not verify (")) << *reason;
}

}  // namespace
}  // namespace korvane
