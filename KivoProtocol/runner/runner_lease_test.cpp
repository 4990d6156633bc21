/*
 * Pins the JSON form of the lease and the receipt, and the kind and path of the error for input
 * that does not fit. The coding tests start from a sample record, turn it into a Value, change a
 * key with without or replacing, and decode the result. Since both helpers leave their input as it
 * was, one `full` value serves a whole table. Accepted rows carry a check to run on the decoded
 * lease; refused rows carry the expected error.
 */
#include "KivoProtocol/runner/runner_lease.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "KivoProtocol/runner/testing/records_test_support.h"
#include "Support/json/codec.h"

namespace kivo::runner {
namespace {

using namespace kivo::runner::testing;

// Checks one enumeration both ways, from case to raw value and back, at the same index in both
// lists. A swapped pair of cases therefore fails even though the set of names is unchanged.
template <class E>
void expectRawValues(const std::vector<std::string_view>& expected) {
  const auto cases = support::json::allCases<E>();
  // Must come before the loop, which indexes `expected` by the number of cases. A fatal failure
  // returns from this helper alone, so the test goes on to the next enumeration.
  ASSERT_EQ(cases.size(), expected.size()) << support::json::enumName<E>();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(support::json::rawValue(cases[i]), expected[i]);
    EXPECT_EQ(support::json::fromRawValue<E>(expected[i]), cases[i]);
  }
}

TEST(RunnerLeaseEnums, RawValuesEqualCaseNamesInOrder) {
  expectRawValues<RunnerLeaseState>({"prepared", "dispatching", "running", "cancelRequested", "draining", "verifying",
                                     "completed", "failed", "cancelled", "partial", "unresolved", "retired"});
  expectRawValues<RunnerLeaseRetentionClass>({"terminal", "unresolved", "active"});
  expectRawValues<RunnerCancellationRequester>({"local", "cli", "kivoHub", "shutdown", "timeout"});
  expectRawValues<RunnerCancellationDurability>({"durable", "nonDurable"});
  expectRawValues<RunnerCleanupState>({"notRequested", "cooperative", "hardStop", "verified", "unresolved"});
  expectRawValues<RunnerEffectState>({"none", "dispatched", "completed", "partial", "unknown"});
  expectRawValues<RunnerCancellationAcceptance>({"durable", "nonDurable", "notFound", "staleGeneration"});
  expectRawValues<RunnerCancellationUnderlyingWork>({"notStarted", "running", "stopped", "unknown"});
  expectRawValues<RunnerCancellationCleanup>({"notNeeded", "observed", "hardStopped", "unresolved"});
  expectRawValues<RunnerCancellationEffect>({"none", "partial", "unknown"});
  expectRawValues<RunnerCancellationRetry>({"allowedOnlyAfterNewPlan", "blockedUntilReconciled"});
}

TEST(RunnerLeaseCoding, LeaseAndReceiptRoundTrip) {
  EXPECT_EQ(support::json::decode<RunnerLeaseRecord>(support::json::encode(sampleLease())), sampleLease());
  EXPECT_EQ(support::json::decode<RunnerCancellationReceipt>(support::json::encode(sampleReceipt())), sampleReceipt());
  const Value json = toValue(sampleLease());
  // The 21 members of RunnerLeaseRecord. The count holds because the sample fills in the optional
  // ones; an absent optional would leave its key out and lower it.
  EXPECT_EQ(json.asObject()->size(), 21u);
  EXPECT_EQ(*json.find("updatedAt")->asDouble(), 754'000'012.25);
  EXPECT_EQ(*json.find("state")->asString(), "running");
}

TEST(RunnerLeaseCoding, OptionalFieldsAbsentOrNullDecodeAlike) {
  const std::vector<std::string_view> optionalKeys = {"helper", "currentStepIndex", "currentCommandID",
                                                      "currentCommandDigest", "terminalAt"};
  Value missing = toValue(sampleLease());
  // Two copies of one lease: the loop removes each key from the first and sets it to null in the
  // second, so they differ only in how a value is missing.
  Value nulls = missing;
  for (std::string_view key : optionalKeys) {
    missing = without(missing, {key});
    nulls = replacing(nulls, {key}, Value());
  }
  const RunnerLeaseRecord fromMissing = fromValue<RunnerLeaseRecord>(missing);
  EXPECT_FALSE(fromMissing.helper || fromMissing.currentStepIndex || fromMissing.terminalAt);
  EXPECT_EQ(fromValue<RunnerLeaseRecord>(nulls), fromMissing);
  // Encoding writes no nulls for these keys: since both inputs decode to an equal record, a lease
  // read with nulls is written back without the keys.
  const Value again = toValue(fromMissing);
  for (std::string_view key : optionalKeys) EXPECT_EQ(again.find(key), nullptr) << key;
}

TEST(RunnerLeaseCoding, AcceptedVariations) {
  const Value full = toValue(sampleLease());
  struct Case {
    const char* name;
    Value json;
    std::function<void(const RunnerLeaseRecord&)> check;
  };
  // The numeric limit rows sit on the edge of their types. 18446744073709551615 is also beyond
  // what a double holds exactly: read through one it would round to 18446744073709551616, which no
  // longer fits. The extra-keys row nests three replacing calls to put an unknown key in the
  // lease, the helper and the effect at once.
  const std::vector<Case> cases = {
      {"schema version 0", replacing(full, {"schemaVersion"}, Value(0)),
       [](const auto& l) { EXPECT_EQ(l.schemaVersion, 0); }},
      {"schema version 99", replacing(full, {"schemaVersion"}, Value(99)),
       [](const auto& l) { EXPECT_EQ(l.schemaVersion, 99); }},
      {"generation 2^64-1", replacing(full, {"generation"}, Value(std::uint64_t{18'446'744'073'709'551'615u})),
       [](const auto& l) { EXPECT_EQ(l.generation, 18'446'744'073'709'551'615u); }},
      {"pid -2^31", replacing(full, {"helper", "pid"}, Value(std::int64_t{-2'147'483'648})),
       [](const auto& l) { EXPECT_EQ(l.helper->pid, -2'147'483'648); }},
      {"requestedBy kivoHub", replacing(full, {"cancellation", "requestedBy"}, Value("kivoHub")),
       [](const auto& l) { EXPECT_EQ(l.cancellation.requestedBy, RunnerCancellationRequester::kivoHub); }},
      {"exact cancelRequested", replacing(full, {"state"}, Value("cancelRequested")),
       [](const auto& l) { EXPECT_EQ(l.state, RunnerLeaseState::cancelRequested); }},
      {"extra keys at every level",
       replacing(replacing(replacing(full, {"x"}, Value(1)), {"helper", "y"}, Value()), {"effect", "z"}, Value("")),
       [](const auto& l) { EXPECT_EQ(l, sampleLease()); }},
      {"free-text digests", replacing(full, {"planDigest"}, Value("not hex")),
       [](const auto& l) { EXPECT_EQ(l.planDigest, "not hex"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Turns a decoding failure into a failure of this row, with the error text, so the rows after
    // it still run.
    try {
      c.check(fromValue<RunnerLeaseRecord>(c.json));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(RunnerLeaseCoding, RefusalsNameTheKindAndPath) {
  const Value full = toValue(sampleLease());
  struct Case {
    const char* name;
    Value json;
    DecodingErrorKind kind;
    const char* path;
  };
  // The rows separate four kinds of error. A required key that is gone gives keyNotFound, one set
  // to null valueNotFound, another JSON type typeMismatch, and the right type with an unusable
  // value dataCorrupted. For example, pid 2147483648 is a number but one past the 32-bit maximum,
  // and the lease UUID has eleven digits in its last group instead of twelve. Paths into nested
  // objects are joined with dots.
  const std::vector<Case> cases = {
      {"no cleanup", without(full, {"cleanup"}), DecodingErrorKind::keyNotFound, "cleanup"},
      {"no cancellation", without(full, {"cancellation"}), DecodingErrorKind::keyNotFound, "cancellation"},
      {"no effect", without(full, {"effect"}), DecodingErrorKind::keyNotFound, "effect"},
      {"no lastEventSequence", without(full, {"lastEventSequence"}), DecodingErrorKind::keyNotFound,
       "lastEventSequence"},
      {"no retentionClass", without(full, {"retentionClass"}), DecodingErrorKind::keyNotFound, "retentionClass"},
      {"null planID", replacing(full, {"planID"}, Value()), DecodingErrorKind::valueNotFound, "planID"},
      {"snake-case state", replacing(full, {"state"}, Value("cancel_requested")), DecodingErrorKind::dataCorrupted,
       "state"},
      {"capitalised state", replacing(full, {"state"}, Value("CancelRequested")), DecodingErrorKind::dataCorrupted,
       "state"},
      {"generation -1", replacing(full, {"generation"}, Value(-1)), DecodingErrorKind::dataCorrupted, "generation"},
      {"pid 2^31", replacing(full, {"helper", "pid"}, Value(std::int64_t{2'147'483'648})),
       DecodingErrorKind::dataCorrupted, "helper.pid"},
      {"helper without directChild", without(full, {"helper", "directChild"}), DecodingErrorKind::keyNotFound,
       "helper.directChild"},
      {"capitalised requester", replacing(full, {"cancellation", "requestedBy"}, Value("KivoHub")),
       DecodingErrorKind::dataCorrupted, "cancellation.requestedBy"},
      {"ISO-8601 date", replacing(full, {"startedAt"}, Value("2025-01-01T00:00:00Z")), DecodingErrorKind::typeMismatch,
       "startedAt"},
      {"lower-level date", replacing(full, {"cleanup", "deadline"}, Value(true)), DecodingErrorKind::typeMismatch,
       "cleanup.deadline"},
      {"bad lease UUID", replacing(full, {"leaseID"}, Value("55555555-6666-4777-8888-99999999999")),
       DecodingErrorKind::dataCorrupted, "leaseID"},
  };
  for (const Case& c : cases) EXPECT_TRUE(failsToDecode<RunnerLeaseRecord>(c.json, c.kind, c.path)) << c.name;

  // 2^64 written as a floating-point number: a number, but not one that fits.
  std::string text = support::json::encode(sampleLease());
  // Relies on the encoder writing no space after the colon and on the sample's generation being 3.
  // If the text were not found, find would give npos and replace would throw std::out_of_range, so
  // the test could not pass by accident.
  const std::string generation = "\"generation\":3";
  text.replace(text.find(generation), generation.size(), "\"generation\":1.8446744073709552e19");
  EXPECT_TRUE(failsToDecode<RunnerLeaseRecord>(text, DecodingErrorKind::dataCorrupted, "generation"));

  const Value receipt = toValue(sampleReceipt());
  EXPECT_TRUE(failsToDecode<RunnerCancellationReceipt>(without(receipt, {"nextAction"}), DecodingErrorKind::keyNotFound,
                                                       "nextAction"));
  EXPECT_TRUE(failsToDecode<RunnerCancellationReceipt>(replacing(receipt, {"accepted"}, Value("not_found")),
                                                       DecodingErrorKind::dataCorrupted, "accepted"));
  EXPECT_EQ(fromValue<RunnerCancellationReceipt>(replacing(receipt, {"extra"}, Value(1))), sampleReceipt());
}

// Changes one plain member and one optional member, each on a fresh copy of the sample, and
// expects inequality both times.
TEST(RunnerLeaseEquality, EveryFieldCounts) {
  RunnerLeaseRecord later = sampleLease();
  later.updatedAt = later.updatedAt.addingTimeInterval(1e-3);
  EXPECT_NE(later, sampleLease());
  RunnerLeaseRecord noHelper = sampleLease();
  noHelper.helper.reset();
  EXPECT_NE(noHelper, sampleLease());
  EXPECT_EQ(toValue(noHelper).find("helper"), nullptr);
}

}  // namespace
}  // namespace kivo::runner
