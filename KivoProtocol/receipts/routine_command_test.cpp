/*
 * Checks the receipt command parser and the JSON form of the preview record. A table sends texts
 * through parse() and takes each accepted one through command() and parse() again. The other tests
 * build commands directly, without the parser, to pin their text and equality, and then round-trip
 * a preview and check which error and which key path a damaged one reports.
 */
#include "KivoProtocol/receipts/routine_command.h"

#include <gtest/gtest.h>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/receipts/testing/receipts_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::json::DecodingErrorKind;
using Command = KivoReceiptRoutineCommand;

// 32 letters and 32 digits make the 64 characters a fingerprint needs; the letters show the change
// to lower case, while the digits must come through untouched.
const std::string kUpper = std::string(32, 'A') + std::string(32, '0');
const std::string kLower = std::string(32, 'a') + std::string(32, '0');

TEST(KivoReceiptRoutineCommandParse, TableOfTexts) {
  // An expected value of nullopt means that parse() must refuse the text.
  struct Case {
    std::string text;
    std::optional<Command> expected;
  };
  // Exactly the longest identifier allowed; the table adds one more "r" to reach 129 bytes and be
  // refused.
  const std::string id128(128, 'r');
  const std::vector<Case> cases = {
      {"kivo receipt routine-preview r-1", Command::preview("r-1")},
      {"receipt routine-preview r-1", Command::preview("r-1")},
      {"\t kivo\nreceipt \r\n routine-preview\t\tr-1 \n", Command::preview("r-1")},
      // Every Unicode White_Space character splits: no-break space, ideographic space, line separator.
      {"kivo\u00A0receipt\u3000routine-preview\u2028r-1", Command::preview("r-1")},
      // A zero-width space does not split, and then the identifier is not ASCII.
      {"kivo receipt routine-preview\u200Br-1", std::nullopt},
      {"Kivo receipt routine-preview r-1", std::nullopt},
      {"kivo Receipt routine-preview r-1", std::nullopt},
      {"kivo receipt Routine-Preview r-1", std::nullopt},
      {"kivo kivo receipt routine-preview r-1", std::nullopt},
      {"kivo receipt routine-preview r-1 extra", std::nullopt},
      {"kivo receipt routine-save r-1", std::nullopt},
      {"kivo receipt routine-preview", std::nullopt},
      {"", std::nullopt},
      {"kivo", std::nullopt},
      {"kivo receipt show r-1", std::nullopt},
      {"kivo receipt routine-preview .", std::nullopt},
      {"kivo receipt routine-preview ..", std::nullopt},
      {"kivo receipt routine-preview a..b", std::nullopt},
      {"kivo receipt routine-preview a/b", std::nullopt},
      {"kivo receipt routine-preview caf\u00E9", std::nullopt},
      {"kivo receipt routine-preview .hidden", Command::preview(".hidden")},
      {"kivo receipt routine-preview aZ0_-.9", Command::preview("aZ0_-.9")},
      {"kivo receipt routine-preview " + id128, Command::preview(id128)},
      {"kivo receipt routine-preview " + id128 + "r", std::nullopt},
      // An identifier must not read as an option; hyphens later on stay allowed.
      {"kivo receipt routine-preview --execute", std::nullopt},
      {"kivo receipt routine-preview -abc", std::nullopt},
      {"kivo receipt routine-preview a-b", Command::preview("a-b")},
      {"kivo receipt routine-save -abc " + kLower, std::nullopt},
      {"kivo receipt routine-save r-1 " + kUpper, Command::save("r-1", kLower)},
      {"receipt routine-save r-1 " + kLower, Command::save("r-1", kLower)},
      {"kivo receipt routine-save r-1 " + kLower.substr(1), std::nullopt},
      {"kivo receipt routine-save r-1 " + kLower + "a", std::nullopt},
      {"kivo receipt routine-save r-1 " + kLower.substr(1) + "g", std::nullopt},
      {"kivo receipt routine-save r-1 " + kLower + " x", std::nullopt},
      {"kivo receipt routine-preview r\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Command> parsed = Command::parse(c.text);
    EXPECT_EQ(parsed, c.expected) << c.text;
    if (parsed) {
      // Holds for upper-case input as well: the first parse has already lowered the fingerprint,
      // so the second one finds nothing left to change.
      EXPECT_EQ(Command::parse(parsed->command()), parsed) << parsed->command();
    }
  }
}

TEST(KivoReceiptRoutineCommandParse, CommandTextAndExactEquality) {
  EXPECT_EQ(Command::preview("r-1").command(), "kivo receipt routine-preview r-1");
  EXPECT_EQ(Command::save("r-1", kLower).command(), "kivo receipt routine-save r-1 " + kLower);
  // Both texts display alike but differ in bytes, and commands compare by bytes. preview() runs no
  // identifier check, which is why it can hold text that parse() would refuse.
  EXPECT_NE(Command::preview("caf\u00E9"), Command::preview("cafe\u0301"));
  EXPECT_NE(Command::preview("r-1"), Command::save("r-1", kLower));
  // Lower-casing happens in parse(), not in save() or in the comparison, so two spellings of one
  // fingerprint stay different when built directly.
  EXPECT_NE(Command::save("r-1", kLower), Command::save("r-1", kUpper));
}

TEST(KivoReceiptRoutinePreviewCoding, RoundTripAndDecodingCases) {
  // The fields left out here, among them enabled, approvalLevel and the optional ones, take their
  // member initializers.
  KivoRoutineDefinition definition{.id = "routine-1",
                                   .name = "n",
                                   .sourceReceiptID = "r-1",
                                   .createdAt = support::Date::fromTimeIntervalSince1970(1'700'000'000),
                                   .scope = "repo",
                                   .toolAllowlist = {},
                                   .requiredCapabilities = {},
                                   .verifierStrategy = "tests"};
  // The odd fingerprint is deliberate: coding must carry it unchanged, since its form is not
  // judged at this level.
  const KivoReceiptRoutinePreview preview{definition, "not hex at all"};
  expectRoundTrips(preview);
  const Value json = toValue(preview);
  EXPECT_EQ(fromValue<KivoReceiptRoutinePreview>(json), preview);
  // A missing key and a null value are told apart: the first reports keyNotFound, while the null
  // definition below reports valueNotFound.
  EXPECT_TRUE(failsToDecode<KivoReceiptRoutinePreview>(without(json, {"fingerprint"}), DecodingErrorKind::keyNotFound,
                                                       "fingerprint"));
  EXPECT_TRUE(failsToDecode<KivoReceiptRoutinePreview>(replacing(json, {"definition"}, Value()),
                                                       DecodingErrorKind::valueNotFound, "definition"));
  // A failure inside the nested definition reports the whole path, joined with a dot, and not just
  // the inner key.
  EXPECT_TRUE(failsToDecode<KivoReceiptRoutinePreview>(without(json, {"definition", "scope"}),
                                                       DecodingErrorKind::keyNotFound, "definition.scope"));
}

}  // namespace
}  // namespace kivo
