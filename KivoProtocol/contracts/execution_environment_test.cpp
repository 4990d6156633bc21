/*
 * Checks three things about an execution environment: the order in which validation reports
 * failures, the rule that ties teardown evidence to a reference, and the JSON round trip. Errors
 * are compared by value through validationError, where an empty optional means the environment was
 * accepted. The evidence and reference helpers agree by default on id and hash, so a case changes
 * one detail to break the match. The decoding tests edit encoded JSON text directly, which ties
 * them to the encoder's compact spelling.
 */
#include "KivoProtocol/contracts/execution_environment.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/execution_checkpoint_test_fixtures.h"

namespace kivo {
namespace {

using Error = KivoExecutionCheckpointValidationError;
using Outcome = std::optional<Error>;
using T = KivoExecutionTeardownState;
using testing::hexDigest;
using testing::validationError;

const Error kCompletedNeedsEvidence = Error::invalidCombination("completed teardown requires verifier-bound evidence");
const Error kEvidenceUnbound =
    Error::invalidCombination("teardown evidence must bind an evidence/receipt reference hash");

KivoExecutionTeardownEvidence teardownEvidence() {
  return {"receipt-1", hexDigest('d'), "verifier", "2025-01-31T12:00:00Z"};
}

// With no arguments this matches teardownEvidence(); passing a kind or a hash changes just that
// part, while the id stays receipt-1.
KivoExecutionReference teardownReference(KivoExecutionReferenceKind kind = KivoExecutionReferenceKind::receipt,
                                         std::string hash = hexDigest('d')) {
  return testing::evidenceReference("receipt-1", kind, std::move(hash));
}

TEST(ExecutionEnvironment, ValidatesStepsInOrder) {
  EXPECT_EQ(validationError(testing::validEnvironment()), std::nullopt);

  // One environment runs through the rest of the test. Each step mends the last defect before the
  // next is checked; a mend left out would make later expectations report the older error.
  KivoExecutionEnvironment environment = testing::validEnvironment();
  environment.schemaVersion = 2;
  // The empty id is planted together with the bad version and stays until version 1 is restored,
  // which shows that the version is checked first.
  environment.environmentID = "";
  EXPECT_EQ(validationError(environment), Error::unsupportedSchemaVersion(2));
  environment.schemaVersion = 0;
  EXPECT_EQ(validationError(environment), Error::unsupportedSchemaVersion(0));
  environment.schemaVersion = 1;
  EXPECT_EQ(validationError(environment), Error::invalidField("environmentID"));
  environment.environmentID = "env with space";
  EXPECT_EQ(validationError(environment), Error::invalidField("environmentID"));
  environment.environmentID = "env";
  environment.environmentHash = "x";
  EXPECT_EQ(validationError(environment), Error::invalidField("environmentHash"));
  environment.environmentHash = hexDigest('4');
  environment.roots.taskRoot = "/elsewhere";
  EXPECT_EQ(validationError(environment), Error::invalidCombination("task root must be contained by workspace root"));
  environment.roots.taskRoot = "/w/t";
  environment.pathSafetyPolicy.revalidateBeforeUse = false;
  EXPECT_EQ(validationError(environment).value().kind(), Error::Case::invalidCombination);
  environment.pathSafetyPolicy.revalidateBeforeUse = true;
  // An empty runtime version and a network scope are set together. The version is reported first;
  // once the runtimes are cleared, the network rule is the one left to fail.
  environment.executableAllowlist.runtimes = {{"rt", "", hexDigest('a')}};
  environment.networkPolicy.allowedScopes = {KivoExecutionNetworkScope::connect};
  EXPECT_EQ(validationError(environment), Error::invalidField("version"));
  environment.executableAllowlist.runtimes.clear();
  EXPECT_EQ(validationError(environment).value().kind(), Error::Case::invalidCombination);
  environment.networkPolicy.allowedScopes.clear();
  // Two defects again: the secret policy is judged before the resource limits, so maxCPUSeconds
  // shows up only after the flag is reset.
  environment.secretPolicy.allowAmbientSecrets = true;
  environment.resourcePolicy.maxCPUSeconds = 0;
  EXPECT_EQ(validationError(environment), Error::invalidCombination("ambient secrets are not allowed"));
  environment.secretPolicy.allowAmbientSecrets = false;
  EXPECT_EQ(validationError(environment), Error::invalidField("maxCPUSeconds"));
  environment.resourcePolicy = testing::validResourcePolicy();
  environment.cancellationHandle = KivoExecutionCancellationHandle{"", std::nullopt};
  EXPECT_EQ(validationError(environment), Error::invalidField("cancellationHandle.id"));
  environment.cancellationHandle->id = "handle";
  // 129 references fail on the count alone. With 128 the count passes and the blank id in the last
  // one is still found, so checking reaches the end of the list.
  environment.evidenceReferences.assign(129, teardownReference());
  EXPECT_EQ(validationError(environment), Error::invalidField("evidenceReferences"));
  environment.evidenceReferences.assign(128, teardownReference());
  environment.evidenceReferences.back().id = "";
  EXPECT_EQ(validationError(environment), Error::invalidField("id"));
  environment.evidenceReferences.clear();
  environment.createdAt = "yesterday";
  environment.updatedAt = "today";
  EXPECT_EQ(validationError(environment), Error::invalidField("createdAt"));
  environment.createdAt = "2025-01-31T12:00:00Z";
  EXPECT_EQ(validationError(environment), Error::invalidField("updatedAt"));
}

TEST(ExecutionEnvironment, TeardownEvidenceMustBindAReference) {
  using K = KivoExecutionReferenceKind;
  struct Case {
    const char* name;
    T state;
    std::optional<KivoExecutionTeardownEvidence> evidence;
    std::vector<KivoExecutionReference> references;
    Outcome expected;
  };
  // Only the time is bad here. The case that uses it also supplies a matching reference, so the
  // error has to come from the evidence's own validation.
  KivoExecutionTeardownEvidence invalidEvidence = teardownEvidence();
  invalidEvidence.observedAt = "later";
  // A reference is looked up by id first: in "first match decides" the log entry with id receipt-1
  // comes before a fitting receipt and still settles the result. The hash must agree down to
  // letter case. Evidence has to be bound even in the not started state, while failed may go
  // without evidence and completed may not.
  const Case cases[] = {
      {"completed without evidence", T::completed, std::nullopt, {}, kCompletedNeedsEvidence},
      {"failed without evidence", T::failed, std::nullopt, {}, std::nullopt},
      {"completed with bound receipt", T::completed, teardownEvidence(), {teardownReference()}, std::nullopt},
      {"bound evidence reference", T::completed, teardownEvidence(), {teardownReference(K::evidence)}, std::nullopt},
      {"not started still binds", T::notStarted, teardownEvidence(), {}, kEvidenceUnbound},
      {"log reference", T::completed, teardownEvidence(), {teardownReference(K::log)}, kEvidenceUnbound},
      {"first match decides",
       T::completed,
       teardownEvidence(),
       {teardownReference(K::log), teardownReference(K::receipt)},
       kEvidenceUnbound},
      {"hash letter case differs",
       T::completed,
       teardownEvidence(),
       {teardownReference(K::receipt, hexDigest('D'))},
       kEvidenceUnbound},
      {"evidence validated first",
       T::requested,
       invalidEvidence,
       {teardownReference()},
       Error::invalidField("observedAt")},
  };
  for (const Case& c : cases) {
    KivoExecutionEnvironment environment = testing::validEnvironment();
    environment.teardownState = c.state;
    environment.teardownEvidence = c.evidence;
    environment.evidenceReferences = c.references;
    EXPECT_EQ(validationError(environment), c.expected) << c.name;
  }
  // A reference without a hash cannot bind the evidence, even though its id and kind fit.
  KivoExecutionEnvironment withoutHash = testing::validEnvironment();
  withoutHash.teardownEvidence = teardownEvidence();
  withoutHash.evidenceReferences = {teardownReference()};
  withoutHash.evidenceReferences.front().contentHash.reset();
  EXPECT_EQ(validationError(withoutHash), kEvidenceUnbound);
}

TEST(ExecutionEnvironmentDecoding, RoundTripAndSchemaVersion) {
  using testing::decodeAs;
  KivoExecutionEnvironment environment = testing::validEnvironment();
  environment.teardownState = T::completed;
  environment.teardownEvidence = teardownEvidence();
  environment.evidenceReferences = {teardownReference()};
  environment.cancellationHandle = KivoExecutionCancellationHandle{"handle", "signal"};
  const std::string json = support::json::encode(environment);
  EXPECT_EQ(decodeAs<KivoExecutionEnvironment>(json).value, environment);

  std::string minimal = support::json::encode(testing::validEnvironment());
  const auto decoded = decodeAs<KivoExecutionEnvironment>(minimal);
  ASSERT_TRUE(decoded.value);
  EXPECT_EQ(*decoded.value, testing::validEnvironment());

  std::string version2 = minimal;
  // 17 is the length of the searched text. If the encoder's spelling changed, find would return
  // npos and replace would throw std::out_of_range.
  version2.replace(version2.find(R"("schemaVersion":1)"), 17, R"("schemaVersion":2)");
  EXPECT_EQ(decodeAs<KivoExecutionEnvironment>(version2).decodingText(),
            testing::wrapped("environment", "unsupported execution checkpoint schema version 2"));

  std::string withoutVersion = minimal;
  // 18 takes in the trailing comma, so the object stays well formed. The missing key reads as
  // version 1, the value it had before.
  withoutVersion.erase(withoutVersion.find(R"("schemaVersion":1,)"), 18);
  EXPECT_EQ(decodeAs<KivoExecutionEnvironment>(withoutVersion).value, testing::validEnvironment());

  std::string incomplete = minimal;
  // 29 is the length of the searched text. The result is still well-formed JSON, so the failure
  // shows that decoding also applies the environment's validation rules.
  incomplete.replace(incomplete.find(R"("teardownState":"not_started")"), 29, R"("teardownState":"completed")");
  EXPECT_EQ(decodeAs<KivoExecutionEnvironment>(incomplete).decodingText(),
            testing::wrapped("environment", "completed teardown requires verifier-bound evidence"));
}

}  // namespace
}  // namespace kivo
