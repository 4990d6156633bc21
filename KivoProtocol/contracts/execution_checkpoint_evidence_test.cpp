/*
 * Exercises each evidence record twice, first by validating values built in code and then by
 * decoding JSON. Most rules are run from tables that pair an input with the expected outcome,
 * where an empty outcome means that validation did not throw. The tests start from valid fixtures
 * or mend one field at a time, so that the field under test is the one reported. Decoding tests
 * look at the defaults for missing keys and at how a validation error is wrapped.
 */
#include "KivoProtocol/contracts/execution_checkpoint_evidence.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "KivoProtocol/contracts/testing/execution_checkpoint_test_fixtures.h"

namespace kivo {
namespace {

using Error = KivoExecutionCheckpointValidationError;
using testing::validationError;
using Outcome = std::optional<Error>;

TEST(ExecutionReference, UriNeedsTheKorvaneSchemeAndAnIdentifier) {
  // The scheme's ten characters and 4087 letters make 4097. The length check and the identifier
  // check both report "uri", so the expected error is the same whichever of them refuses it.
  const std::string longUri = "korvane://" + std::string(4087, 'a');
  ASSERT_EQ(longUri.size(), 4097u);
  // The short failures are near misses: nothing after the scheme, another scheme, a capital letter
  // in the scheme, a space, a leading hyphen and an empty text.
  const std::pair<std::string, Outcome> cases[] = {
      {"korvane://receipt/42", std::nullopt},
      {"korvane://a", std::nullopt},
      {"korvane://", Error::invalidField("uri")},
      {"https://receipt/42", Error::invalidField("uri")},
      {"Korvane://receipt", Error::invalidField("uri")},
      {"korvane://a b", Error::invalidField("uri")},
      {"korvane://-a", Error::invalidField("uri")},
      {"", Error::invalidField("uri")},
      {longUri, Error::invalidField("uri")},
  };
  for (const auto& [uri, expected] : cases) {
    // A fresh fixture for each case leaves uri as the only field that can fail.
    KivoExecutionReference reference = testing::evidenceReference();
    reference.uri = uri;
    EXPECT_EQ(validationError(reference), expected) << uri;
  }
}

TEST(ExecutionReference, ChecksFieldsInOrder) {
  // All four checked fields start out bad. Each is mended in turn and the error moves on to the
  // next, which fixes the order id, contentHash, uri, capturedAt.
  KivoExecutionReference reference{"", KivoExecutionReferenceKind::log, "nothex", "bad", "bad"};
  EXPECT_EQ(validationError(reference), Error::invalidField("id"));
  reference.id = "r";
  EXPECT_EQ(validationError(reference), Error::invalidField("contentHash"));
  // Removing an optional value mends it as well as a valid one would, since absent fields are
  // skipped.
  reference.contentHash.reset();
  EXPECT_EQ(validationError(reference), Error::invalidField("uri"));
  reference.uri.reset();
  EXPECT_EQ(validationError(reference), Error::invalidField("capturedAt"));
  reference.capturedAt = "2025-01-31T12:00:00Z";
  EXPECT_EQ(validationError(reference), std::nullopt);
}

TEST(ExecutionRetryPolicy, MaxAttemptsBounds) {
  // Takes the last valid and the first invalid value at each end of the range.
  const std::pair<std::int64_t, bool> cases[] = {{-1, false}, {0, true}, {1'000'000, true}, {1'000'001, false}};
  for (const auto& [attempts, passes] : cases) {
    const KivoExecutionRetryPolicy policy{attempts, false, true};
    EXPECT_EQ(validationError(policy), passes ? Outcome() : Outcome(Error::invalidField("maxAttempts"))) << attempts;
  }
}

TEST(ExecutionApproval, StateIsNotTiedToTheOtherFields) {
  KivoExecutionApproval approval;
  approval.state = KivoExecutionApprovalState::approved;
  // An approved state with no id, hash or expiry is valid.
  EXPECT_EQ(validationError(approval), std::nullopt);
  approval.approvalID = "bad id";
  EXPECT_EQ(validationError(approval), Error::invalidField("approvalID"));
  approval.approvalID = "approval-1";
  // The id is mended before the next field is broken, because the earlier field would otherwise be
  // the one reported. The same pattern goes on to expiresAt.
  approval.scopeHash = "short";
  EXPECT_EQ(validationError(approval), Error::invalidField("scopeHash"));
  approval.scopeHash = testing::hexDigest('a');
  approval.actionRevisionHash = "short";
  EXPECT_EQ(validationError(approval), Error::invalidField("actionRevisionHash"));
  approval.actionRevisionHash = testing::hexDigest('b');
  approval.expiresAt = "tomorrow";
  EXPECT_EQ(validationError(approval), Error::invalidField("expiresAt"));
}

TEST(ExecutionVerificationProof, VerifierVersionIsBoundedText) {
  // Covers both ends of the length range, 1 and 256 characters, and the lengths 0 and 257 just
  // outside it. The space shows that the text need not be an identifier.
  const std::pair<std::string, Outcome> cases[] = {
      {" ", std::nullopt},
      {std::string(256, 'v'), std::nullopt},
      {"", Error::invalidField("verifierVersion")},
      {std::string(257, 'v'), Error::invalidField("verifierVersion")},
  };
  for (const auto& [version, expected] : cases) {
    KivoExecutionVerificationProof proof = testing::boundProof();
    proof.verifierVersion = version;
    // Prints the size, which tells the cases apart without writing out hundreds of letters.
    EXPECT_EQ(validationError(proof), expected) << version.size();
  }
  KivoExecutionVerificationProof proof = testing::boundProof();
  proof.reconciliationID = "not an id";
  EXPECT_EQ(validationError(proof), Error::invalidField("reconciliationID"));
  // The proof is built anew because reconciliationID is checked before verifiedAt; left bad, it
  // would hide the timestamp error.
  proof = testing::boundProof();
  // A date without a time of day is not accepted as a timestamp.
  proof.verifiedAt = "2025-01-31";
  EXPECT_EQ(validationError(proof), Error::invalidField("verifiedAt"));
}

TEST(ExecutionCancellation, UnresolvedMustMatchCleanup) {
  using C = KivoExecutionCleanupState;
  const Error mismatch = Error::invalidCombination("unresolved must match the cleanup state");
  // Takes the states from the enum itself and tries each with both flag values, so the table of
  // states is not repeated here.
  for (const C cleanup : support::json::allCases<C>()) {
    for (const bool unresolved : {false, true}) {
      KivoExecutionCancellation cancellation;
      cancellation.cleanup = cleanup;
      cancellation.unresolved = unresolved;
      // For the unresolved state only true is consistent; for every other state only false is.
      const bool consistent = unresolved == (cleanup == C::unresolved);
      EXPECT_EQ(validationError(cancellation), consistent ? Outcome() : Outcome(mismatch))
          << support::json::rawValue(cleanup) << " unresolved=" << unresolved;
    }
  }
  // Cleanup is completed while requested and observed are still false, which shows that those
  // flags are not part of the rule.
  KivoExecutionCancellation completedWithoutRequest;
  completedWithoutRequest.cleanup = C::completed;
  EXPECT_EQ(validationError(completedWithoutRequest), std::nullopt);
}

// The roots are written by position in the cases below: task, workspace, staging, scratch, then
// the read-only list. An empty pair of braces leaves a root absent.
struct RootsCase {
  const char* name;
  KivoExecutionEnvironmentRoots roots;
  Outcome expected;
};

TEST(ExecutionEnvironmentRoots, ContainmentAndDisjointness) {
  const Error underWorkspace = Error::invalidCombination("task root must be contained by workspace root");
  const Error stagingInTask = Error::invalidCombination("staging root must be contained by task root");
  const Error scratchInTask = Error::invalidCombination("scratch root must be contained by task root");
  const Error lanes = Error::invalidCombination("staging and scratch roots must be disjoint writable lanes");
  const Error readOnly = Error::invalidCombination("read-only roots must be disjoint from writable roots");
  // "/wx/t" starts with the characters "/w" but is not below it, so containment goes by whole path
  // components. Where staging and scratch are both the task root, each passes its own containment
  // check and only the rule on separate lanes refuses them. The last cases hold one malformed path
  // each and expect the name of that field.
  const std::vector<RootsCase> cases = {
      {"task under workspace", {"/w/t", "/w", {}, {}, {}}, std::nullopt},
      {"task equal to workspace", {"/w", "/w", {}, {}, {}}, std::nullopt},
      {"sibling prefix is not containment", {"/wx/t", "/w", {}, {}, {}}, underWorkspace},
      {"staging equal to task", {"/w/t", {}, "/w/t", {}, {}}, std::nullopt},
      {"staging outside task", {"/w/t", {}, "/w/s", {}, {}}, stagingInTask},
      {"scratch outside task", {"/w/t", {}, {}, "/w/tx", {}}, scratchInTask},
      {"staging and scratch both the task", {"/w/t", {}, "/w/t", "/w/t", {}}, lanes},
      {"scratch inside staging", {"/w/t", {}, "/w/t/a", "/w/t/a/b", {}}, lanes},
      {"separate lanes", {"/w/t", {}, "/w/t/a", "/w/t/b", {}}, std::nullopt},
      {"read-only equal to workspace", {"/w/t", "/w", {}, {}, {"/w"}}, readOnly},
      {"read-only inside task", {"/w/t", "/w", {}, {}, {"/w/t/docs"}}, readOnly},
      {"read-only containing task", {"/w/t", {}, {}, {}, {"/w"}}, readOnly},
      {"read-only inside scratch", {"/w/t", {}, {}, "/w/t/s", {"/w/t/s/x"}}, readOnly},
      {"read-only elsewhere", {"/w/t", "/w", {}, {}, {"/etc", "/etc", "/etc/ssl"}}, std::nullopt},
      {"relative task root", {"w/t", {}, {}, {}, {}}, Error::invalidField("taskRoot")},
      {"bad workspace root", {"/w/t", "/w/", {}, {}, {}}, Error::invalidField("workspaceRoot")},
      {"bad staging root", {"/w/t", {}, "/w/t/../x", {}, {}}, Error::invalidField("stagingRoot")},
      {"bad scratch root", {"/w/t", {}, {}, "/", {}}, Error::invalidField("scratchRoot")},
      {"bad read-only root", {"/w/t", {}, {}, {}, {"/etc", "etc"}}, Error::invalidField("readOnlyRoots")},
  };
  for (const RootsCase& c : cases) EXPECT_EQ(validationError(c.roots), c.expected) << c.name;
}

TEST(ExecutionEnvironmentRoots, CountIsCheckedBeforeAnyEntry) {
  KivoExecutionEnvironmentRoots roots{"/w/t", {}, {}, {}, {}};
  // Fills the list to exactly 128 entries, "/r0" to "/r127", the largest count that passes.
  for (int i = 0; i < 128; ++i) roots.readOnlyRoots.push_back("/r" + std::to_string(i));
  EXPECT_EQ(validationError(roots), std::nullopt);
  // The count is still within the limit, so this failure comes from the entry itself.
  roots.readOnlyRoots.front() = "not absolute";
  EXPECT_EQ(validationError(roots), Error::invalidField("readOnlyRoots"));
  // Restored first, so that all 129 paths are well formed and the count alone is to blame. Both
  // failures report the same field.
  roots.readOnlyRoots.front() = "/r0";
  roots.readOnlyRoots.push_back("/r128");
  EXPECT_EQ(validationError(roots), Error::invalidField("readOnlyRoots"));
}

TEST(EvidenceReferenceBinding, OnlyTheFirstMatchingReferenceIsJudged) {
  using K = KivoExecutionReferenceKind;
  const std::string hash = testing::kEvidenceHash;
  EXPECT_TRUE(bindsEvidenceReference({testing::evidenceReference("e", K::evidence)}, "e", hash));
  EXPECT_TRUE(bindsEvidenceReference({testing::evidenceReference("e", K::receipt)}, "e", hash));
  EXPECT_FALSE(bindsEvidenceReference({testing::evidenceReference("e", K::log)}, "e", hash));
  // The log entry comes first under the same id, so the evidence entry behind it, which would bind
  // alone, does not help.
  EXPECT_FALSE(bindsEvidenceReference(
      {testing::evidenceReference("e", K::log), testing::evidenceReference("e", K::evidence)}, "e", hash));
  EXPECT_FALSE(bindsEvidenceReference({testing::evidenceReference("e", K::evidence)}, "other", hash));
  // The same digest in the other case is refused: hashes are compared as text, not by value.
  EXPECT_FALSE(bindsEvidenceReference({testing::evidenceReference("e", K::evidence, std::string(64, 'a'))}, "e",
                                      std::string(64, 'A')));
  KivoExecutionReference withoutHash = testing::evidenceReference("e");
  // The id and kind still match, so only the absent hash can make the lookup fail.
  withoutHash.contentHash.reset();
  EXPECT_FALSE(bindsEvidenceReference({withoutHash}, "e", hash));
}

TEST(ExecutionEvidenceDecoding, DefaultsAndWrappedFailures) {
  using testing::decodeAs;
  using testing::wrapped;

  // contentHash and capturedAt are left out to show that optional fields need no key.
  const auto reference =
      decodeAs<KivoExecutionReference>(R"({"id":"r","kind":"receipt","uri":"korvane://receipt/42"})");
  ASSERT_TRUE(reference.value);
  EXPECT_EQ(reference.value->uri, "korvane://receipt/42");

  const auto retry = decodeAs<KivoExecutionRetryPolicy>("{}");
  ASSERT_TRUE(retry.value);
  EXPECT_EQ(*retry.value, (KivoExecutionRetryPolicy{0, false, true}));
  EXPECT_TRUE(decodeAs<KivoExecutionRetryPolicy>(R"({"maxAttempts":1000000})").value);
  // Both numbers decode as integers and fail only in validation, so the message carries the
  // record's label in front of the field error.
  for (const char* json : {R"({"maxAttempts":1000001})", R"({"maxAttempts":-1})"}) {
    EXPECT_EQ(decodeAs<KivoExecutionRetryPolicy>(json).decodingText(),
              "dataCorrupted: Invalid execution contract field retryPolicy: invalid execution checkpoint "
              "field maxAttempts");
  }

  const auto approval = decodeAs<KivoExecutionApproval>("{}");
  ASSERT_TRUE(approval.value);
  EXPECT_EQ(approval.value->state, KivoExecutionApprovalState::unknown);
  // The text is not a value of the enum, so decoding fails at the key itself, before validation.
  // The error therefore has the path "state".
  const auto badState = decodeAs<KivoExecutionApproval>(R"({"state":"notRequired"})");
  ASSERT_TRUE(badState.decodingError);
  EXPECT_EQ(badState.decodingError->kind(), support::json::DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(badState.decodingError->codingPath(), "state");

  const auto cancellation = decodeAs<KivoExecutionCancellation>("{}");
  ASSERT_TRUE(cancellation.value);
  EXPECT_EQ(*cancellation.value, KivoExecutionCancellation{});
  // Only one of the two tied keys is given; cleanup stays at its default and the pair does not
  // match. Giving both, as below, passes.
  EXPECT_EQ(decodeAs<KivoExecutionCancellation>(R"({"unresolved":true})").decodingText(),
            wrapped("cancellation", "unresolved must match the cleanup state"));
  EXPECT_TRUE(decodeAs<KivoExecutionCancellation>(R"({"cleanup":"unresolved","unresolved":true})").value);

  EXPECT_EQ(decodeAs<KivoExecutionEnvironmentRoots>(R"({"taskRoot":"/wx/t","workspaceRoot":"/w"})").decodingText(),
            wrapped("roots", "task root must be contained by workspace root"));
  const auto roots = decodeAs<KivoExecutionEnvironmentRoots>(R"({"taskRoot":"/w/t"})");
  ASSERT_TRUE(roots.value);
  EXPECT_TRUE(roots.value->readOnlyRoots.empty());
  // An empty read-only list does not make up for the missing taskRoot. The absent key is reported
  // as such, not as an invalid path.
  EXPECT_EQ(decodeAs<KivoExecutionEnvironmentRoots>(R"({"readOnlyRoots":[]})").decodingError->kind(),
            support::json::DecodingErrorKind::keyNotFound);

  const auto proof = testing::boundProof();
  std::string json = support::json::encode(proof);
  EXPECT_EQ(decodeAs<KivoExecutionVerificationProof>(json).value, proof);
  // Index 1 is just after the opening brace, and the inserted text brings its own comma, so the
  // object stays well formed. A present empty version fails where an absent one would pass.
  json.insert(1, R"("verifierVersion":"",)");
  EXPECT_EQ(decodeAs<KivoExecutionVerificationProof>(json).decodingText(),
            wrapped("verificationProof", "invalid execution checkpoint field verifierVersion"));
}

TEST(ExecutionReference, HashFollowsEquality) {
  const KivoExecutionReference a = testing::evidenceReference();
  KivoExecutionReference b = a;
  EXPECT_EQ(std::hash<KivoExecutionReference>{}(a), std::hash<KivoExecutionReference>{}(b));
  // One changed field is enough to make the references unequal. Their hashes are not compared,
  // since unequal values may share a hash.
  b.uri = "korvane://x";
  EXPECT_NE(a, b);
  // The second copy of a is dropped as a duplicate, which needs hash and equality to agree.
  const std::unordered_set<KivoExecutionReference> set = {a, b, a};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace kivo
