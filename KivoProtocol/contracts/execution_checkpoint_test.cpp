/*
 * Tests checkpoint validation, the derived id, fingerprint comparison, copying, and JSON decoding
 * and encoding. Most tests start from a fixture checkpoint, change one or two fields and compare
 * the result with one expected error, where an empty optional means that the record is valid.
 * Cases with two faults at once pin the order of the checks, since only the first error is
 * returned. The decoding tests then show that the same rules apply to records read from JSON, with
 * the error text wrapped in a checkpoint label.
 */
#include "KivoProtocol/contracts/execution_checkpoint.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/execution_checkpoint_test_fixtures.h"

namespace kivo {
namespace {

using Error = KivoExecutionCheckpointValidationError;
using Outcome = std::optional<Error>;
using S = KivoExecutionCheckpointState;
using V = KivoExecutionVerificationState;
using E = KivoExecutionEffectClass;
using testing::hexDigest;
using testing::validationError;

// Equals 2^53 - 1. The decoding test further down uses the same limit: this number is accepted as
// a sequence and the next one, ending in 992, is refused.
constexpr std::int64_t kMaxSafe = 9'007'199'254'740'991;

// The wording is part of what is tested: the decoding test expects this same sentence behind the
// checkpoint label, so the text has to be changed in both places.
const Error kVerifiedNeeds =
    Error::invalidCombination("verified state requires passed verification, verifiedAt, and bound proof");
const Error kPassedOnly =
    Error::invalidCombination("passed verification is only valid for completed or verified state");
const Error kProofUnbound = Error::invalidCombination(
    "verification proof must bind every checkpoint fingerprint and an evidence/receipt reference hash");
const Error kVerifiedAtMismatch = Error::invalidCombination("verifiedAt must match bound proof");

// Pointers to members let one loop serve three counters. Both ends of the range are valid: attempt
// passes at 0 and 1,000,000 and fails at -1 and 1,000,001.
TEST(ExecutionCheckpoint, CountersAtTheirBounds) {
  struct Case {
    std::int64_t KivoExecutionCheckpoint::*member;
    std::int64_t max;
    const char* name;
  };
  const Case cases[] = {
      {&KivoExecutionCheckpoint::attempt, 1'000'000, "attempt"},
      {&KivoExecutionCheckpoint::sequence, kMaxSafe, "sequence"},
      {&KivoExecutionCheckpoint::generation, kMaxSafe, "generation"},
  };
  for (const Case& c : cases) {
    for (const std::int64_t value : {std::int64_t{0}, c.max, c.max + 1, std::int64_t{-1}}) {
      // A fresh checkpoint for each value keeps an earlier bad counter from being reported in
      // place of the current one.
      KivoExecutionCheckpoint checkpoint = testing::plainCheckpoint();
      // Member access binds tighter than the pointer-to-member operator, so this reads as
      // checkpoint.*(c.member).
      checkpoint.*c.member = value;
      const bool passes = value >= 0 && value <= c.max;
      EXPECT_EQ(validationError(checkpoint), passes ? Outcome() : Outcome(Error::invalidField(c.name)))
          << c.name << "=" << value;
    }
  }
}

// Only the length is restricted: 1 to 256 bytes, with spaces and symbols accepted. A text of 256
// bytes passes, while an empty one and one of 257 bytes fail under the field's own name.
TEST(ExecutionCheckpoint, IdentifyingTextsAreBoundedButFree) {
  struct Case {
    std::string KivoExecutionCheckpoint::*member;
    const char* name;
  };
  const Case cases[] = {{&KivoExecutionCheckpoint::runID, "runID"},
                        {&KivoExecutionCheckpoint::taskID, "taskID"},
                        {&KivoExecutionCheckpoint::stepID, "stepID"},
                        {&KivoExecutionCheckpoint::idempotencyKey, "idempotencyKey"}};
  for (const Case& c : cases) {
    for (const auto& [value, passes] :
         std::initializer_list<std::pair<std::string, bool>>{{"with spaces & symbols!", true},
                                                             {std::string(256, 'x'), true},
                                                             {"", false},
                                                             {std::string(257, 'x'), false}}) {
      KivoExecutionCheckpoint checkpoint = testing::plainCheckpoint();
      checkpoint.*c.member = value;
      EXPECT_EQ(validationError(checkpoint), passes ? Outcome() : Outcome(Error::invalidField(c.name)))
          << c.name << " of " << value.size() << " bytes";
    }
  }
  KivoExecutionCheckpoint checkpoint = testing::plainCheckpoint();
  // Present but empty is an error, whereas leaving checkpointID out is fine, as the minimal object
  // in the decoding test shows.
  checkpoint.checkpointID = "";
  EXPECT_EQ(validationError(checkpoint), Error::invalidField("checkpointID"));
}

TEST(ExecutionCheckpoint, SchemaVersionComesFirst) {
  for (const std::int64_t version : {0, 2}) {
    KivoExecutionCheckpoint checkpoint = testing::plainCheckpoint();
    checkpoint.schemaVersion = version;
    // A second fault placed on purpose: the empty runID would be an error by itself, so getting
    // the version error proves that the version is checked earlier.
    checkpoint.runID = "";
    EXPECT_EQ(validationError(checkpoint), Error::unsupportedSchemaVersion(version));
  }
}

TEST(ExecutionCheckpoint, FingerprintsMayBeUpperCaseButMustBeHex) {
  KivoExecutionCheckpoint checkpoint = testing::plainCheckpoint();
  checkpoint.inputHash = hexDigest('A');
  EXPECT_EQ(validationError(checkpoint), std::nullopt);
  // All six characters are hex digits, so it is the length that fails. Both hashes are bad and
  // contractHash is the one reported, which fixes the order of these two checks.
  checkpoint.contractHash = "c0ffee";
  checkpoint.environmentHash = "c0ffee";
  EXPECT_EQ(validationError(checkpoint), Error::invalidField("contractHash"));
}

// An empty expected means that the checkpoint must validate; name appears in the failure message
// to tell the cases apart.
struct CombinationCase {
  const char* name;
  KivoExecutionCheckpoint checkpoint;
  Outcome expected;
};

std::vector<CombinationCase> combinationCases() {
  std::vector<CombinationCase> cases;
  // Takes the checkpoint by value, so a block can add c, change it further and add it again
  // without touching the stored case. Changes within a block therefore add up.
  const auto add = [&](const char* name, KivoExecutionCheckpoint checkpoint, Outcome expected) {
    cases.push_back({name, std::move(checkpoint), std::move(expected)});
  };
  add("verified with bound proof", testing::provenCheckpoint(S::verified, E::pure), std::nullopt);
  {
    auto c = testing::provenCheckpoint(S::verified, E::pure);
    // One second apart is enough to fail in the verified state. With the same mismatch the
    // completed state passes, so the two times are compared only for verified.
    c.verificationProof->verifiedAt = "2025-01-31T12:00:01Z";
    add("verified, proof time differs", c, kVerifiedAtMismatch);
    c.state = S::completed;
    add("completed, proof time differs", c, std::nullopt);
  }
  {
    auto c = testing::provenCheckpoint(S::verified, E::pure);
    // This block and the next two each remove one of the three things a verified checkpoint needs:
    // verifiedAt, the proof and the passed verification. All three give the same error.
    c.verifiedAt.reset();
    add("verified without verifiedAt", c, kVerifiedNeeds);
  }
  {
    auto c = testing::provenCheckpoint(S::verified, E::pure);
    c.verificationProof.reset();
    add("verified without proof", c, kVerifiedNeeds);
  }
  {
    auto c = testing::provenCheckpoint(S::verified, E::pure);
    c.verificationState = V::pending;
    add("verified without passed", c, kVerifiedNeeds);
  }
  {
    auto c = testing::plainCheckpoint();
    c.state = S::failed;
    // A passed verification clashes with the failed state but suits completed, where no proof is
    // required yet.
    c.verificationState = V::passed;
    add("passed in failed state", c, kPassedOnly);
    c.state = S::completed;
    add("passed in completed state without proof", c, std::nullopt);
  }
  {
    auto c = testing::provenCheckpoint(S::completed, E::pure);
    // The default evidence reference is still in the list, but second. Its presence does not make
    // up for the log entry ahead of it, so the order of the list matters here.
    c.evidenceReferences = {testing::evidenceReference("evidence-1", KivoExecutionReferenceKind::log),
                            testing::evidenceReference()};
    add("proof reference of kind log first", c, kProofUnbound);
  }
  {
    auto c = testing::provenCheckpoint(S::completed, E::pure);
    // Changed to the same value on both sides, so this pair still matches and cannot cause the
    // error. The pair below differs only in A against a, which shows that binding compares text
    // exactly although hex digits of either case are valid.
    c.inputHash = hexDigest('1');
    c.verificationProof->inputHash = hexDigest('1');
    c.actionRevisionHash = std::string(64, 'A');
    c.verificationProof->actionRevisionHash = std::string(64, 'a');
    add("fingerprint letter case differs", c, kProofUnbound);
  }
  {
    auto c = testing::provenCheckpoint(S::completed, E::pure);
    // A completed checkpoint may do without a proof, but one that carries a proof must have every
    // fingerprint to bind it to.
    c.environmentHash.reset();
    add("checkpoint lacks a fingerprint", c, kProofUnbound);
  }
  {
    auto c = testing::provenCheckpoint(S::completed, E::pure);
    // Gives the proof's own field error and not kProofUnbound, so the proof's contents are checked
    // before its link to the checkpoint.
    c.verificationProof->verifierID = "";
    add("proof validated before binding", c, Error::invalidField("verifierID"));
  }
  {
    auto c = testing::plainCheckpoint();
    // The uri has a scheme and nothing after it. The error names uri, the field inside the
    // reference, and not outputReference; the approval and retry policy cases likewise name the
    // inner field.
    c.outputReference = KivoExecutionReference{"out", KivoExecutionReferenceKind::output, {}, "korvane://", {}};
    add("output reference validated", c, Error::invalidField("uri"));
  }
  {
    auto c = testing::plainCheckpoint();
    c.approval.expiresAt = "never";
    add("approval validated", c, Error::invalidField("expiresAt"));
  }
  {
    auto c = testing::plainCheckpoint();
    // Sets the flag alone and leaves the cleanup state as it was, so the two disagree.
    c.cancellation.unresolved = true;
    add("cancellation validated", c, Error::invalidCombination("unresolved must match the cleanup state"));
  }
  {
    auto c = testing::plainCheckpoint();
    // Two faults again: the retry policy error wins over the cancellation error that the block
    // above gets by itself.
    c.retryPolicy.maxAttempts = -1;
    c.cancellation.unresolved = true;
    add("retry policy before cancellation", c, Error::invalidField("maxAttempts"));
  }
  {
    auto c = testing::plainCheckpoint();
    // Here the error names the list itself, not a field of one of its entries.
    c.evidenceReferences.assign(129, testing::evidenceReference());
    add("too many references", c, Error::invalidField("evidenceReferences"));
  }
  {
    auto c = testing::plainCheckpoint();
    c.startedAt = "bad";
    c.updatedAt = "bad";
    add("times in field order", c, Error::invalidField("startedAt"));
    // Removing the first bad time lets the second one surface, and shows that startedAt may be
    // absent.
    c.startedAt.reset();
    add("updatedAt checked", c, Error::invalidField("updatedAt"));
  }
  return cases;
}

TEST(ExecutionCheckpoint, CombinationRules) {
  for (const CombinationCase& c : combinationCases()) {
    EXPECT_EQ(validationError(c.checkpoint), c.expected) << c.name;
  }
}

TEST(ExecutionCheckpoint, IdFallsBackToRunTaskStepAndSequence) {
  // Starts from an empty record and not from a fixture, so checkpointID is unset and the id is
  // joined from the other fields with colons. Once checkpointID has a value, it replaces the
  // joined form entirely.
  KivoExecutionCheckpoint checkpoint;
  checkpoint.runID = "r";
  checkpoint.taskID = "t";
  checkpoint.stepID = "s";
  checkpoint.sequence = 7;
  EXPECT_EQ(checkpoint.id(), "r:t:s:7");
  checkpoint.checkpointID = "cp-1";
  EXPECT_EQ(checkpoint.id(), "cp-1");
}

// One missing hash on either side is enough for false, as is a difference in letter case alone.
// Nothing is normalised before comparing, so callers have to supply hashes in the same case as the
// checkpoint's.
TEST(ExecutionCheckpoint, ExactFingerprintsNeedAllEightPresentAndEqual) {
  const KivoExecutionCheckpoint checkpoint = testing::plainCheckpoint();
  EXPECT_TRUE(checkpoint.hasExactFingerprints(testing::matchingContext()));

  auto context = testing::matchingContext();
  context.environmentHash.reset();
  EXPECT_FALSE(checkpoint.hasExactFingerprints(context));

  KivoExecutionCheckpoint lowerCase = testing::plainCheckpoint();
  lowerCase.contractHash = std::string(64, 'a');
  context = testing::matchingContext();
  context.contractHash = std::string(64, 'A');
  EXPECT_FALSE(lowerCase.hasExactFingerprints(context));

  KivoExecutionCheckpoint missing = testing::plainCheckpoint();
  missing.inputHash.reset();
  EXPECT_FALSE(missing.hasExactFingerprints(testing::matchingContext()));
}

TEST(ExecutionCheckpoint, CopyingReplacesOnlyWhatIsGiven) {
  KivoExecutionCheckpoint original = testing::provenCheckpoint(S::completed, E::pure);
  original.updatedAt = "2025-01-31T12:00:00Z";
  original.outputReference = testing::evidenceReference("out", KivoExecutionReferenceKind::output);

  // Fields not named in the second argument keep the original's values. Comparing whole records
  // catches any other field that changes along with state.
  KivoExecutionCheckpoint moved = KivoExecutionCheckpoint::copying(original, {.state = S::verified});
  KivoExecutionCheckpoint expected = original;
  expected.state = S::verified;
  EXPECT_EQ(moved, expected);

  const auto cleared =
      KivoExecutionCheckpoint::copying(original, {.outputReference = std::optional<KivoExecutionReference>()});
  EXPECT_FALSE(cleared.outputReference.has_value());
  EXPECT_EQ(cleared.verificationProof, original.verificationProof);

  // The proof is handled by the third argument: nullopt removes it, a value sets it, and omitting
  // it keeps the original's.
  const auto withoutProof = KivoExecutionCheckpoint::copying(original, {.generation = 3}, std::nullopt);
  EXPECT_FALSE(withoutProof.verificationProof.has_value());
  EXPECT_EQ(withoutProof.generation, 3);

  const auto withProof = KivoExecutionCheckpoint::copying(testing::plainCheckpoint(), {}, testing::boundProof());
  EXPECT_EQ(withProof.verificationProof, testing::boundProof());
}

TEST(ExecutionCheckpointDecoding, MinimalObjectTakesEveryDefault) {
  using testing::decodeAs;
  // Leaves out everything but four texts, so the result must equal a default-constructed record
  // with those four set. The encoded form writes defaults such as attempt 0 in full but omits
  // unset optionals such as checkpointID and outputReference.
  const std::string minimal = R"({"runID":"r","taskID":"t","stepID":"s","idempotencyKey":"k"})";
  const auto decoded = decodeAs<KivoExecutionCheckpoint>(minimal);
  ASSERT_TRUE(decoded.value);
  KivoExecutionCheckpoint expected;
  expected.runID = "r";
  expected.taskID = "t";
  expected.stepID = "s";
  expected.idempotencyKey = "k";
  EXPECT_EQ(*decoded.value, expected);
  EXPECT_EQ(decoded.value->schemaVersion, 1);
  EXPECT_EQ(support::json::encode(*decoded.value),
            R"({"schemaVersion":1,"runID":"r","taskID":"t","stepID":"s","attempt":0,"sequence":0,"generation":0,)"
            R"("idempotencyKey":"k","state":"started","effectClass":"external_non_idempotent",)"
            R"("verificationState":"unknown","retryPolicy":{"maxAttempts":0,"allowAutomaticRetry":false,)"
            R"("requiresReconciliation":true},"evidenceReferences":[],"approval":{"state":"unknown"},)"
            R"("cancellation":{"requested":false,"observed":false,"cleanup":"not_started","hardStop":false,)"
            R"("unresolved":false}})");
}

TEST(ExecutionCheckpointDecoding, WholeRecordFailuresCarryTheCheckpointLabel) {
  using testing::decodeAs;
  using testing::wrapped;
  // Left without its closing brace so that each case can append its own fields and then close the
  // object.
  const std::string head = R"({"runID":"r","taskID":"t","stepID":"s","idempotencyKey":"k")";
  for (const int version : {0, 2}) {
    EXPECT_EQ(
        decodeAs<KivoExecutionCheckpoint>(head + R"(,"schemaVersion":)" + std::to_string(version) + "}").decodingText(),
        wrapped("checkpoint", "unsupported execution checkpoint schema version " + std::to_string(version)));
  }
  // The states are a valid pair; the record fails because it has neither verifiedAt nor a proof.
  EXPECT_EQ(
      decodeAs<KivoExecutionCheckpoint>(head + R"(,"state":"verified","verificationState":"passed"})").decodingText(),
      wrapped("checkpoint", "verified state requires passed verification, verifiedAt, and bound proof"));
  EXPECT_EQ(decodeAs<KivoExecutionCheckpoint>(head + R"(,"sequence":9007199254740992})").decodingText(),
            wrapped("checkpoint", "invalid execution checkpoint field sequence"));
  EXPECT_TRUE(decodeAs<KivoExecutionCheckpoint>(head + R"(,"sequence":9007199254740991})").value);
  // Uses the enumerator's name where the raw value awaiting_approval is required.
  EXPECT_EQ(decodeAs<KivoExecutionCheckpoint>(head + R"(,"state":"awaitingApproval"})").decodingError->kind(),
            support::json::DecodingErrorKind::dataCorrupted);
  // Fails at the field itself, so the message carries the path checkpointID and no checkpoint
  // label.
  EXPECT_EQ(decodeAs<KivoExecutionCheckpoint>(head + R"(,"checkpointID":null})").decodingText(),
            "dataCorrupted at checkpointID: explicit null is not accepted; omit the field");
  // The id is computed from other fields and is not a key of its own. An unknown key comes back as
  // a contract error and not as a decoding error.
  EXPECT_EQ(decodeAs<KivoExecutionCheckpoint>(head + R"(,"id":"x"})").contractError, Error::unknownKey("id"));
}

TEST(ExecutionCheckpointDecoding, ProvenCheckpointRoundTrips) {
  // Decoding validates the whole record, so the round trip needs a checkpoint that meets the
  // strict rules for verified.
  KivoExecutionCheckpoint checkpoint = testing::provenCheckpoint(S::verified, E::localReversible);
  checkpoint.checkpointID = "cp-1";
  checkpoint.outputReference = testing::evidenceReference("out", KivoExecutionReferenceKind::output);
  // The expiry time has a fraction and an offset of +01:00; it must come back unchanged and not be
  // rewritten in UTC for the records to be equal.
  checkpoint.approval = {KivoExecutionApprovalState::approved, "approval-1", hexDigest('7'), hexDigest('2'),
                         "2025-02-01T00:00:00.5+01:00"};
  checkpoint.startedAt = "2025-01-31T11:00:00Z";
  const auto decoded = testing::decodeAs<KivoExecutionCheckpoint>(support::json::encode(checkpoint));
  EXPECT_EQ(decoded.value, checkpoint) << decoded.decodingText();
}

}  // namespace
}  // namespace kivo
