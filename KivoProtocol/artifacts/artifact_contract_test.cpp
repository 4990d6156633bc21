/*
 * Pins down the rules the artifact contract types share, through the free check functions and
 * through JSON reading of destinations and specs. The first tests call the checks directly for
 * timestamps, hashes, text length and text equality, with accepted and refused inputs side by
 * side. The later ones decode small JSON texts and compare error kind, path and message. Two
 * families of error come out of reading: contract errors, whose path is empty, and the reader's
 * own errors, which name the key at fault.
 */
#include "KivoProtocol/artifacts/artifact_contract.h"

#include <gtest/gtest.h>

#include <string>

#include "KivoProtocol/artifacts/artifact_spec.h"
#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"

namespace kivo {
namespace {

using testing::combination;
using testing::contractErrorOf;
using testing::field;

TEST(ArtifactContractError, TextualFormCarriesCaseAndPayloadUnchanged) {
  EXPECT_EQ(field("check.id").description(), "invalidField(\"check.id\")");
  EXPECT_EQ(combination("promotion target required").description(),
            "invalidCombination(\"promotion target required\")");
  // Equality takes in both the case and the payload: the same text under the other case is a
  // different error.
  EXPECT_EQ(field("a"), field("a"));
  EXPECT_FALSE(field("a") == field("b"));
  EXPECT_FALSE(field("a") == combination("a"));
}

TEST(ArtifactContractError, FieldErrorHasAnEmptyPathThatStaysEmpty) {
  support::json::DecodingError error = artifactContractFieldError("destination", field("destination.target"));
  // Prepending a key is what an enclosing reader would do to build a path such as
  // "spec.destination". This error ignores it, so the faulty field is named only in the message.
  error.prependKey("spec");
  EXPECT_EQ(error.kind(), support::json::DecodingErrorKind::dataCorrupted);
  EXPECT_EQ(error.codingPath(), "");
  EXPECT_EQ(error.debugDescription(),
            "Invalid artifact contract field destination: invalidField(\"destination.target\")");
}

// The field name passed in is the one reported, so the check itself knows nothing of its caller.
// Fractional seconds and numeric offsets pass; a space in place of the T, or a day that does not
// exist such as 30 February, fails.
TEST(ArtifactTimestamp, AcceptsInternetDateTimesOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"2024-05-01T12:00:00Z", true},
      {"2024-05-01T12:00:00.123Z", true},
      {"2024-05-01T12:00:00+02:00", true},
      {"2024-05-01T12:00:00.5-07:30", true},
      {"2024-05-01", false},
      {"1714564800", false},
      {"yesterday", false},
      {"", false},
      {"2024-05-01 12:00:00Z", false},
      {"2024-02-30T12:00:00Z", false},
      {"2024-05-01T12:00:00Z" + std::string(4076, ' '), false},  // 4,096 characters, but not a date
      {std::string(4097, '1'), false},
  };
  for (const Case& c : cases) {
    const auto error = contractErrorOf([&] { validateArtifactTimestamp(c.text, "caller.path"); });
    if (c.valid) {
      EXPECT_FALSE(error.has_value()) << c.text;
    } else {
      // An empty optional never equals an error, so this line also fails when a bad text is
      // accepted.
      EXPECT_EQ(error, field("caller.path")) << c.text;
    }
  }
}

// The bad texts differ from a good hash in one respect each: 63 or 65 digits, or the right length
// with a letter beyond f, a space or a two-byte character in it. Counting bytes or characters
// alone would let some of them through.
TEST(ArtifactHash, AcceptsSixtyFourHexDigitsOfAnyCase) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {lower, true},
      {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", true},
      {"0123456789aBcDeF0123456789abcdef0123456789ABCDEF0123456789abcdef", true},
      {lower.substr(1), false},
      {lower + "0", false},
      {lower.substr(1) + "g", false},
      {lower.substr(1) + " ", false},
      {lower.substr(2) + "\xC3\xA9", false},  // 64 bytes, one of them not ASCII
      {lower.substr(1) + "\xC3\xA9", false},  // 64 characters, 65 bytes
      {"", false},
  };
  for (const Case& c : cases) {
    const auto error = contractErrorOf([&] { validateArtifactHash(c.text, "evidence.sha256"); });
    if (c.valid) {
      EXPECT_FALSE(error.has_value()) << c.text;
    } else {
      EXPECT_EQ(error, field("evidence.sha256")) << c.text;
    }
  }
}

TEST(ArtifactTextLength, CountsUserPerceivedCharacters) {
  std::string emoji;
  // Each round adds 11 bytes and three code points (woman, zero-width joiner, rocket) that form
  // one character. The full text is 2,816 bytes and 768 code points, yet counts as 256.
  for (int i = 0; i < 256; ++i) emoji += "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x9A\x80";  // woman astronaut
  EXPECT_TRUE(hasCharacterLength(emoji, 256));
  EXPECT_FALSE(hasCharacterLength(emoji + "x", 256));
  EXPECT_TRUE(hasCharacterLength(std::string(256, 'x'), 256));
  EXPECT_FALSE(hasCharacterLength(std::string(257, 'x'), 256));
  // Here lies the difference between the two checks: hasCharacterLength needs at least one
  // character, while hasAtMostCharacters sets only the upper limit.
  EXPECT_FALSE(hasCharacterLength("", 256));
  EXPECT_TRUE(hasAtMostCharacters("", 256));
  EXPECT_TRUE(hasCharacterLength(" ", 1));          // white space is content
  EXPECT_TRUE(hasCharacterLength("e\xCC\x81", 1));  // e + combining acute: one character
}

TEST(ArtifactContractEquality, CanonicallyEquivalentTextsAreEqualAndCaseMatters) {
  // The first text holds é as one code point, the second as e plus a combining accent. Comparing
  // bytes would call them different and let the pair pass as two distinct entries in a list.
  EXPECT_TRUE(sameArtifactText("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_FALSE(sameArtifactText("Cafe", "cafe"));
  EXPECT_TRUE(hasEquivalentDuplicates({"caf\xC3\xA9", "cafe\xCC\x81"}));
  EXPECT_FALSE(hasEquivalentDuplicates({"id", "ID"}));
  KivoArtifactDestination a{KivoArtifactDestinationKind::staging, "caf\xC3\xA9", std::nullopt};
  KivoArtifactDestination b{KivoArtifactDestinationKind::staging, "cafe\xCC\x81", std::nullopt};
  EXPECT_EQ(a, b);
  b.relativePath = "";
  EXPECT_FALSE(a == b);  // absent differs from present
}

TEST(ArtifactStrictReading, NullUnderAnOptionalKeyIsRefusedAtThatKey) {
  testing::expectCorrupted<KivoArtifactDestination>(R"({"kind":"staging","target":"t","relativePath":null})",
                                                    "relativePath", kArtifactExplicitNullMessage);
  // Unlike a contract error, the null error does gain the outer key, so nesting turns
  // "relativePath" into "destination.relativePath".
  testing::expectCorrupted<KivoArtifactSpec>(
      R"({"specID":"s","kind":"plan","title":"T","requestedFormat":"text",
          "destination":{"kind":"staging","target":"t","relativePath":null}})",
      "destination.relativePath", kArtifactExplicitNullMessage);
}

TEST(ArtifactStrictReading, EmptyTextReadsAndIsJudgedByValidation) {
  // An empty string counts as present, so the reader takes it and validate() refuses it. The
  // outcome is a contract error with an empty path, not the explicit null message.
  const std::string expected = testing::fieldErrorText("destination", field("destination.relativePath"));
  testing::expectCorrupted<KivoArtifactDestination>(R"({"kind":"staging","target":"t","relativePath":""})", "",
                                                    expected);
  const auto read = support::json::decode<KivoArtifactDestination>(R"({"kind":"staging","target":"t","x":null})");
  EXPECT_FALSE(read.relativePath.has_value());  // unknown keys are ignored, whatever they hold
}

// The same bad destination is read alone and inside a spec. Both give the same text, with the
// destination's name and not the spec's, since the inner error passes through unchanged.
TEST(ArtifactStrictReading, DestinationErrorHasAnEmptyPathAloneOrNested) {
  const std::string expected = "Invalid artifact contract field destination: invalidField(\"destination.target\")";
  testing::expectCorrupted<KivoArtifactDestination>(R"({"kind":"staging","target":""})", "", expected);
  testing::expectCorrupted<KivoArtifactSpec>(
      R"({"specID":"s","kind":"plan","title":"T","requestedFormat":"text","destination":{"kind":"staging","target":""}})",
      "", expected);
}

// Four faults, three kinds: an absent key, a null under a required key, and a wrong type, which
// covers both a number for a text and an array for the whole object. Null here is valueNotFound,
// whereas under an optional key it is reported as corrupted data.
TEST(ArtifactStrictReading, RequiredKeysUseTheReadersOwnErrors) {
  const auto missing = testing::decodingErrorOf<KivoArtifactDestination>(R"({"kind":"staging"})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), support::json::DecodingErrorKind::keyNotFound);
  EXPECT_EQ(missing->codingPath(), "target");
  const auto null = testing::decodingErrorOf<KivoArtifactDestination>(R"({"kind":"staging","target":null})");
  ASSERT_TRUE(null);
  EXPECT_EQ(null->kind(), support::json::DecodingErrorKind::valueNotFound);
  const auto wrongType = testing::decodingErrorOf<KivoArtifactDestination>(R"({"kind":"staging","target":3})");
  ASSERT_TRUE(wrongType);
  EXPECT_EQ(wrongType->kind(), support::json::DecodingErrorKind::typeMismatch);
  const auto notObject = testing::decodingErrorOf<KivoArtifactDestination>(R"([1])");
  ASSERT_TRUE(notObject);
  EXPECT_EQ(notObject->kind(), support::json::DecodingErrorKind::typeMismatch);
}

}  // namespace
}  // namespace kivo
