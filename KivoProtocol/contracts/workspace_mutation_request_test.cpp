/*
 * Tests how a mutation request is written to JSON, read back, compared and hashed. Most tests turn
 * sampleRequest into a JSON value, change one or two keys and decode the result, so a failure
 * points at the changed key. Accepted and refused inputs sit in two tables whose rows hold a name,
 * a document and the expected outcome. Each test builds its own data, so they can run in any
 * order.
 */
#include "KivoProtocol/contracts/workspace_mutation_request.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using support::json::Value;

// Checks the mapping both ways, enum to text and text to enum, and also the order of the cases. A
// new enum case fails here until the expected list names it.
template <class E>
void expectRawValues(const std::vector<std::string_view>& expected) {
  const auto cases = support::json::allCases<E>();
  // A fatal check, so a length mismatch returns before the loop could index past the end of
  // expected.
  ASSERT_EQ(cases.size(), expected.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(support::json::rawValue(cases[i]), expected[i]);
    EXPECT_EQ(support::json::fromRawValue<E>(expected[i]), cases[i]);
  }
}

TEST(WorkspaceMutationRequestEnums, RawValuesInCaseOrder) {
  expectRawValues<WorkspaceMutationOperation>({"create", "replace", "append", "copy", "mkdir", "move", "remove",
                                               "trash", "quarantine", "recursive_directory", "screenshot", "record"});
  expectRawValues<WorkspaceMutationDestinationPolicy>({"strict_new", "existing_only", "reject_existing"});
  expectRawValues<WorkspaceMutationFileType>({"regular", "directory", "other", "missing"});
  // Matching is exact: neither a capital letter nor the C++ name recursiveDirectory stands in for
  // the raw text "recursive_directory".
  EXPECT_FALSE(support::json::fromRawValue<WorkspaceMutationOperation>("Create"));
  EXPECT_FALSE(support::json::fromRawValue<WorkspaceMutationOperation>("recursiveDirectory"));
}

TEST(WorkspaceMutationRequestCoding, RoundTripsEveryField) {
  const WorkspaceMutationRequest request = sampleRequest();
  // Equality is memberwise and the sample sets every optional field, so a field lost in either
  // direction makes this fail.
  EXPECT_EQ(support::json::decode<WorkspaceMutationRequest>(support::json::encode(request)), request);
  EXPECT_EQ(WorkspaceMutationRequest::currentSchemaVersion, 1);
}

TEST(WorkspaceMutationRequestCoding, WritesTheXPCConventionForms) {
  const Value json = toValue(sampleRequest());
  EXPECT_EQ(*json.find("requestID")->asString(), "11111111-2222-4333-8444-555555555555");
  // Dates are written as plain seconds since the reference date. A whole number of seconds can be
  // read as an integer, while issuedAt on the next line keeps its fraction.
  EXPECT_EQ(*json.find("deadline")->asInt64(), 754'000'120);
  EXPECT_EQ(*json.find("authorizationProof")->find("issuedAt")->asDouble(), 754'000'000.25);
  // The 17 content bytes make five groups of three and a remainder of two, hence 24 base64
  // characters ending in one "=".
  EXPECT_EQ(*json.find("contentData")->asString(), "aGVsbG8sIHdvcmtzcGFjZQo=");
  EXPECT_EQ(*json.find("operation")->asString(), "replace");
  EXPECT_EQ(*json.find("destinationPolicy")->asString(), "existing_only");
  // 0644 is octal, so the JSON number is 420.
  EXPECT_EQ(*json.find("mode")->asInt64(), 0644);
  // One key for each field of the request, with all optionals present. Adding a field changes this
  // count, and the 17 in the test on null optionals too unless the field is optional and set to
  // null there.
  EXPECT_EQ(json.asObject()->size(), 27u);
}

TEST(WorkspaceMutationRequestCoding, ParentListsReadEmptyWhenMissingOrNull) {
  const Value full = toValue(sampleRequest());
  for (std::string_view key : {"expectedParentIdentities", "expectedSourceParentIdentities"}) {
    // Tries each list twice, once with the key removed and once with it set to null. The sample's
    // own lists are not empty, so an empty result can only come from the reading rule.
    for (const Value& json : {without(full, {key}), replacing(full, {key}, Value())}) {
      const auto request = fromValue<WorkspaceMutationRequest>(json);
      const auto& list =
          key == "expectedParentIdentities" ? request.expectedParentIdentities : request.expectedSourceParentIdentities;
      EXPECT_TRUE(list.empty()) << key;
      const Value again = toValue(request);
      // Unlike an absent optional, an empty list is still written, as an empty array. The fatal
      // check keeps the next line from following a null pointer.
      ASSERT_NE(again.find(key), nullptr) << key;
      EXPECT_TRUE(again.find(key)->asArray()->empty()) << key;
    }
  }
}

TEST(WorkspaceMutationRequestCoding, NullOptionalsReadAbsentAndAreLeftOut) {
  const std::vector<std::string_view> optionalKeys = {"relativeSource",
                                                      "expectedTargetIdentity",
                                                      "expectedSourceIdentity",
                                                      "expectedTargetHash",
                                                      "expectedSourceHash",
                                                      "expectedTargetSnapshotID",
                                                      "expectedSourceSnapshotID",
                                                      "contentHash",
                                                      "contentData",
                                                      "mode"};
  Value json = toValue(sampleRequest());
  // Sets all ten to null in one document, so a single decode covers them together.
  for (std::string_view key : optionalKeys) json = replacing(json, {key}, Value());
  const auto request = fromValue<WorkspaceMutationRequest>(json);
  EXPECT_FALSE(request.relativeSource);
  EXPECT_FALSE(request.expectedTargetIdentity);
  EXPECT_FALSE(request.contentData);
  EXPECT_FALSE(request.mode);
  const Value again = toValue(request);
  // An absent optional is left out of the output rather than written as null.
  for (std::string_view key : optionalKeys) EXPECT_EQ(again.find(key), nullptr) << key;
  // 27 keys less the ten optional ones.
  EXPECT_EQ(again.asObject()->size(), 17u);
}

TEST(WorkspaceMutationRequestCoding, AcceptedVariations) {
  const Value full = toValue(sampleRequest());
  // Each row carries its own check, because each looks at a different field of the decoded
  // request.
  struct Case {
    const char* name;
    Value json;
    std::function<void(const WorkspaceMutationRequest&)> check;
  };
  // The numeric rows sit on the upper limits: 4,294,967,295 is 2^32 - 1, the most a 32-bit mode
  // holds, and 18,446,744,073,709,551,615 is 2^64 - 1, the most a 64-bit device holds. Schema
  // version 2, an empty target and a zero byte limit all decode, since decoding checks form and
  // not meaning.
  const std::vector<Case> cases = {
      {"schema version 2 is kept", replacing(full, {"schemaVersion"}, Value(2)),
       [](const auto& r) { EXPECT_EQ(r.schemaVersion, 2); }},
      {"recursive_directory", replacing(full, {"operation"}, Value("recursive_directory")),
       [](const auto& r) { EXPECT_EQ(r.operation, WorkspaceMutationOperation::recursiveDirectory); }},
      {"reject_existing", replacing(full, {"destinationPolicy"}, Value("reject_existing")),
       [](const auto& r) { EXPECT_EQ(r.destinationPolicy, WorkspaceMutationDestinationPolicy::rejectExisting); }},
      {"identity mode 420", replacing(full, {"rootIdentity", "mode"}, Value(420)),
       [](const auto& r) { EXPECT_EQ(r.rootIdentity.mode, 420u); }},
      {"identity without optional fields", without(without(full, {"rootIdentity", "mode"}), {"rootIdentity", "size"}),
       [](const auto& r) { EXPECT_FALSE(r.rootIdentity.mode || r.rootIdentity.size); }},
      {"mode 4294967295", replacing(full, {"mode"}, Value(std::uint64_t{4'294'967'295})),
       [](const auto& r) { EXPECT_EQ(r.mode, 4'294'967'295u); }},
      {"largest device", replacing(full, {"rootIdentity", "device"}, Value(std::uint64_t{18'446'744'073'709'551'615u})),
       [](const auto& r) { EXPECT_EQ(r.rootIdentity.device, 18'446'744'073'709'551'615u); }},
      {"lower-case UUID", replacing(full, {"planID"}, Value("0f3a2b1c-4d5e-4f60-8172-93a4b5c6d7e8")),
       [](const auto& r) {
         // UUIDs are read in either case but written in upper case, so the original spelling is
         // not kept.
         EXPECT_EQ(*toValue(r).find("planID")->asString(), "0F3A2B1C-4D5E-4F60-8172-93A4B5C6D7E8");
       }},
      {"deadline 0 is the reference date", replacing(full, {"deadline"}, Value(0)),
       [](const auto& r) { EXPECT_EQ(r.deadline, support::Date()); }},
      {"unknown keys are ignored and dropped",
       replacing(replacing(full, {"futureField"}, Value(true)), {"provenance", "extra"}, Value("x")),
       [](const auto& r) {
         // The struct has nowhere to hold unknown keys, so they are looked for in the re-encoded
         // JSON, both at the top level and inside provenance.
         const Value again = toValue(r);
         EXPECT_EQ(again.find("futureField"), nullptr);
         EXPECT_EQ(again.find("provenance")->find("extra"), nullptr);
       }},
      {"empty relative target and zero byte limit are not checked here",
       replacing(replacing(full, {"relativeTarget"}, Value("")), {"maxBytes"}, Value(0)),
       [](const auto& r) { EXPECT_EQ(r.maxBytes, 0); }},
  };
  for (const Case& c : cases) {
    // Adds the row's name to failures raised inside the check, which cannot name the row itself.
    SCOPED_TRACE(c.name);
    // A row that fails to decode is recorded as a failure and the remaining rows still run.
    try {
      c.check(fromValue<WorkspaceMutationRequest>(c.json));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(WorkspaceMutationRequestCoding, RefusalsNameTheKindAndPath) {
  const Value full = toValue(sampleRequest());
  struct Case {
    const char* name;
    Value json;
    DecodingErrorKind kind;
    const char* path;
  };
  // A missing key, a null and a value of the wrong JSON type give three different kinds, while a
  // value of the right type that does not fit gives dataCorrupted. So 2^32, one above the accepted
  // maximum, is corrupted data, but 1.5 for an integer is a type mismatch. The first row drops
  // planID and then requestID, and the error names requestID because it comes first in the field
  // table. The bad parent entry follows a valid one, so its path must show index 1.
  const std::vector<Case> cases = {
      {"first missing key in table order", without(without(full, {"planID"}), {"requestID"}),
       DecodingErrorKind::keyNotFound, "requestID"},
      {"null required text", replacing(full, {"stableStepID"}, Value()), DecodingErrorKind::valueNotFound,
       "stableStepID"},
      {"capitalised operation", replacing(full, {"operation"}, Value("Create")), DecodingErrorKind::dataCorrupted,
       "operation"},
      {"operation outside the table", replacing(full, {"operation"}, Value("delete")), DecodingErrorKind::dataCorrupted,
       "operation"},
      {"identity without fileType", without(full, {"rootIdentity", "fileType"}), DecodingErrorKind::keyNotFound,
       "rootIdentity.fileType"},
      {"identity mode 2^32", replacing(full, {"rootIdentity", "mode"}, Value(std::int64_t{4'294'967'296})),
       DecodingErrorKind::dataCorrupted, "rootIdentity.mode"},
      {"request mode 2^32", replacing(full, {"mode"}, Value(std::int64_t{4'294'967'296})),
       DecodingErrorKind::dataCorrupted, "mode"},
      {"negative device", replacing(full, {"rootIdentity", "device"}, Value(-1)), DecodingErrorKind::dataCorrupted,
       "rootIdentity.device"},
      {"bad nonce", replacing(full, {"authorizationProof", "nonce"}, Value("not-a-uuid")),
       DecodingErrorKind::dataCorrupted, "authorizationProof.nonce"},
      {"missing nonce", without(full, {"authorizationProof", "nonce"}), DecodingErrorKind::keyNotFound,
       "authorizationProof.nonce"},
      {"ISO-8601 deadline", replacing(full, {"deadline"}, Value("2025-01-01T00:00:00Z")),
       DecodingErrorKind::typeMismatch, "deadline"},
      {"text byte limit", replacing(full, {"maxBytes"}, Value("1024")), DecodingErrorKind::typeMismatch, "maxBytes"},
      {"fractional byte limit", replacing(full, {"maxBytes"}, Value(1.5)), DecodingErrorKind::typeMismatch, "maxBytes"},
      {"content that is not base64", replacing(full, {"contentData"}, Value("%%%")), DecodingErrorKind::dataCorrupted,
       "contentData"},
      {"bad parent element",
       replacing(full, {"expectedParentIdentities"}, Value(Value::Array{toValue(sampleIdentity(1)), Value("x")})),
       DecodingErrorKind::typeMismatch, "expectedParentIdentities[1]"},
      {"missing provenance authority", without(full, {"provenance", "authority"}), DecodingErrorKind::keyNotFound,
       "provenance.authority"},
      {"not an object", Value(Value::Array{}), DecodingErrorKind::typeMismatch, ""},
  };
  for (const Case& c : cases) {
    // failsToDecode returns an assertion result, so a failing row prints what really happened,
    // followed by its name.
    EXPECT_TRUE(failsToDecode<WorkspaceMutationRequest>(c.json, c.kind, c.path)) << c.name;
  }
}

TEST(WorkspaceMutationRequestEquality, EveryFieldCounts) {
  const WorkspaceMutationRequest base = sampleRequest();
  WorkspaceMutationRequest content = base;
  // Flips the lowest bit of the last byte, turning the newline 0x0A into 0x0B. The length stays
  // the same, so only a comparison of the bytes can notice.
  content.contentData->back() ^= 1;
  WorkspaceMutationRequest parents = base;
  // Changes the second list entry from inode 4 to 5, so a comparison that stopped at the first
  // entry or at the list length would miss it.
  parents.expectedParentIdentities[1].inode += 1;
  WorkspaceMutationRequest absentMode = base;
  // An absent mode has to differ from a present one, even inside a nested struct.
  absentMode.rootIdentity.mode.reset();
  EXPECT_NE(content, base);
  EXPECT_NE(parents, base);
  EXPECT_NE(absentMode, base);
  EXPECT_EQ(sampleRequest(), base);

  const std::hash<WorkspaceMutationRequest> hash;
  // Equal requests must hash equally, or unordered containers could not find them.
  EXPECT_EQ(hash(sampleRequest()), hash(base));
  // Hashing in general allows unequal values to collide, so this holds for this fixed pair only. A
  // change to the hash function could break it by chance.
  EXPECT_NE(hash(content), hash(base));
}

}  // namespace
}  // namespace kivo
