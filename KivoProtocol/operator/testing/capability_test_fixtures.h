// For tests only: sample capability registry records with every field set (dates on whole
// seconds, so they survive the wire coder), and a check of a capability enumeration's raw values.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "KivoProtocol/operator/capability_runtime_summary.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo::testing {

// Takes seconds from the 2001 reference date. Pass whole seconds, as the samples do; a fraction
// might not survive the wire coder.
inline support::Date at(double secondsSince2001) {
  return support::Date::fromTimeIntervalSinceReferenceDate(secondsSince2001);
}

inline KivoCapabilityDescriptor sampleDescriptor() {
  // Built through make from one bundle of named arguments, unlike the other records, which are
  // filled directly. The id "terminal.run" is repeated in sampleInvocation and in the highlighted
  // capability of sampleRuntimeSummary, so change all three together.
  return KivoCapabilityDescriptor::make(
      {.id = "terminal.run",
       .displayName = "Run a command",
       .category = KivoCapabilityCategory::terminal,
       .description = "Runs one approved command.",
       .permissionsRequired = {"workspace"},
       .riskLevel = KivoCapabilityRiskLevel::sensitive,
       .availability = KivoCapabilityAvailabilityState::ready,
       .availabilityDetail = "Runner service answers",
       .inputSchema = {"command"},
       .outputSchema = {"exitCode", "output"},
       .executionModes = {KivoToolExecutionMode::analysis, KivoToolExecutionMode::action},
       .verificationStrategy = KivoCapabilityVerificationStrategy::toolOutput,
       .artifactKinds = {"log"},
       .surfaceAvailability = {KivoCapabilitySurfaceAvailability::cli, KivoCapabilitySurfaceAvailability::internalQA},
       .guardianPolicy = "ask for writes",
       .owner = "Korvane",
       .pluginId = "core",
       .intentHints = {"run"},
       .approvalPolicy = KivoCapabilityApprovalPolicy::allowOnce,
       .dryRunSupported = true,
       .evidenceKinds = {"receipt"},
       .hookParticipation = {"pre"},
       .workerRoles = {"builder"},
       .examples = {"make test"},
       .repairHints = {"restart the runner"},
       .taskProfiles = {"build"},
       .restrictedModeBehavior = KivoCapabilityRestrictedModeBehavior::readOnly});
}

inline KivoCapabilityInvocation sampleInvocation() {
  // A running invocation, last updated thirty seconds after its start. Its id "inv-1" is what
  // sampleArtifact names as its source.
  return {.id = "inv-1",
          .capabilityId = "terminal.run",
          .category = KivoCapabilityCategory::terminal,
          .toolId = "shell",
          .title = "make test",
          .state = KivoToolInvocationLifecycleState::running,
          .summary = "Running",
          .detail = "step 2 of 3",
          .startedAt = at(780'000'000),
          .updatedAt = at(780'000'030),
          .verificationSummary = "pending",
          .artifactCount = 2};
}

inline KivoCapabilityArtifact sampleArtifact() {
  // Created one second after the last update of sampleInvocation, so the samples form a plausible
  // sequence in time.
  return {.id = "art-1",
          .kind = "log",
          .title = "Test log",
          .detail = "42 tests",
          .location = "/tmp/test.log",
          .sourceInvocationId = "inv-1",
          .sourceReceiptID = "rcpt-1",
          .createdAt = at(780'000'031)};
}

inline KivoPluginSummary samplePlugin() {
  // errorSummary is the one field left unset, so its key is absent from the encoded text.
  // dependencies is set but empty, and ruleCount is a real zero; both are required members and are
  // still written.
  return {.id = "plugin.git",
          .name = "Git tools",
          .version = "1.2.0",
          .sourceOwner = "velmora",
          .enabled = true,
          .status = KivoPluginStatus::enabled,
          .summary = "Git helpers",
          .errorSummary = std::nullopt,
          .capabilityCount = 3,
          .hookCount = 1,
          .skillCount = 2,
          .ruleCount = 0,
          .permissions = {"workspace"},
          .dependencies = {},
          .trustState = KivoPluginTrustState::trusted,
          .trustSummary = "signed"};
}

inline KivoGuardianPolicySummary sampleGuardian() {
  // restrictedAppStoreMode holds false rather than nothing, and restrictedCapabilities has one
  // entry. Tests remove or replace these members to tell absent, false and empty apart, so they
  // should stay set.
  return {.defaultApprovalPolicy = "ask",
          .allowOnceSupported = true,
          .allowSessionSupported = true,
          .mediumRiskAutoApproveEnabled = false,
          .dryRunEnabled = true,
          .appAllowlistEnabled = true,
          .appAllowlistCount = 4,
          .domainAllowlistEnabled = false,
          .domainAllowlistCount = 0,
          .accessibilityGranted = true,
          .screenRecordingGranted = false,
          .browserAutomationAvailable = true,
          .computerUseEnabled = true,
          .restrictedAppStoreMode = false,
          .restrictedReason = "review build",
          .restrictedCapabilities = std::vector<std::string>{"browser"},
          .summary = "Ask first"};
}

inline KivoCapabilityRuntimeSummary sampleRuntimeSummary() {
  // readiness starts out empty because it is derived from other members of this same record, which
  // must be complete first.
  KivoCapabilityRuntimeSummary summary{
      .capabilities = {sampleDescriptor()},
      .highlightedCapabilities = {{.id = "terminal.run",
                                   .title = "Terminal ready",
                                   .detail = "runner answers",
                                   .availability = KivoCapabilityAvailabilityState::ready,
                                   .tone = KivoCapabilityTone::success}},
      .activeInvocations = {sampleInvocation()},
      .recentArtifacts = {sampleArtifact()},
      .plugins = {samplePlugin()},
      .readiness = std::nullopt,
      .guardianPolicy = sampleGuardian(),
      .updatedAt = at(780'000'040)};
  // Computed from four members of the finished record, so that it agrees with them. A test that
  // changes the capabilities, invocations, plugins or guardian policy afterwards has to compute it
  // again; the highlights and artifacts don't enter into it.
  summary.readiness = KivoCapabilityRuntimeSummary::makeReadinessSummary(
      summary.capabilities, summary.activeInvocations, summary.plugins, summary.guardianPolicy);
  return summary;
}

// Decoding `json` as T fails with `kind` at `codingPath`.
template <class T>
::testing::AssertionResult failsAt(std::string_view json, support::json::DecodingErrorKind kind,
                                   std::string_view codingPath) {
  // The decoded value is thrown away, as only the exception matters. An exception of another type
  // isn't caught here and passes on to the test.
  try {
    (void)support::json::decode<T>(json);
  } catch (const support::json::DecodingError& error) {
    // Kind and path must both match. For a member of the outermost object the path is just its
    // key, for example "skillCount".
    if (error.kind() == kind && error.codingPath() == codingPath) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << json << " failed differently: " << error.what();
  }
  // Reached only when decoding succeeded, which counts as a failure here.
  return ::testing::AssertionFailure() << json << " decoded";
}

// A capability enumeration has exactly these raw values in case order, each round-trips, near
// misses give nothing, and a JSON value that is not a string is corrupted data.
template <class E>
void expectCapabilityRawValues(std::initializer_list<std::string_view> expected) {
  const auto cases = support::json::allCases<E>();
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
  // carries on with its next statement.
  ASSERT_EQ(cases.size(), expected.size()) << support::json::enumName<E>();
  std::size_t i = 0;
  for (const std::string_view raw : expected) {
    // Takes the cases in step with the expected strings, which pins the order as well as the
    // spelling.
    const E value = cases[i++];
    EXPECT_EQ(support::json::rawValue(value), raw);
    EXPECT_EQ(support::json::encode(value), quoted(raw));
    EXPECT_EQ(support::json::decode<E>(quoted(raw)), value) << raw;
    // The wire coder is a separate path from the plain one above, so the value has to survive
    // both.
    EXPECT_EQ(decodeWire<E>(encodeWire(value)), value) << raw;
    std::string capitalised(raw);
    // Shifts the first letter to upper case by character arithmetic: for "ready", 'r' is 114, and
    // 114 - 97 + 65 gives 82, 'R'. Each raw value must therefore be non-empty and begin with a
    // lower-case letter, which is why "DOM" and "AX" can't be checked this way.
    capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
    // For "ready" the three misses are "Ready", " ready" and "ready ".
    for (const std::string& miss : {capitalised, " " + std::string(raw), std::string(raw) + " "}) {
      // The namespace is spelled out because a std::string argument can also bring std::quoted
      // into the overload choice.
      EXPECT_TRUE(decodeFailsWith<E>(kivo::testing::quoted(miss), support::json::DecodingErrorKind::dataCorrupted))
          << miss;
    }
  }
  EXPECT_TRUE(decodeFailsWith<E>(quoted(""), support::json::DecodingErrorKind::dataCorrupted));
  // A number or a boolean counts as corrupted data for these enumerations, whereas the operator's
  // verification strategy reports a number as a type mismatch. The two groups can't share one
  // check for this.
  EXPECT_TRUE(decodeFailsWith<E>("1", support::json::DecodingErrorKind::dataCorrupted));
  EXPECT_TRUE(decodeFailsWith<E>("false", support::json::DecodingErrorKind::dataCorrupted));
}

}  // namespace kivo::testing
