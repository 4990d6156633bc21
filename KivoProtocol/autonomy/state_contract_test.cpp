/*
 * Checks how autonomy snapshot metadata is graded, first with a table of small departures from a
 * good snapshot, then for missing fields, text comparison, JSON coding and enum spellings. A case
 * starts from an Inputs value that grades current at age zero, edits it, and compares the status,
 * reason, age, flags and metadata that come back. The evaluator takes the time as an argument, so
 * the instants derive from one fixed generation time and the results don't depend on the clock.
 */
#include "KivoProtocol/autonomy/state_contract.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;
using C = AutonomyStateContract;
using Status = AutonomyStateContractStatus;
using Reason = AutonomyStateContractReason;

// The hex letters matter: they let the same UUID be written in lower case as a different text,
// which the producer comparison must tell apart.
constexpr const char* kProducer = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// Falls on a whole second, so a row that writes .001 or .0005 differs from it by exactly that
// fraction.
constexpr const char* kGeneratedAt = "2025-01-31T12:00:00Z";

// The parse result is dereferenced unchecked, so kGeneratedAt must remain a valid date-time with a
// zone.
Date generatedInstant() { return *support::parseISO8601(kGeneratedAt); }
// Used as `now`, the offset is the age the evaluator should report: -5 puts now before generation
// and gives age -5.
Date secondsAfterGeneration(double seconds) { return generatedInstant().addingTimeInterval(seconds); }

// The baseline that passes every check. Revision 7 leaves room on both sides, so a row can set 8
// to be newer than a previous snapshot built from the same helper.
AutonomyStateContract hostMetadata() {
  return C::make(std::string(C::snapshotContractID), std::string(C::snapshotAuthority), kProducer, 7, kGeneratedAt,
                 {.kind = "host", .workspaceID = std::nullopt}, {.major = 1, .minor = 0});
}

// Contract, authority and scope kind change together because the evaluator checks them against
// each other; changing one alone would grade invalid.
AutonomyStateContract workspaceMetadata(std::string workspaceID) {
  return C::make(std::string(C::workspaceSyncContractID), std::string(C::workspaceSyncAuthority), kProducer, 7,
                 kGeneratedAt, {.kind = "workspace", .workspaceID = std::move(workspaceID)}, {.major = 1, .minor = 0});
}

// The defaults grade current: now equals the generation time, nothing was accepted before, and the
// payload time isn't required to match. A row therefore states only its departure from that.
struct Inputs {
  std::optional<AutonomyStateContract> metadata = hostMetadata();
  std::string expectedContractID = std::string(C::snapshotContractID);
  std::optional<std::string> expectedWorkspaceID = std::nullopt;
  Date now = generatedInstant();
  std::optional<AutonomyStateContract> previous = std::nullopt;
  std::optional<std::string> payloadUpdatedAt = std::nullopt;
  bool requirePayloadMatch = false;

  AutonomyStateContractEvaluation evaluate() const {
    return AutonomyStateContractEvaluator::evaluate(metadata, expectedContractID, expectedWorkspaceID, now, previous,
                                                    payloadUpdatedAt, requirePayloadMatch);
  }
};

// The expected contract has to move with the metadata, or the result would be wrong_contract
// before scope or age mattered. The metadata is replaced whole, so edits to it must come after
// this call. The expected workspace stays absent unless the row sets it.
void asWorkspace(Inputs& in, std::string workspaceID) {
  in.metadata = workspaceMetadata(std::move(workspaceID));
  in.expectedContractID = std::string(C::workspaceSyncContractID);
}

// An absent ageSeconds means that evaluation ended before the age was computed, or that the age
// can't be known, as with a NaN now.
struct Case {
  const char* name;
  std::function<void(Inputs&)> edit;
  Status status;
  std::optional<Reason> reason;
  std::optional<double> ageSeconds;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

TEST(AutonomyStateContractEvaluator, GradesEveryRuleInOrder) {
  // Rows that sit on a limit come in pairs, one on each side, to fix whether the limit itself is
  // included: revision 2^53 - 1 passes and 2^53 doesn't, age -5 passes and -5.001 doesn't.
  const Case cases[] = {
      {"fresh host snapshot", [](Inputs&) {}, Status::current, std::nullopt, 0.0},
      {"absent metadata", [](Inputs& in) { in.metadata.reset(); }, Status::legacy, Reason::unknownAuthority,
       std::nullopt},
      {"expected contract outside the known three",
       [](Inputs& in) { in.metadata->contractID = in.expectedContractID = "korvane.autonomy.other"; }, Status::invalid,
       Reason::wrongContract, std::nullopt},
      {"other contract than expected", [](Inputs& in) { in.expectedContractID = C::remoteContractID; }, Status::invalid,
       Reason::wrongContract, std::nullopt},
      {"wrong authority", [](Inputs& in) { in.metadata->authority = C::remoteAuthority; }, Status::invalid,
       Reason::wrongAuthority, std::nullopt},
      {"producer not a UUID", [](Inputs& in) { in.metadata->producerInstanceID = "6F9619FF8B86D011B42D00C04FC964FF"; },
       Status::invalid, Reason::malformedMetadata, std::nullopt},
      {"lower-case producer UUID",
       [](Inputs& in) { in.metadata->producerInstanceID = "6f9619ff-8b86-d011-b42d-00c04fc964ff"; }, Status::current,
       std::nullopt, 0.0},
      {"workspace contract, empty workspace", [](Inputs& in) { asWorkspace(in, ""); }, Status::invalid,
       Reason::wrongScope, std::nullopt},
      {"workspace contract, no expected workspace", [](Inputs& in) { asWorkspace(in, "w1"); }, Status::current,
       std::nullopt, 0.0},
      {"workspace contract, other workspace",
       [](Inputs& in) {
         // The scope is well formed on its own, so the mismatch of w1 and w2 yields
         // wrong_workspace and not wrong_scope.
         asWorkspace(in, "w1");
         in.expectedWorkspaceID = "w2";
       },
       Status::invalid, Reason::wrongWorkspace, std::nullopt},
      {"workspace contract, host kind",
       [](Inputs& in) {
         // The workspace ID stays valid, which leaves the kind as the only defect.
         asWorkspace(in, "w1");
         in.metadata->scope->kind = "host";
       },
       Status::invalid, Reason::wrongScope, std::nullopt},
      {"host contract, workspace kind", [](Inputs& in) { in.metadata->scope->kind = "workspace"; }, Status::invalid,
       Reason::wrongScope, std::nullopt},
      {"host contract, empty workspace against an expected one",
       [](Inputs& in) {
         // An empty ID counts as present and so differs from w1. The next row shows that a host
         // snapshot with no ID at all is accepted against the same expectation.
         in.metadata->scope->workspaceID = "";
         in.expectedWorkspaceID = "w1";
       },
       Status::invalid, Reason::wrongWorkspace, std::nullopt},
      {"host contract, no workspace against an expected one", [](Inputs& in) { in.expectedWorkspaceID = "w1"; },
       Status::current, std::nullopt, 0.0},
      {"revision 0", [](Inputs& in) { in.metadata->revision = 0; }, Status::invalid, Reason::malformedMetadata,
       std::nullopt},
      {"revision 2^53", [](Inputs& in) { in.metadata->revision = C::maxSafeRevision + 1; }, Status::invalid,
       Reason::malformedMetadata, std::nullopt},
      {"revision 2^53 - 1", [](Inputs& in) { in.metadata->revision = C::maxSafeRevision; }, Status::current,
       std::nullopt, 0.0},
      {"major -1 is malformed before incompatible", [](Inputs& in) { in.metadata->version->major = -1; },
       Status::invalid, Reason::malformedMetadata, std::nullopt},
      {"major 0", [](Inputs& in) { in.metadata->version->major = 0; }, Status::incompatible, Reason::futureMajor,
       std::nullopt},
      {"major 2", [](Inputs& in) { in.metadata->version->major = 2; }, Status::incompatible, Reason::futureMajor,
       std::nullopt},
      {"minor 1", [](Inputs& in) { in.metadata->version->minor = 1; }, Status::incompatible,
       Reason::minorVersionUnnegotiated, std::nullopt},
      {"fractional generation time", [](Inputs& in) { in.metadata->generatedAt = "2025-01-31T12:00:00.000Z"; },
       Status::current, std::nullopt, 0.0},
      {"generation time with an offset", [](Inputs& in) { in.metadata->generatedAt = "2025-01-31T13:00:00+01:00"; },
       Status::current, std::nullopt, 0.0},
      {"blank instead of T", [](Inputs& in) { in.metadata->generatedAt = "2025-01-31 12:00:00Z"; }, Status::invalid,
       Reason::invalidGeneratedAt, std::nullopt},
      {"no time zone", [](Inputs& in) { in.metadata->generatedAt = "2025-01-31T12:00:00"; }, Status::invalid,
       Reason::invalidGeneratedAt, std::nullopt},
      {"payload 0.0005 s away",
       [](Inputs& in) {
         // The times differ by 500,000 ns, under the tolerance of 1,000,000 ns, so they count as
         // matching.
         in.requirePayloadMatch = true;
         in.payloadUpdatedAt = "2025-01-31T12:00:00.0005Z";
       },
       Status::current, std::nullopt, 0.0},
      {"payload 0.001 s away",
       [](Inputs& in) {
         // A difference of exactly 1,000,000 ns is already a mismatch: the tolerance excludes its
         // limit.
         in.requirePayloadMatch = true;
         in.payloadUpdatedAt = "2025-01-31T12:00:00.001Z";
       },
       Status::invalid, Reason::invalidGeneratedAt, std::nullopt},
      {"payload .124 against .123, exactly 0.001 s",
       [](Inputs& in) {
         // Neither .123 nor .124 is exact in binary, so subtracting them as doubles could land
         // just under 0.001 and pass. Whole nanoseconds give exactly 1,000,000. Now is 0.877 s
         // after generation, which keeps the age out of the outcome.
         in.metadata->generatedAt = "2025-01-31T12:00:00.123Z";
         in.now = secondsAfterGeneration(1);
         in.requirePayloadMatch = true;
         in.payloadUpdatedAt = "2025-01-31T12:00:00.124Z";
       },
       Status::invalid, Reason::invalidGeneratedAt, std::nullopt},
      {"payload absent", [](Inputs& in) { in.requirePayloadMatch = true; }, Status::invalid, Reason::invalidGeneratedAt,
       std::nullopt},
      {"payload ignored when not required", [](Inputs& in) { in.payloadUpdatedAt = "soon"; }, Status::current,
       std::nullopt, 0.0},
      {"same producer, same revision", [](Inputs& in) { in.previous = hostMetadata(); }, Status::invalid,
       Reason::replayed, std::nullopt},
      {"same producer, higher revision, same time",
       [](Inputs& in) {
         // For one producer the revision decides: 8 follows 7 even though both carry the same
         // time.
         in.previous = hostMetadata();
         in.metadata->revision = 8;
       },
       Status::current, std::nullopt, 0.0},
      {"same producer, higher revision, earlier time",
       [](Inputs& in) {
         // Revision 8 gets past the replay check, but the previous snapshot is 1 ms later, and a
         // newer revision may not go back in time.
         in.previous = hostMetadata();
         in.previous->generatedAt = "2025-01-31T12:00:00.001Z";
         in.metadata->revision = 8;
       },
       Status::invalid, Reason::superseded, std::nullopt},
      {"other producer, same time",
       [](Inputs& in) {
         // Revisions of two producers aren't compared, so 7 against 7 isn't a replay. A new
         // producer must instead be strictly later, and an equal time is refused.
         in.previous = hostMetadata();
         in.previous->producerInstanceID = "00000000-0000-0000-0000-000000000001";
       },
       Status::invalid, Reason::superseded, std::nullopt},
      {"same UUID in lower case is another producer",
       [](Inputs& in) {
         // Both revisions are 7, so treating the two spellings as one producer would give
         // replayed. Current proves they are two, with the new one a second later.
         in.previous = hostMetadata();
         in.previous->producerInstanceID = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
         in.previous->generatedAt = "2025-01-31T11:59:59Z";
       },
       Status::current, std::nullopt, 0.0},
      {"previous time unparseable skips supersession",
       [](Inputs& in) {
         // Without a previous producer there is no revision to compare, and without a readable
         // time there is no order to check. The defects of the previous record don't count against
         // the new one.
         in.previous = hostMetadata();
         in.previous->producerInstanceID.reset();
         in.previous->generatedAt = "yesterday";
       },
       Status::current, std::nullopt, 0.0},
      {"age -5", [](Inputs& in) { in.now = secondsAfterGeneration(-5); }, Status::current, std::nullopt, -5.0},
      {"age -5.001 from a later generation time",
       [](Inputs& in) { in.metadata->generatedAt = "2025-01-31T12:00:05.001Z"; }, Status::invalid, Reason::futureSkew,
       -5.001},
      {"host age 45", [](Inputs& in) { in.now = secondsAfterGeneration(45); }, Status::current, std::nullopt, 45.0},
      {"host age 45.5", [](Inputs& in) { in.now = secondsAfterGeneration(45.5); }, Status::aging, std::nullopt, 45.5},
      {"host age 90", [](Inputs& in) { in.now = secondsAfterGeneration(90); }, Status::stale, Reason::stale, 90.0},
      {"workspace age 12",
       [](Inputs& in) {
         // The 12 s limit still counts as current.
         asWorkspace(in, "w1");
         in.now = secondsAfterGeneration(12);
       },
       Status::current, std::nullopt, 12.0},
      {"workspace age 12.5",
       [](Inputs& in) {
         // Between 12 and 45 s a workspace snapshot is aging; a host snapshot of this age would
         // still be current.
         asWorkspace(in, "w1");
         in.now = secondsAfterGeneration(12.5);
       },
       Status::aging, std::nullopt, 12.5},
      {"workspace age 45",
       [](Inputs& in) {
         // Age 45 is current for a host snapshot but stale here, so the limits must follow the
         // contract. The stale limit includes its own value.
         asWorkspace(in, "w1");
         in.now = secondsAfterGeneration(45);
       },
       Status::stale, Reason::stale, 45.0},
      {"NaN now: an unknown age is stale", [](Inputs& in) { in.now = Date::fromTimeIntervalSinceReferenceDate(kNaN); },
       Status::stale, Reason::stale, std::nullopt},
      {"infinite now", [](Inputs& in) { in.now = Date::fromTimeIntervalSinceReferenceDate(kInfinity); }, Status::stale,
       Reason::stale, kInfinity},
      {"minus infinite now", [](Inputs& in) { in.now = Date::fromTimeIntervalSinceReferenceDate(-kInfinity); },
       Status::invalid, Reason::futureSkew, -kInfinity},
      {"now beyond 64-bit nanoseconds", [](Inputs& in) { in.now = Date::fromTimeIntervalSinceReferenceDate(1e12); },
       Status::stale, Reason::stale, 1e12 - generatedInstant().timeIntervalSinceReferenceDate()},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so no edit carries over to the next.
    Inputs in;
    c.edit(in);
    const AutonomyStateContractEvaluation result = in.evaluate();
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.reason, c.reason) << c.name;
    // Compared exactly, without a tolerance. Infinity equals itself and can be listed as an
    // expected age, whereas NaN never does, so the unknown age has to be reported as absent.
    EXPECT_EQ(result.ageSeconds, c.ageSeconds) << c.name;
    // Even legacy and invalid results stay readable; only actionable depends on the grade.
    EXPECT_TRUE(result.readable) << c.name;
    EXPECT_EQ(result.actionable, c.status == Status::current || c.status == Status::aging) << c.name;
    // The input comes back unchanged with every grade, and stays absent when it was absent.
    EXPECT_EQ(result.metadata, in.metadata) << c.name;
  }
}

// The workspace ID isn't in the list because the host baseline already lacks one and grades
// current.
TEST(AutonomyStateContractEvaluator, EveryMissingPieceIsMalformedButTheWorkspaceID) {
  using Edit = void (*)(AutonomyStateContract&);
  // The nested edits reach through version and scope, which works because each starts from a
  // complete baseline.
  const Edit edits[] = {
      [](AutonomyStateContract& m) { m.contractID.reset(); },
      [](AutonomyStateContract& m) { m.version.reset(); },
      [](AutonomyStateContract& m) { m.version->major.reset(); },
      [](AutonomyStateContract& m) { m.version->minor.reset(); },
      [](AutonomyStateContract& m) { m.authority.reset(); },
      [](AutonomyStateContract& m) { m.producerInstanceID.reset(); },
      [](AutonomyStateContract& m) { m.revision.reset(); },
      [](AutonomyStateContract& m) { m.generatedAt.reset(); },
      [](AutonomyStateContract& m) { m.scope.reset(); },
      [](AutonomyStateContract& m) { m.scope->kind.reset(); },
  };
  for (const Edit edit : edits) {
    Inputs in;
    edit(*in.metadata);
    const auto result = in.evaluate();
    EXPECT_EQ(result.status, Status::invalid);
    // A missing contract ID, authority or scope kind is malformed, not wrong: completeness is
    // checked before the values are compared.
    EXPECT_EQ(result.reason, Reason::malformedMetadata);
  }
}

TEST(AutonomyStateContractEvaluator, TextsCompareUnderCanonicalEquivalence) {
  Inputs in;
  // The first text holds one precomposed scalar, the second an e followed by a combining accent.
  // Their UTF-8 lengths are 5 and 6 bytes, so a byte comparison would report wrong_workspace.
  asWorkspace(in, "caf\u00E9");
  in.expectedWorkspaceID = "cafe\u0301";
  EXPECT_EQ(in.evaluate().status, Status::current);
  // Canonical equivalence doesn't fold case, so the capital form names another workspace.
  in.expectedWorkspaceID = "CAF\u00C9";
  EXPECT_EQ(in.evaluate().reason, Reason::wrongWorkspace);
  // Equality of whole records must follow the same text rule as the evaluator.
  EXPECT_EQ(workspaceMetadata("caf\u00E9"), workspaceMetadata("cafe\u0301"));
  EXPECT_NE(workspaceMetadata("caf\u00E9"), workspaceMetadata("CAF\u00C9"));
}

TEST(AutonomyStateContractCoding, EveryKeyIsOptionalAndOnlyTheTypeIsChecked) {
  expectRoundTrips(hostMetadata());
  expectRoundTrips(AutonomyStateContract{});
  // Absent fields are left out when encoding, not written as null.
  EXPECT_EQ(support::json::encode(AutonomyStateContract{}), "{}");
  // Mixes the ways a field can be absent, null and missing key, at both levels, and adds an
  // unknown key that must be ignored.
  const auto sparse = support::json::decode<AutonomyStateContract>(
      R"({"contractID":null,"version":{"major":1},"scope":{"kind":"host","workspaceID":null},"extra":1})");
  EXPECT_EQ(sparse.version, (AutonomyStateContractVersion{.major = 1, .minor = std::nullopt}));
  EXPECT_EQ(sparse.scope, (AutonomyStateContractScope{.kind = "host", .workspaceID = std::nullopt}));
  EXPECT_FALSE(sparse.contractID);
  // A number in quotes isn't converted; the error names the key.
  EXPECT_TRUE(failsToDecode<AutonomyStateContract>(R"({"revision":"3"})", DecodingErrorKind::typeMismatch, "revision"));
  // 0.5 is a JSON number but not an integer, so it counts as a type mismatch, reported with the
  // full nested path.
  EXPECT_TRUE(failsToDecode<AutonomyStateContract>(R"({"version":{"minor":0.5}})", DecodingErrorKind::typeMismatch,
                                                   "version.minor"));
  EXPECT_TRUE(
      failsToDecode<AutonomyStateContract>(R"({"generatedAt":5})", DecodingErrorKind::typeMismatch, "generatedAt"));
}

// Spelled out as literals so that a changed raw value, which would alter the encoded form, fails
// here.
TEST(AutonomyStateContractVocabulary, RawValues) {
  expectRawValues<AutonomyStateContractStatus>({"current", "aging", "stale", "legacy", "invalid", "incompatible"});
  expectRawValues<AutonomyStateContractReason>({"unknown_authority", "malformed_metadata", "invalid_generated_at",
                                                "future_skew", "wrong_contract", "wrong_authority", "wrong_scope",
                                                "wrong_workspace", "future_major", "minor_version_unnegotiated",
                                                "replayed", "superseded", "stale"});
}

}  // namespace
}  // namespace kivo
