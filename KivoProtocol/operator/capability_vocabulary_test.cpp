/*
 * Pins the JSON text of the capability enumerations and how strictly it is read. The first two
 * tests go through the values in declaration order; the later ones offer text that belongs to
 * another enumeration, differs slightly or is not a string at all. Two ways of reading are
 * exercised: decoding JSON, which fails with an error kind, and looking up a raw value, which
 * gives an empty optional.
 */
#include "KivoProtocol/operator/capability_vocabulary.h"

#include <gtest/gtest.h>

#include "KivoProtocol/operator/testing/capability_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::fromRawValue;

// The lists follow the declaration order of the enumerations, so a changed raw value or a moved
// case has to be changed here as well. The text is what stored and transmitted JSON contains, and
// renaming it makes existing data unreadable.
TEST(KivoCapabilityVocabulary, RawValuesInCaseOrder) {
  expectCapabilityRawValues<KivoCapabilityCategory>(
      {"files", "search", "editor", "terminal", "git", "browser", "desktop_control", "finder", "apple_automation",
       "shortcuts", "notifications", "xcode", "simulator", "build_test", "replay_artifact", "system"});
  expectCapabilityRawValues<KivoCapabilityRiskLevel>({"safe", "moderate", "sensitive", "high"});
  expectCapabilityRawValues<KivoCapabilityAvailabilityState>(
      {"discovered", "ready", "limited", "approval_required", "blocked", "unavailable"});
  expectCapabilityRawValues<KivoCapabilityVerificationStrategy>(
      {"none", "state_refresh", "tool_output", "receipt", "ui_observation", "build_result"});
  // The raw values are in snake case where the case names are not: kivoHub is written "kivo_hub"
  // and internalQA "internal_qa".
  expectCapabilityRawValues<KivoCapabilitySurfaceAvailability>(
      {"work", "control", "kivo", "rarova", "receipts", "kivo_hub", "cli", "internal_qa"});
  expectCapabilityRawValues<KivoCapabilityTone>({"neutral", "success", "warning", "danger", "accent"});
  expectCapabilityRawValues<KivoCapabilityApprovalPolicy>(
      {"none", "ask", "allow_once", "allow_session", "allow_exact_scope"});
  expectCapabilityRawValues<KivoCapabilityRestrictedModeBehavior>({"allow", "block", "read_only", "approval_required"});
  expectCapabilityRawValues<KivoCapabilityAccessState>(
      {"ready", "limited", "approval_required", "denied", "expired", "unavailable", "policy_blocked"});
  expectCapabilityRawValues<KivoCapabilityAccessOwner>({"none", "runtime", "approval", "os_permission",
                                                        "browser_bridge", "cloud_consent", "workspace", "skill_policy",
                                                        "restricted_mode"});
  expectCapabilityRawValues<KivoToolInvocationLifecycleState>({"discovered", "unavailable", "awaiting_approval",
                                                               "queued", "running", "verifying", "succeeded", "failed",
                                                               "partial", "cancelled"});
  expectCapabilityRawValues<KivoPluginStatus>({"built_in", "enabled", "disabled", "error", "installed"});
  expectCapabilityRawValues<KivoPluginTrustState>({"built_in", "trusted", "review", "revoked", "disabled"});
}

// Checks the size and both ends of the list, so a case added before the first or after the last is
// noticed.
TEST(KivoCapabilityVocabulary, AllCasesRunFromFirstToLast) {
  const auto categories = support::json::allCases<KivoCapabilityCategory>();
  // Fatal on a mismatch, because front and back on an empty container are undefined behaviour.
  ASSERT_EQ(categories.size(), 16u);
  EXPECT_EQ(categories.front(), KivoCapabilityCategory::files);
  EXPECT_EQ(categories.back(), KivoCapabilityCategory::system);
  const auto states = support::json::allCases<KivoToolInvocationLifecycleState>();
  ASSERT_EQ(states.size(), 10u);
  EXPECT_EQ(states.front(), KivoToolInvocationLifecycleState::discovered);
  EXPECT_EQ(states.back(), KivoToolInvocationLifecycleState::cancelled);
}

// A raw value has no meaning apart from the enumeration that reads it: the same text can be valid
// for several of them and unknown to the next.
TEST(KivoCapabilityVocabulary, SharedRawValuesReadAgainstTheFieldsEnumeration) {
  // Decoding takes JSON, so the text needs its quotation marks; the raw value lookups further down
  // take the bare text.
  const std::string approvalRequired = quoted("approval_required");
  EXPECT_EQ(support::json::decode<KivoCapabilityAvailabilityState>(approvalRequired),
            KivoCapabilityAvailabilityState::approvalRequired);
  EXPECT_EQ(support::json::decode<KivoCapabilityRestrictedModeBehavior>(approvalRequired),
            KivoCapabilityRestrictedModeBehavior::approvalRequired);
  EXPECT_EQ(support::json::decode<KivoCapabilityAccessState>(approvalRequired),
            KivoCapabilityAccessState::approvalRequired);
  // The approval policy has no such case. Its nearest value is "ask", and the decoder does not map
  // one to the other.
  EXPECT_TRUE(decodeFailsWith<KivoCapabilityApprovalPolicy>(approvalRequired, DecodingErrorKind::dataCorrupted));

  EXPECT_TRUE(fromRawValue<KivoCapabilitySurfaceAvailability>("kivo_hub"));
  EXPECT_FALSE(fromRawValue<KivoCapabilityApprovalPolicy>("kivo_hub"));
  EXPECT_FALSE(fromRawValue<KivoCapabilityAccessState>("kivo_hub"));
  EXPECT_TRUE(fromRawValue<KivoCapabilityRestrictedModeBehavior>("allow"));
  // "allow" is the beginning of three approval policy values, and a beginning is not a match; the
  // whole text has to be equal.
  EXPECT_FALSE(fromRawValue<KivoCapabilityApprovalPolicy>("allow"));
  EXPECT_EQ(fromRawValue<KivoCapabilityApprovalPolicy>("allow_once"), KivoCapabilityApprovalPolicy::allowOnce);
  // Plugin status and plugin trust both have "built_in", as separate types with separate meanings.
  EXPECT_EQ(fromRawValue<KivoPluginStatus>("built_in"), KivoPluginStatus::builtIn);
  EXPECT_EQ(fromRawValue<KivoPluginTrustState>("built_in"), KivoPluginTrustState::builtIn);
}

// Reading neither trims, folds case nor accepts the C++ case names.
TEST(KivoCapabilityVocabulary, NearMissesAndCaseNamesFail) {
  // The misses are a capital letter, a leading space, empty text and three case names. For
  // availability and access "approvalRequired" is the close one, as their raw value is
  // "approval_required"; for surfaces it is "internalQA" and "kivoHub".
  for (const std::string_view miss : {"Ready", " ready", "", "approvalRequired", "internalQA", "kivoHub"}) {
    EXPECT_TRUE(
        decodeFailsWith<KivoCapabilityAvailabilityState>(kivo::testing::quoted(miss), DecodingErrorKind::dataCorrupted))
        << miss;
    EXPECT_TRUE(
        decodeFailsWith<KivoCapabilityAccessState>(kivo::testing::quoted(miss), DecodingErrorKind::dataCorrupted))
        << miss;
    EXPECT_TRUE(decodeFailsWith<KivoCapabilitySurfaceAvailability>(kivo::testing::quoted(miss),
                                                                   DecodingErrorKind::dataCorrupted))
        << miss;
  }
  // A number or an object counts as corrupted data too, not as a type mismatch, so callers see one
  // error kind for a bad enumeration value, null aside.
  EXPECT_TRUE(decodeFailsWith<KivoCapabilityCategory>("3.5", DecodingErrorKind::dataCorrupted));
  EXPECT_TRUE(decodeFailsWith<KivoCapabilityCategory>("{}", DecodingErrorKind::dataCorrupted));
}

}  // namespace
}  // namespace kivo
