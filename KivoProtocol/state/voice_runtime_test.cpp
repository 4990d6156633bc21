/*
 * Pins down how the voice runtime's optional fields pass through JSON and compare, and what the
 * voice profile's constants and backend filter yield. The runtime tests decode a value or set one
 * by hand, then check equality, encoded text or the failing key; the profile tests check fixed
 * texts and a table of filter inputs.
 */
#include "KivoProtocol/state/voice_runtime.h"

#include <gtest/gtest.h>

#include "KivoProtocol/tasks/testing/task_record_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using Kind = support::json::DecodingErrorKind;
using support::json::Value;

TEST(VoiceRuntime, EmptyObjectIsEveryFieldAbsentAndWritesBackEmpty) {
  const auto runtime = decodeStateCache<KivoVoiceRuntime>(Value(Value::Object{}));
  EXPECT_TRUE(runtime == KivoVoiceRuntime{});
  EXPECT_EQ(support::json::encode(runtime), "{}");
}

TEST(VoiceRuntime, OneFieldPresentLeavesTheOthersAbsent) {
  // Null and the unknown key x both leave no trace, so neither may come back when the value is
  // encoded again.
  const auto runtime = support::json::decode<KivoVoiceRuntime>(R"({"speaking":true,"status":null,"x":1})");
  KivoVoiceRuntime expected;
  expected.speaking = true;
  EXPECT_TRUE(runtime == expected);
  EXPECT_EQ(support::json::encode(runtime), R"({"speaking":true})");
}

TEST(VoiceRuntime, RoundTripsEveryField) {
  KivoVoiceRuntime runtime{true,     "speaking", "kivo-v1", "5",   "owner-voice", "ab", "local", "localFull", "high",
                           "mac",    "none",     true,      false, true,          true, false,   true,        "push",
                           "system", "Mac",      "ok",      "ok",  false,         true, "ready", "detail",    "next"};
  expectRoundTrips(runtime);
  // The 27 initializers above are positional and all set, so a new or reordered field must be
  // matched there and in this count.
  EXPECT_EQ(jsonObjectOf(runtime).asObject()->size(), 27u);
}

TEST(VoiceRuntime, WrongTypesFailAtTheirKey) {
  EXPECT_TRUE(failsToDecodeAt<KivoVoiceRuntime>(Value(Value::Object{{"speaking", Value("yes")}}), Kind::typeMismatch,
                                                "speaking"));
  EXPECT_TRUE(
      failsToDecodeAt<KivoVoiceRuntime>(Value(Value::Object{{"detail", Value(1)}}), Kind::typeMismatch, "detail"));
  EXPECT_TRUE(failsToDecodeAt<KivoVoiceRuntime>(Value("x"), Kind::typeMismatch, ""));
}

TEST(VoiceRuntime, ComparesTextsUnderCanonicalEquivalenceAndAbsentOnlyToAbsent) {
  KivoVoiceRuntime a, b;
  // One text holds é as a single code point, the other as e followed by a combining accent; the
  // bytes differ, yet the two must compare equal.
  a.detail = "caf\xC3\xA9";
  b.detail = "cafe\xCC\x81";
  EXPECT_TRUE(a == b);
  b.detail = std::nullopt;
  EXPECT_FALSE(a == b);
  a.detail = std::nullopt;
  // A false flag is still a present value, so it must differ from an absent one.
  a.muted = false;
  EXPECT_FALSE(a == b);
}

TEST(VoiceProfile, Constants) {
  EXPECT_EQ(KivoVoiceProfile::defaultID, "kivo-v1");
  EXPECT_EQ(KivoVoiceProfile::version, "5");
  EXPECT_EQ(KivoVoiceProfile::referenceStatus, "owner-voice");
  ASSERT_EQ(KivoVoiceProfile::referenceChecksum.size(), 64u);
  for (char c : KivoVoiceProfile::referenceChecksum) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
}

TEST(VoiceProfile, PermittedBackends) {
  using List = std::vector<std::string>;
  // Without a preference only exact localLight and localFull entries survive, in order and with
  // duplicates, so cloud and the differently cased LocalFull drop out and five entries become
  // three. A preference of cloud returns all five.
  const List mixed = {"cloud", "localLight", "localFull", "localLight", "LocalFull"};
  struct Case {
    List backends;
    std::optional<std::string> preferred;
    List expected;
  };
  const Case cases[] = {
      {mixed, std::nullopt, {"localLight", "localFull", "localLight"}},
      {mixed, "cloud", mixed},
      {mixed, "", mixed},
      {{}, std::nullopt, {}},
      {{"cloud"}, std::nullopt, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(KivoVoiceProfile::permittedBackends(c.backends, c.preferred), c.expected);
}

}  // namespace
}  // namespace kivo
