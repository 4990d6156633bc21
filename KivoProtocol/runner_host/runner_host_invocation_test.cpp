/*
 * Decodes short JSON documents and checks what the record codecs accept, refuse and write back,
 * then checks the refusal codes and the two process identity types. The documents come from one
 * text template, so a failing case differs from a readable one only in what it splices in or cuts
 * out. Unreadable input must surface as DecodingError, and output is compared as exact text.
 */
#include "KivoProtocol/runner_host/runner_host_invocation.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/runner_host/runner_host_execution_result.h"
#include "KivoProtocol/runner_host/testing/runner_host_test_support.h"
#include "Support/json/codec.h"
#include "Support/json/error.h"

namespace kivo::runner_host {
namespace {

// A valid invocation document with `descriptorExtra` spliced into the descriptor and `replace`
// applied to the whole text.
std::string document(const std::string& descriptorExtra = "", const std::string& generation = "3") {
  // The generation is pasted in as a bare token, so a caller can supply text that is no valid
  // number at all. The template also carries an unknown key, "future", and a lower-case planID,
  // which lets the plain document cover both of those reading rules.
  return R"({"planID":"6f9619ff-8b86-d011-b42d-00c04fc964ff","leaseID":"11111111-2222-4333-8444-555555555555",)"
         R"("generation":)" +
         generation +
         R"(,"helperInstanceID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","launchNonce":"12345678-1234-4234-8234-123456789012",)"
         R"("journalDirectory":"/j","planDigest":"p","authorizationDigest":"a","descriptorDigest":"d","future":1,)"
         R"("descriptor":{"commandID":"git.status","argv":[],"workingRoot":"/w","cwd":".",)"
         R"("deadlineMilliseconds":1,"outputLimitBytes":1)" +
         descriptorExtra + "}}";
}

TEST(RunnerHostInvocationRecord, ReadsOptionalNullsAndIgnoresUnknownKeys) {
  const auto plain = support::json::decode<RunnerHostInvocation>(document());
  EXPECT_FALSE(plain.descriptor.stdin.has_value());
  EXPECT_FALSE(plain.descriptor.environment.has_value());
  const auto nulls = support::json::decode<RunnerHostInvocation>(document(R"(,"stdin":null,"environment":null)"));
  // Explicit nulls must give a record equal to the one read with both keys absent.
  EXPECT_EQ(nulls, plain);
  // "aGk=" is the base64 form of the two bytes "hi", so the field holds decoded bytes and not the
  // text as sent.
  const auto withInput = support::json::decode<RunnerHostInvocation>(document(R"(,"stdin":"aGk=")"));
  EXPECT_EQ(withInput.descriptor.stdin, support::Bytes::fromString("hi"));
  // The document spells this identifier in lower case; its text form comes back in upper case.
  EXPECT_EQ(plain.planID.string(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  EXPECT_EQ(plain.generation, 0u + 3);
}

TEST(RunnerHostInvocationRecord, RefusesUnreadableDocuments) {
  // In turn: below zero, a fraction, 2^64 (one more than a 64-bit unsigned field can hold), null
  // for a required field, and a number written as a string.
  for (const char* generation : {"-1", "1.5", "18446744073709551616", "null", "\"3\""}) {
    EXPECT_THROW(support::json::decode<RunnerHostInvocation>(document("", generation)), support::json::DecodingError)
        << generation;
  }
  // Zero is readable: the codec limits the type's range and nothing more.
  EXPECT_NO_THROW(support::json::decode<RunnerHostInvocation>(document("", "0")));
  EXPECT_THROW(support::json::decode<RunnerHostInvocation>(document(R"(,"stdin":"not base64!")")),
               support::json::DecodingError);
  std::string badUuid = document();
  // The replacement keeps the length at eight characters and only turns the last one into "g",
  // which is no hex digit, so the refusal is about content and not length.
  badUuid.replace(badUuid.find("6f9619ff"), 8, "6f9619fg");
  EXPECT_THROW(support::json::decode<RunnerHostInvocation>(badUuid), support::json::DecodingError);
  std::string missing = document();
  // The ten characters removed include the trailing comma, so the text stays well-formed JSON and
  // the missing required key is the only reason to fail.
  missing.replace(missing.find(R"("cwd":".",)"), 10, "");
  EXPECT_THROW(support::json::decode<RunnerHostInvocation>(missing), support::json::DecodingError);
}

TEST(RunnerHostExecutionResultRecord, RefusalLeavesExitCodeOutAndKeepsIdentifiers) {
  const RunnerHostInvocation invocation = support::json::decode<RunnerHostInvocation>(document());
  const RunnerHostExecutionResult refused = contractRefusal(invocation, RunnerHostContractError::invalidLeaseIdentity);
  const std::string json = support::json::encode(refused);
  // exitCode would stand between launchNonce and stdout; being absent, it is left out and not
  // written as null. The other keys follow declaration order.
  EXPECT_EQ(json,
            R"({"planID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","leaseID":"11111111-2222-4333-8444-555555555555",)"
            R"("generation":3,"helperInstanceID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",)"
            R"("launchNonce":"12345678-1234-4234-8234-123456789012","stdout":"","stderr":"","outputTruncated":false,)"
            R"("cleanup":"unresolved","effect":"unknown","errorCode":"invocation_rejected",)"
            R"("errorMessage":"Runner host lease or generation identity is invalid."})");
  EXPECT_EQ(support::json::decode<RunnerHostExecutionResult>(json), refused);
  EXPECT_EQ(refusalCode(RunnerHostContractError::parentIdentityUnverified), "parent_identity_rejected");
  EXPECT_EQ(refusalCode(RunnerHostContractError::unsupportedCapability), "unsupported_capability");
  EXPECT_EQ(refusalCode(RunnerHostContractError::invalidNonce), "invocation_rejected");
}

TEST(RunnerHostProcessIdentityRecord, ReadsLivingProcessesOnly) {
  // Process numbers 0 and 1 give no identity, while the test's own process, which is certain to be
  // running, must give one.
  EXPECT_FALSE(RunnerHostProcessIdentity::of(0).has_value());
  EXPECT_FALSE(RunnerHostProcessIdentity::of(1).has_value());
  EXPECT_TRUE(childIdentity(1).has_value());
  const auto self = RunnerHostProcessIdentity::of(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(support::json::decode<RunnerHostProcessIdentity>(support::json::encode(*self)), *self);
}

TEST(RunnerHostParentIdentity, MatchesOnlyTheSignedHostOfTheTeam) {
  // This identity matches; the cases below each change one field of a copy, so a failure points at
  // that field's check.
  RunnerHostParentProcessIdentity identity{77, "com.velmora.korvane", "TEAM", "com.velmora.korvane", true, true};
  EXPECT_TRUE(identity.matches("TEAM"));
  EXPECT_FALSE(identity.matches("OTHER"));
  auto changed = identity;
  changed.designatedRequirementMatches = false;
  EXPECT_FALSE(changed.matches("TEAM"));
  changed = identity;
  changed.teamIdentifier = "";
  // The two team strings are equal here, both empty, and must still not match; plain string
  // equality would let an identity without a team through.
  EXPECT_FALSE(changed.matches(""));
  changed = identity;
  changed.pid = 1;
  EXPECT_FALSE(changed.matches("TEAM"));
  changed = identity;
  changed.bundleIdentifier = "com.velmora.korvane.other";
  EXPECT_FALSE(changed.matches("TEAM"));
}

}  // namespace
}  // namespace kivo::runner_host
