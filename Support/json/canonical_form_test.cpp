// The strictest writer contract: the canonical digest form (snake_case keys sorted at every
// level, "/" bare, whole-second ISO dates, base64 data, upper-case UUIDs, absent optionals left
// out) must come out byte for byte the same for the same value.
#include <gtest/gtest.h>

#include <boost/describe/class.hpp>
#include <unordered_set>

#include "Support/json/codec.h"
#include "Support/json/record_hash.h"

namespace canonical_test {

using support::Bytes;
using support::Date;
using support::Uuid;

// The quoted text is what the JSON carries: createFile appears as "create_file" in the expected
// output below.
SUPPORT_JSON_STRING_ENUM(Operation, (createFile, "create_file"), (mkdir, "mkdir"));

// Nested value used for the root, the parents, the target and the source. Its four optionals are
// left out of the JSON when unset, so two identities can yield objects with different sets of
// keys.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string fileType;
  std::optional<std::uint32_t> mode;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modificationNanoseconds;
  std::optional<std::int64_t> changeNanoseconds;
  friend bool operator==(const Identity&, const Identity&) = default;
};
// Boost.Describe reports just the members named here, so a new field must be added to this list as
// well as to the struct before code that works from the description can see it.
BOOST_DESCRIBE_STRUCT(Identity, (), (device, inode, fileType, mode, size, modificationNanoseconds, changeNanoseconds))

struct Provenance {
  std::string surface;
  std::string authority;
  std::optional<std::string> helperID;
  std::optional<std::string> helperVersion;
  std::optional<std::string> callerBundleID;
  std::optional<std::string> callerTeamID;
  friend bool operator==(const Provenance&, const Provenance&) = default;
};
BOOST_DESCRIBE_STRUCT(Provenance, (), (surface, authority, helperID, helperVersion, callerBundleID, callerTeamID))

struct SigningPayload {
  // fullPayload leaves this default alone, so the expected "schema_version":1 comes from here;
  // `operation` below is likewise left at createFile.
  std::int64_t schemaVersion = 1;
  Uuid requestID;
  Uuid planID;
  std::string stableStepID;
  Operation operation = Operation::createFile;
  std::string canonicalRoot;
  Identity rootIdentity;
  Uuid scopeGrantID;
  // A plain vector, not an optional: when empty it is still written, as [], where an unset
  // optional loses its key.
  std::vector<Identity> expectedParentIdentities;
  std::vector<Identity> expectedSourceParentIdentities;
  std::string relativeTarget;
  std::optional<std::string> relativeSource;
  std::optional<Identity> expectedTargetIdentity;
  std::optional<Identity> expectedSourceIdentity;
  std::optional<std::string> expectedTargetHash;
  std::optional<std::string> expectedSourceHash;
  std::optional<std::string> expectedTargetSnapshotID;
  std::optional<std::string> expectedSourceSnapshotID;
  std::string destinationPolicy;
  std::optional<std::string> contentHash;
  std::optional<Bytes> contentData;
  std::optional<std::uint32_t> mode;
  std::int64_t maxBytes = 0;
  Uuid cancellationID;
  Date deadline;
  Provenance provenance;
  // Compares member by member; the unordered_set in the last test relies on it to tell a duplicate
  // from a new value.
  friend bool operator==(const SigningPayload&, const SigningPayload&) = default;
};
// The order in this list does not show in the digest form, where the keys are sorted:
// schemaVersion is first here and third from last there.
BOOST_DESCRIBE_STRUCT(SigningPayload, (),
                      (schemaVersion, requestID, planID, stableStepID, operation, canonicalRoot, rootIdentity,
                       scopeGrantID, expectedParentIdentities, expectedSourceParentIdentities, relativeTarget,
                       relativeSource, expectedTargetIdentity, expectedSourceIdentity, expectedTargetHash,
                       expectedSourceHash, expectedTargetSnapshotID, expectedSourceSnapshotID, destinationPolicy,
                       contentHash, contentData, mode, maxBytes, cancellationID, deadline, provenance))

constexpr support::json::EncoderSettings kDigestForm{support::json::KeyForm::snakeCase,
                                                     support::json::DateForm::iso8601, true, false};

// Builds the same fixed value on each call, so tests can compare separate calls or change one
// field and see the effect. Both parent lists stay empty.
SigningPayload fullPayload() {
  SigningPayload p;
  p.requestID = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  p.planID = *Uuid::parse("00000000-0000-4000-8000-000000000002");
  p.stableStepID = "step-1";
  p.canonicalRoot = "/Users/me/work";
  // Octal 0755 is 7*64 + 5*8 + 5 = 493, the "mode" expected for the root. The three nullopt values
  // drop the size and both times from its object.
  p.rootIdentity = {1, 2, "directory", 0755, std::nullopt, std::nullopt, std::nullopt};
  p.scopeGrantID = *Uuid::parse("00000000-0000-4000-8000-000000000003");
  p.relativeTarget = "src/a.txt";
  p.relativeSource = "src/b.txt";
  // Values follow the declaration order: mode 0644 (6*64 + 4*8 + 4 = 420), size 5, modification
  // 10, change 11. Sorting then puts change_nanoseconds first in the object.
  p.expectedTargetIdentity = Identity{1, 9, "regular", 0644, 5, 10, 11};
  p.expectedSourceIdentity = Identity{1, 8, "regular", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  p.expectedTargetHash = "ab";
  p.expectedSourceHash = "cd";
  p.expectedTargetSnapshotID = "t1";
  p.expectedSourceSnapshotID = "s1";
  p.destinationPolicy = "replace_existing";
  p.contentHash = "ef";
  // Five bytes become eight base64 characters, the last one padding: "aGVsbG8=".
  p.contentData = Bytes::fromString("hello");
  p.mode = 0644;
  p.maxBytes = 1024;
  p.cancellationID = *Uuid::parse("00000000-0000-4000-8000-000000000004");
  // The fraction is cut, not rounded: the expected text ends in 07:08:09Z, where rounding .75
  // would give 07:08:10Z.
  p.deadline = Date::fromTimeIntervalSince1970(1714979289.75);  // 2024-05-06T07:08:09.75Z
  p.provenance = {"host", "Korvane", "h", "1.0", "com.velmora.korvane", "TEAM"};
  return p;
}

TEST(JsonCanonicalForm, SortsSnakeCaseKeysAtEveryLevel) {
  const std::string json = support::json::encode(fullPayload(), kDigestForm);
  // A closing run of capitals counts as one word in the key, so helperID becomes helper_id. Any
  // change in key form, order, slash escaping or number format shows up here as a different
  // string.
  EXPECT_EQ(json,
            R"({"cancellation_id":"00000000-0000-4000-8000-000000000004","canonical_root":"/Users/me/work",)"
            R"("content_data":"aGVsbG8=","content_hash":"ef","deadline":"2024-05-06T07:08:09Z",)"
            R"("destination_policy":"replace_existing","expected_parent_identities":[],"expected_source_hash":"cd",)"
            R"("expected_source_identity":{"device":1,"file_type":"regular","inode":8},)"
            R"("expected_source_parent_identities":[],"expected_source_snapshot_id":"s1","expected_target_hash":"ab",)"
            R"("expected_target_identity":{"change_nanoseconds":11,"device":1,"file_type":"regular","inode":9,)"
            R"("mode":420,"modification_nanoseconds":10,"size":5},"expected_target_snapshot_id":"t1",)"
            R"("max_bytes":1024,"mode":420,"operation":"create_file","plan_id":"00000000-0000-4000-8000-000000000002",)"
            R"("provenance":{"authority":"Korvane","caller_bundle_id":"com.velmora.korvane","caller_team_id":"TEAM",)"
            R"("helper_id":"h","helper_version":"1.0","surface":"host"},"relative_source":"src/b.txt",)"
            R"("relative_target":"src/a.txt","request_id":"00000000-0000-4000-8000-000000000001",)"
            R"("root_identity":{"device":1,"file_type":"directory","inode":2,"mode":493},"schema_version":1,)"
            R"("scope_grant_id":"00000000-0000-4000-8000-000000000003","stable_step_id":"step-1"})");
}

TEST(JsonCanonicalForm, AbsentOptionalsAndSubSecondTimesDoNotChangeOtherBytes) {
  SigningPayload a = fullPayload();
  SigningPayload b = a;
  // Moves the fraction from .75 to .95, still within the same second, so the whole-second text
  // must not change. A step of 0.25 would reach the next second.
  b.deadline = b.deadline.addingTimeInterval(0.2);
  EXPECT_EQ(support::json::encode(a, kDigestForm), support::json::encode(b, kDigestForm));
  b.relativeSource.reset();
  // The changed deadline stays in `b`, but the check above showed it adds no difference, so the
  // missing source alone accounts for the new text.
  const std::string withoutSource = support::json::encode(b, kDigestForm);
  EXPECT_NE(support::json::encode(a, kDigestForm), withoutSource);
  EXPECT_EQ(withoutSource.find("relative_source"), std::string::npos);
  // An unset optional must lose its key entirely rather than appear with a null value.
  EXPECT_EQ(withoutSource.find("null"), std::string::npos);
}

TEST(JsonCanonicalForm, WireFormKeepsDeclaredKeysAndEscapesSlash) {
  // Differs from kDigestForm in two settings: keys stay as declared instead of snake_case, and the
  // last flag is true, with "/" written as "\/".
  constexpr support::json::EncoderSettings wire{support::json::KeyForm::asDeclared, support::json::DateForm::iso8601,
                                                true, true};
  const std::string json = support::json::encode(fullPayload().provenance, wire);
  EXPECT_EQ(json, R"({"authority":"Korvane","callerBundleID":"com.velmora.korvane","callerTeamID":"TEAM",)"
                  R"("helperID":"h","helperVersion":"1.0","surface":"host"})");
  // A bare string encodes as a quoted JSON text. The raw literal keeps each backslash, so the
  // expected output really contains "\/".
  EXPECT_EQ(support::json::encode(fullPayload().canonicalRoot, wire), R"("\/Users\/me\/work")");
}

TEST(JsonCanonicalForm, RecordHashFollowsEquality) {
  std::unordered_set<SigningPayload, support::json::RecordHash> set;
  set.insert(fullPayload());
  // Equal to the first value, so the set must not grow; that needs RecordHash to give both the
  // same hash.
  set.insert(fullPayload());
  SigningPayload other = fullPayload();
  // One unset optional is enough to make the value unequal, so it becomes the second element.
  other.mode.reset();
  set.insert(other);
  EXPECT_EQ(set.size(), 2u);
  // Hashes two separately built values. Different hashes for unequal values are not asserted,
  // because collisions are allowed.
  EXPECT_EQ(support::json::hashValue(fullPayload()), support::json::hashValue(fullPayload()));
}

}  // namespace canonical_test
