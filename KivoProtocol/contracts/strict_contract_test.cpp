// The strict decoding discipline, exercised through small records of the
// checkpoint family and the placement family.
#include "KivoProtocol/contracts/strict_contract.h"

#include <gtest/gtest.h>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "KivoProtocol/contracts/execution_checkpoint.h"
#include "KivoProtocol/contracts/execution_environment.h"
#include "KivoProtocol/contracts/execution_placement.h"
#include "KivoProtocol/contracts/testing/execution_checkpoint_test_fixtures.h"

namespace kivo {
namespace {

using Error = KivoExecutionCheckpointValidationError;
using support::json::DecodingErrorKind;
using testing::decodeAs;
using testing::wrapped;

TEST(StrictContractDecoding, UnknownKeyIsRefusedUnwrappedEvenWhenFieldsAreValid) {
  // Both fields are valid, so the extra key alone causes the refusal. It arrives as contractError
  // and not as decodingError, because the hook's exception is not wrapped.
  const auto result = decodeAs<KivoExecutionReference>(R"({"id":"r","kind":"log","extra":1})");
  EXPECT_EQ(result.contractError, Error::unknownKey("extra"));
  EXPECT_STREQ(result.contractError->what(), "unknown execution checkpoint key extra");

  // The first unknown key in document order is named, before any field is read.
  const auto first = decodeAs<KivoExecutionReference>(R"({"b":1,"id":"","a":2})");
  // The id is empty and "kind" is missing as well, yet neither fault is reported: the unknown key
  // wins.
  EXPECT_EQ(first.contractError, Error::unknownKey("b"));

  // Keys are compared exactly.
  EXPECT_EQ(decodeAs<KivoExecutionReference>(R"({"ID":"r","kind":"log"})").contractError, Error::unknownKey("ID"));
}

TEST(StrictContractDecoding, ExplicitNullIsRefusedForOptionalAndDefaultedFields) {
  // uri is optional, but that does not make null a way to leave it out.
  const auto optional = decodeAs<KivoExecutionReference>(R"({"id":"r","kind":"log","uri":null})");
  ASSERT_TRUE(optional.decodingError);
  EXPECT_EQ(optional.decodingError->kind(), DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(optional.decodingError->codingPath(), "uri");
  EXPECT_EQ(optional.decodingError->debugDescription(), "explicit null is not accepted; omit the field");

  // Omitting the key is the accepted way to say there is no value.
  const auto absent = decodeAs<KivoExecutionReference>(R"({"id":"r","kind":"log"})");
  ASSERT_TRUE(absent.value);
  EXPECT_FALSE(absent.value->uri.has_value());

  // maxAttempts has a default, but null does not select it; a missing key does.
  const auto defaulted = decodeAs<KivoExecutionRetryPolicy>(R"({"maxAttempts":null})");
  EXPECT_EQ(defaulted.decodingText(), "dataCorrupted at maxAttempts: explicit null is not accepted; omit the field");
}

TEST(StrictContractDecoding, RequiredFieldsUseTheDecodersOwnErrors) {
  // id is neither optional nor defaulted, so null gets the codec's valueNotFound and not the
  // explicit-null message.
  const auto null = decodeAs<KivoExecutionReference>(R"({"id":null,"kind":"log"})");
  ASSERT_TRUE(null.decodingError);
  EXPECT_EQ(null.decodingError->kind(), DecodingErrorKind::valueNotFound);
  EXPECT_EQ(null.decodingError->codingPath(), "id");

  // A missing required key is a different kind of error from a null one, though both paths name
  // the key.
  const auto missing = decodeAs<KivoExecutionReference>(R"({"id":"r"})");
  ASSERT_TRUE(missing.decodingError);
  EXPECT_EQ(missing.decodingError->kind(), DecodingErrorKind::keyNotFound);
  EXPECT_EQ(missing.decodingError->codingPath(), "kind");

  // A number is not converted to text.
  const auto wrongType = decodeAs<KivoExecutionReference>(R"({"id":7,"kind":"log"})");
  ASSERT_TRUE(wrongType.decodingError);
  EXPECT_EQ(wrongType.decodingError->kind(), DecodingErrorKind::typeMismatch);

  // An array in place of the object is a type mismatch of the record itself, not a report of
  // missing keys.
  const auto notObject = decodeAs<KivoExecutionReference>(R"(["id"])");
  ASSERT_TRUE(notObject.decodingError);
  EXPECT_EQ(notObject.decodingError->kind(), DecodingErrorKind::typeMismatch);

  // The value is a string, as expected, but case counts and "Log" names no known kind, so the
  // error is dataCorrupted rather than typeMismatch.
  const auto badCase = decodeAs<KivoExecutionReference>(R"({"id":"r","kind":"Log"})");
  ASSERT_TRUE(badCase.decodingError);
  EXPECT_EQ(badCase.decodingError->kind(), DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(badCase.decodingError->codingPath(), "kind");
}

TEST(StrictContractDecoding, FailedValidationIsWrappedWithTheRecordLabelAndAnEmptyPath) {
  // The id is a string, so reading succeeds and validation then refuses it for its leading hyphen.
  const auto result = decodeAs<KivoExecutionReference>(R"({"id":"-r","kind":"log"})");
  ASSERT_TRUE(result.decodingError);
  EXPECT_EQ(result.decodingError->kind(), DecodingErrorKind::dataCorrupted);
  // Validation looks at the finished record, so the field is named in the text and the path stays
  // empty.
  EXPECT_EQ(result.decodingError->codingPath(), "");
  EXPECT_EQ(result.decodingError->debugDescription(),
            "Invalid execution contract field reference: invalid execution checkpoint field id");
}

TEST(StrictContractDecoding, NestedRecordsDecodeUnderTheirOwnRulesAndLabels) {
  // The base holds the leading fields and ends in a comma; each case appends one more member and
  // the closing brace.
  const std::string base = R"({"runID":"r","taskID":"t","stepID":"s","idempotencyKey":"k",)";
  // Unknown key inside a nested record: refused while that record is read.
  EXPECT_EQ(decodeAs<KivoExecutionCheckpoint>(base + R"("approval":{"state":"pending","x":1}})").contractError,
            Error::unknownKey("x"));
  // Null inside a nested record: the path leads to it.
  EXPECT_EQ(decodeAs<KivoExecutionCheckpoint>(base + R"("approval":{"approvalID":null}})").decodingText(),
            "dataCorrupted at approval.approvalID: explicit null is not accepted; omit the field");
  // Null for a nested defaulted record itself.
  EXPECT_EQ(decodeAs<KivoExecutionCheckpoint>(base + R"("approval":null})").decodingText(),
            "dataCorrupted at approval: explicit null is not accepted; omit the field");
  // A nested validation failure keeps its own label and an empty path.
  const auto nested = decodeAs<KivoExecutionCheckpoint>(base + R"("cancellation":{"unresolved":true}})");
  // An ASSERT, because the next line dereferences the error.
  ASSERT_TRUE(nested.decodingError);
  EXPECT_EQ(nested.decodingError->codingPath(), "");
  // The label is that of the inner record, so the outer checkpoint has not wrapped the error a
  // second time.
  EXPECT_EQ(nested.decodingText(), wrapped("cancellation", "unresolved must match the cleanup state"));
  // List entries decode with their own record's rules and label.
  EXPECT_EQ(decodeAs<KivoExecutionCheckpoint>(
                base + R"("evidenceReferences":[{"id":"a","kind":"log"},{"id":"","kind":"log"}]})")
                .decodingText(),
            wrapped("reference", "invalid execution checkpoint field id"));
  // A null is found while reading, so its path carries the list index. The validation failure
  // above, on the second entry, gives no index.
  EXPECT_EQ(decodeAs<KivoExecutionCheckpoint>(base + R"("evidenceReferences":[{"id":"a","kind":"log","uri":null}]})")
                .decodingText(),
            "dataCorrupted at evidenceReferences[0].uri: explicit null is not accepted; omit the field");
}

TEST(StrictContractDecoding, PlacementFamilyRefusesUnknownKeysAndPassesValidationErrorsOn) {
  EXPECT_EQ(
      decodeAs<KivoExecutionOwner>(R"({"hostID":"h","processInstanceID":"p","generation":1,"x":0})").contractError,
      Error::unknownKey("x"));
  // The negative generation arrives as contractError, without the label and decoding wrapper a
  // checkpoint record would add. The payload "owner" names the record rather than the generation
  // field.
  EXPECT_EQ(decodeAs<KivoExecutionOwner>(R"({"hostID":"h","processInstanceID":"p","generation":-1})").contractError,
            Error::invalidField("owner"));
  // The placement rules set no explicit-null refusal. Every field is required, so the codec's own
  // error appears, with the path to the key.
  const auto null = decodeAs<KivoExecutionOwner>(R"({"hostID":"h","processInstanceID":null,"generation":1})");
  ASSERT_TRUE(null.decodingError);
  EXPECT_EQ(null.decodingError->kind(), DecodingErrorKind::valueNotFound);
  EXPECT_EQ(null.decodingError->codingPath(), "processInstanceID");
}

TEST(StrictContractDecoding, EncodingWritesDefaultsAndLeavesAbsentOptionalsOut) {
  // The three trailing optionals are empty, so the expected text has just two keys.
  KivoExecutionReference reference{"r", KivoExecutionReferenceKind::receipt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(support::json::encode(reference), R"({"id":"r","kind":"receipt"})");
  // A default-constructed policy writes all three fields, so a reader sees the values without
  // having to know the defaults.
  EXPECT_EQ(support::json::encode(KivoExecutionRetryPolicy{}),
            R"({"maxAttempts":0,"allowAutomaticRetry":false,"requiresReconciliation":true})");
  // Encoding does not validate.
  reference.id = "";
  // Decoding refuses an empty id, so this text could not be read back: a caller that needs a
  // readable record must validate before encoding.
  EXPECT_EQ(support::json::encode(reference), R"({"id":"","kind":"receipt"})");
}

// Every defaulted field a record lists names one of its described members, so
// a misspelt name cannot silently turn a defaulted field into a required one.
template <class T>
bool defaultedFieldsAreMembers() {
  // An empty list passes, as there is no name to look up.
  for (const std::string_view name : T::jsonDefaultedFields) {
    bool found = false;
    // Walks the descriptors of the public members, so no T object is made, but T must be described
    // to Boost.Describe. mp_for_each cannot stop early, so the "found ||" keeps an earlier match
    // through the remaining members.
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
        [&](auto member) { found = found || name == member.name; });
    // One unmatched name is enough to fail the record.
    if (!found) return false;
  }
  return true;
}

TEST(StrictContractDecoding, DefaultedFieldListsNameRealMembers) {
  // A record is covered only by having its own line here, so one that gains a defaulted list must
  // be added by hand. Placement records have no place here, since strictPlacementRules takes no
  // defaulted list.
  EXPECT_TRUE(defaultedFieldsAreMembers<KivoExecutionRetryPolicy>());
  EXPECT_TRUE(defaultedFieldsAreMembers<KivoExecutionApproval>());
  EXPECT_TRUE(defaultedFieldsAreMembers<KivoExecutionCancellation>());
  EXPECT_TRUE(defaultedFieldsAreMembers<KivoExecutionEnvironmentRoots>());
  EXPECT_TRUE(defaultedFieldsAreMembers<KivoExecutionNetworkPolicy>());
  EXPECT_TRUE(defaultedFieldsAreMembers<KivoExecutionSecretPolicy>());
  EXPECT_TRUE(defaultedFieldsAreMembers<KivoExecutionEnvironment>());
  EXPECT_TRUE(defaultedFieldsAreMembers<KivoExecutionCheckpoint>());
}

}  // namespace
}  // namespace kivo
