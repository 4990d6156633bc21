/*
 * Pins the limits of each policy record and, where several faults meet, which one is reported. The
 * direct tests build records in memory and compare the outcome of validationError, where nullopt
 * means the record passed. The last test goes through JSON and checks that the same failures
 * surface from decoding, wrapped with the label of the record that failed. Many cases change one
 * field of a valid value, so the expected error has a single cause.
 */
#include "KivoProtocol/contracts/execution_environment_policy.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/execution_checkpoint_test_fixtures.h"

namespace kivo {
namespace {

using Error = KivoExecutionCheckpointValidationError;
using Outcome = std::optional<Error>;
using testing::hexDigest;
using testing::validationError;

// Valid on its own, so it can fill a list up to the limit without adding faults of its own.
KivoExecutionExecutableIdentity executable() { return {"tool", "/usr/bin/tool", hexDigest('e')}; }
KivoExecutionRuntimeIdentity runtime() { return {"python", "3.11", hexDigest('f')}; }

// Shows which fault wins when a list is too long and an entry is bad at the same time.
TEST(ExecutableAllowlist, CountsAreCheckedBeforeEntries) {
  KivoExecutionExecutableAllowlist allowlist;
  EXPECT_EQ(validationError(allowlist), std::nullopt);
  // 128 is the largest accepted size, and both lists are filled to it at once to show that their
  // counts are not added together.
  allowlist.executables.assign(128, executable());
  allowlist.runtimes.assign(128, runtime());
  EXPECT_EQ(validationError(allowlist), std::nullopt);

  // This fault stays in place through the next steps, hidden by the size errors, and comes to
  // light once both lists are back at 128.
  allowlist.runtimes.front().version = "";
  allowlist.executables.push_back(executable());
  EXPECT_EQ(validationError(allowlist), Error::invalidField("executables"));
  allowlist.executables.pop_back();
  // The executables now fit, so the runtimes at 129 are reported, still ahead of the empty
  // version.
  allowlist.runtimes.push_back(runtime());
  EXPECT_EQ(validationError(allowlist), Error::invalidField("runtimes"));
  allowlist.runtimes.pop_back();
  EXPECT_EQ(validationError(allowlist), Error::invalidField("version"));
}

TEST(ExecutableAllowlist, IdentityRules) {
  // After the valid row, each row breaks one field: a space in the ID, a relative path, then a
  // hash of one character.
  const std::pair<KivoExecutionExecutableIdentity, Outcome> executables[] = {
      {executable(), std::nullopt},
      {{"bad id", "/usr/bin/tool", hexDigest('e')}, Error::invalidField("executableID")},
      {{"tool", "usr/bin/tool", hexDigest('e')}, Error::invalidField("path")},
      {{"tool", "/usr/bin/tool", "e"}, Error::invalidField("identityHash")},
  };
  for (const auto& [identity, expected] : executables) EXPECT_EQ(validationError(identity), expected);

  // The version may be blank but not empty, and its limit lies between 256 and 257 bytes. In the
  // last row the digest is built from "g", which is not a hex digit.
  const std::pair<KivoExecutionRuntimeIdentity, Outcome> runtimes[] = {
      {{"python", "   ", hexDigest('f')}, std::nullopt},
      {{"python", std::string(256, 'v'), hexDigest('f')}, std::nullopt},
      {{"python", std::string(257, 'v'), hexDigest('f')}, Error::invalidField("version")},
      {{"-python", "3", hexDigest('f')}, Error::invalidField("runtimeID")},
      {{"python", "3", hexDigest('g')}, Error::invalidField("identityHash")},
  };
  for (const auto& [identity, expected] : runtimes) EXPECT_EQ(validationError(identity), expected);
}

TEST(NetworkHost, HostnameAndPortRules) {
  const Error hostname = Error::invalidField("hostname");
  // Grows by "a" and then by ".a", so the sizes run 1, 3, 5 and so on, reaching 253 exactly after
  // 126 further steps: 127 labels of one letter.
  std::string longest;
  while (longest.size() < 253) longest += longest.empty() ? "a" : ".a";
  // Changes nothing at 253. With an even limit the loop would overshoot by one and the cut would
  // leave a trailing dot, which the assertion below would catch.
  longest.resize(253);
  ASSERT_NE(longest.back(), '.');
  // Adding "a" to the longest name keeps its form valid, so just the length can refuse it. The
  // literal with the two escaped bytes is split because a hex escape takes in as many hex digits
  // as follow, and the "c" of "cher" would be read as part of it.
  const std::pair<std::string, Outcome> names[] = {
      {"api.example.com", std::nullopt},
      {"10.0.0.1", std::nullopt},
      {"a-b.c", std::nullopt},
      {longest, std::nullopt},
      {longest + "a", hostname},
      {"", hostname},
      {"Api.example.com", hostname},
      {"example.com.", hostname},
      {".example.com", hostname},
      {"-example.com", hostname},
      {"example.com-", hostname},
      {"a.-b.c", hostname},
      {"a.b-.c", hostname},
      {"a..b", hostname},
      {"a_b.com", hostname},
      {"a b.com", hostname},
      {"*.example.com", hostname},
      {"user@example.com", hostname},
      {"example.com:80", hostname},
      {"::1", hostname},
      {"a/b", hostname},
      {"a\\b", hostname},
      {"b\xC3\xBC"
       "cher.de",
       hostname},
  };
  for (const auto& [name, expected] : names) {
    // The name is printed on failure, since the loop gives the rows no other label.
    EXPECT_EQ(validationError(KivoExecutionNetworkHost{name, std::nullopt}), expected) << name;
  }

  // Both ends of the range with their outer neighbours, and a negative number.
  const std::pair<std::int64_t, bool> ports[] = {{1, true}, {65'535, true}, {0, false}, {-1, false}, {65'536, false}};
  for (const auto& [port, passes] : ports) {
    EXPECT_EQ(validationError(KivoExecutionNetworkHost{"example.com", port}),
              passes ? Outcome() : Outcome(Error::invalidField("port")))
        << port;
  }
}

// Each mode is tried with empty and filled lists, followed by the cases where an entry or a list
// size is at fault.
TEST(NetworkPolicy, ModeDecidesWhetherListsMayBeFilled) {
  using Mode = KivoExecutionNetworkPolicy::Mode;
  using Scope = KivoExecutionNetworkScope;
  const Error deny = Error::invalidCombination("deny_by_default network policy cannot carry allowlist entries");
  const Error allow = Error::invalidCombination("allow_list network policy requires typed hosts and scopes");
  // Valid in itself, so the rows that use it fail because of the mode or the count.
  const KivoExecutionNetworkHost host{"example.com", 443};
  struct Case {
    KivoExecutionNetworkPolicy policy;
    Outcome expected;
  };
  // Counting from 0, case 3 shows that a repeated scope is accepted. Case 6 is a complete allow
  // list whose host has an upper-case letter, so the entry's own error comes through. Cases 7 and
  // 8 exceed the limit of 128 by one.
  const Case cases[] = {
      {{Mode::denyByDefault, {}, {}}, std::nullopt},
      {{Mode::denyByDefault, {}, {Scope::connect}}, deny},
      {{Mode::denyByDefault, {host}, {}}, deny},
      {{Mode::allowList, {host}, {Scope::connect, Scope::connect}}, std::nullopt},
      {{Mode::allowList, {host}, {}}, allow},
      {{Mode::allowList, {}, {Scope::http}}, allow},
      {{Mode::allowList, {{"Bad.host", {}}}, {Scope::http}}, Error::invalidField("hostname")},
      {{Mode::allowList, std::vector<KivoExecutionNetworkHost>(129, host), {Scope::http}},
       Error::invalidField("allowedHosts")},
      {{Mode::allowList, {host}, std::vector<Scope>(129, Scope::http)}, Error::invalidField("allowedScopes")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(validationError(cases[i].policy), cases[i].expected) << "case " << i;
  }
}

TEST(SecretPolicy, AmbientSecretsAreNeverAllowed) {
  const KivoExecutionSecretReference good{"token", hexDigest('c')};
  const KivoExecutionSecretReference bad{"token", "nothex"};
  EXPECT_EQ(validationError(KivoExecutionSecretPolicy{{good}, false}), std::nullopt);
  // The references are valid here, so the flag alone causes the refusal.
  EXPECT_EQ(validationError(KivoExecutionSecretPolicy{{good}, true}),
            Error::invalidCombination("ambient secrets are not allowed"));
  // Two faults at once: the bad fingerprint is reported, because references are checked before the
  // flag.
  EXPECT_EQ(validationError(KivoExecutionSecretPolicy{{good, bad}, true}), Error::invalidField("fingerprint"));
  EXPECT_EQ(validationError(KivoExecutionSecretPolicy{{{"a b", hexDigest('c')}}, false}), Error::invalidField("id"));
  // The parentheses choose the constructor that makes 129 copies, one more than the limit.
  EXPECT_EQ(validationError(KivoExecutionSecretPolicy{std::vector(129, good), false}),
            Error::invalidField("allowedSecretIDs"));
}

TEST(ResourcePolicy, EveryCapAtItsBounds) {
  struct Cap {
    // A pointer to member lets one loop set each cap in turn.
    std::int64_t KivoExecutionResourcePolicy::*member;
    std::int64_t max;
    const char* name;
  };
  // The limits are written out as numbers and not taken from the shared constants, so changing a
  // constant makes this test fail.
  const Cap caps[] = {
      {&KivoExecutionResourcePolicy::maxCPUSeconds, 86'400, "maxCPUSeconds"},
      {&KivoExecutionResourcePolicy::maxMemoryBytes, 68'719'476'736, "maxMemoryBytes"},
      {&KivoExecutionResourcePolicy::maxDiskBytes, 1'099'511'627'776, "maxDiskBytes"},
      {&KivoExecutionResourcePolicy::maxProcessCount, 1'024, "maxProcessCount"},
      {&KivoExecutionResourcePolicy::maxOutputBytes, 1'073'741'824, "maxOutputBytes"},
  };
  for (const Cap& cap : caps) {
    // Tries both accepted ends, one step past the top, zero and a negative number. For
    // maxCPUSeconds that means 1 and 86400 pass, while 86401, 0 and -1 fail.
    for (const std::int64_t value : {std::int64_t{1}, cap.max, cap.max + 1, std::int64_t{0}, std::int64_t{-1}}) {
      // Built anew for each value, so an earlier bad cap cannot cause a later failure.
      KivoExecutionResourcePolicy policy = testing::validResourcePolicy();
      policy.*cap.member = value;
      const bool passes = value >= 1 && value <= cap.max;
      EXPECT_EQ(validationError(policy), passes ? Outcome() : Outcome(Error::invalidField(cap.name)))
          << cap.name << "=" << value;
    }
  }
  KivoExecutionResourcePolicy policy = testing::validResourcePolicy();
  // The first and the last cap are both broken, which shows that checking stops at the first.
  policy.maxCPUSeconds = 0;
  policy.maxOutputBytes = 0;
  EXPECT_EQ(validationError(policy), Error::invalidField("maxCPUSeconds"));  // first cap in field order
  // The caps are still broken, yet the deadline is reported, because it is checked before them.
  policy.deadlineAt = "soon";
  EXPECT_EQ(validationError(policy), Error::invalidField("deadlineAt"));
}

TEST(CancellationHandle, TextsArePrefixedWithTheRecordName) {
  // Spaces are accepted because the handle's ID is bounded text and not an identifier.
  EXPECT_EQ(validationError(KivoExecutionCancellationHandle{"any text at all", std::nullopt}), std::nullopt);
  EXPECT_EQ(validationError(KivoExecutionCancellationHandle{"", std::nullopt}),
            Error::invalidField("cancellationHandle.id"));
  EXPECT_EQ(validationError(KivoExecutionCancellationHandle{std::string(257, 'x'), std::nullopt}),
            Error::invalidField("cancellationHandle.id"));
  // An empty kind is refused although a missing one passed above, so the two are not
  // interchangeable.
  EXPECT_EQ(validationError(KivoExecutionCancellationHandle{"h", ""}), Error::invalidField("cancellationHandle.kind"));
  EXPECT_EQ(validationError(KivoExecutionCancellationHandle{"h", std::string(256, 'k')}), std::nullopt);
}

TEST(PathSafetyPolicy, OnlyCanonicalNoFollowWithRevalidation) {
  const Error refused = Error::invalidCombination(
      "path safety policy must canonicalize without following links and revalidate before use");
  EXPECT_EQ(validationError(KivoExecutionPathSafetyPolicy{"canonical_no_follow", true}), std::nullopt);
  EXPECT_EQ(validationError(KivoExecutionPathSafetyPolicy{"canonical_no_follow", false}), refused);
  // Differs from the accepted mode in letter case alone.
  EXPECT_EQ(validationError(KivoExecutionPathSafetyPolicy{"Canonical_No_Follow", true}), refused);
  EXPECT_EQ(validationError(KivoExecutionPathSafetyPolicy{"follow", true}), refused);
}

TEST(TeardownEvidence, FieldsInOrder) {
  // All four fields start out bad and are then repaired one by one. Each expectation names the
  // next field in checking order while the later ones are still wrong.
  KivoExecutionTeardownEvidence evidence{"", "x", "", "x"};
  EXPECT_EQ(validationError(evidence), Error::invalidField("referenceID"));
  evidence.referenceID = "receipt-1";
  EXPECT_EQ(validationError(evidence), Error::invalidField("contentHash"));
  evidence.contentHash = hexDigest('d');
  EXPECT_EQ(validationError(evidence), Error::invalidField("verifierID"));
  evidence.verifierID = "verifier";
  EXPECT_EQ(validationError(evidence), Error::invalidField("observedAt"));
  evidence.observedAt = "2025-01-31T12:00:00Z";
  EXPECT_EQ(validationError(evidence), std::nullopt);
}

// Checks what decoding adds to validation: defaults, labels, null handling and the difference
// between a parse error and a broken rule.
TEST(ExecutionPolicyDecoding, FamilyRules) {
  using testing::decodeAs;
  using testing::wrapped;
  const std::string hash = hexDigest('a');

  // A bad list entry fails inside the entry, under the entry's own label.
  const std::string allowlist =
      R"({"executables":[],"runtimes":[{"runtimeID":"py","version":"","identityHash":")" + hash + R"("}]})";
  // The label is "runtime" and not "executableAllowlist", so the entry was validated while it was
  // being decoded, before the list's own checks.
  EXPECT_EQ(decodeAs<KivoExecutionExecutableAllowlist>(allowlist).decodingText(),
            wrapped("runtime", "invalid execution checkpoint field version"));

  // No mode is given, so the default applies, and the message speaks of deny_by_default although
  // the text never names it.
  EXPECT_EQ(decodeAs<KivoExecutionNetworkPolicy>(R"({"allowedScopes":["connect"]})").decodingText(),
            wrapped("networkPolicy", "deny_by_default network policy cannot carry allowlist entries"));
  const auto empty = decodeAs<KivoExecutionNetworkPolicy>("{}");
  ASSERT_TRUE(empty.value);
  EXPECT_EQ(*empty.value, KivoExecutionNetworkPolicy{});
  // Defaulted fields may be missing on input but are written out in full, so decoding "{}" and
  // encoding the result does not return the same text.
  EXPECT_EQ(support::json::encode(*empty.value), R"({"mode":"deny_by_default","allowedHosts":[],"allowedScopes":[]})");
  // The enumerator's C++ name is not a JSON value, so this fails as corrupted data and not as a
  // validation error.
  EXPECT_EQ(decodeAs<KivoExecutionNetworkPolicy>(R"({"mode":"allowList"})").decodingError->kind(),
            support::json::DecodingErrorKind::dataCorrupted);

  const auto host = decodeAs<KivoExecutionNetworkHost>(R"({"hostname":"example.com"})");
  ASSERT_TRUE(host.value);
  // An absent port leaves no key behind, not even a null.
  EXPECT_EQ(support::json::encode(*host.value), R"({"hostname":"example.com"})");
  // Null is refused by the decoder, which names the place. Port 0 below is a well-formed number
  // and fails later, under the record's label.
  EXPECT_EQ(decodeAs<KivoExecutionNetworkHost>(R"({"hostname":"example.com","port":null})").decodingText(),
            "dataCorrupted at port: explicit null is not accepted; omit the field");
  EXPECT_EQ(decodeAs<KivoExecutionNetworkHost>(R"({"hostname":"example.com","port":0})").decodingText(),
            wrapped("networkHost", "invalid execution checkpoint field port"));

  // The flag is omitted and reads as false; the list is given even though it is empty.
  const auto secrets = decodeAs<KivoExecutionSecretPolicy>(R"({"allowedSecretIDs":[]})");
  ASSERT_TRUE(secrets.value);
  EXPECT_FALSE(secrets.value->allowAmbientSecrets);
  EXPECT_EQ(decodeAs<KivoExecutionSecretPolicy>(R"({"allowedSecretIDs":[],"allowAmbientSecrets":true})").decodingText(),
            wrapped("secretPolicy", "ambient secrets are not allowed"));

  EXPECT_EQ(decodeAs<KivoExecutionPathSafetyPolicy>(R"({"mode":"canonical_no_follow","revalidateBeforeUse":false})")
                .decodingText(),
            wrapped("pathSafetyPolicy",
                    "path safety policy must canonicalize without following links and revalidate before use"));
  EXPECT_TRUE(
      decodeAs<KivoExecutionPathSafetyPolicy>(R"({"mode":"canonical_no_follow","revalidateBeforeUse":true})").value);

  // The record's name appears twice: once as the label and once inside the field name that
  // validate() reports.
  EXPECT_EQ(decodeAs<KivoExecutionCancellationHandle>(R"({"id":""})").decodingText(),
            wrapped("cancellationHandle", "invalid execution checkpoint field cancellationHandle.id"));

  const KivoExecutionResourcePolicy policy = testing::validResourcePolicy();
  // A failed decode leaves no value, and an empty optional does not equal the policy, so this line
  // covers both success and content.
  EXPECT_EQ(decodeAs<KivoExecutionResourcePolicy>(support::json::encode(policy)).value, policy);
}

}  // namespace
}  // namespace kivo
