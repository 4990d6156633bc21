/*
 * Checks the command policy with a table of whole lines and their expected verdicts, then the
 * syntax scan on its own, then the contents of the policy and its vocabulary. The table runs
 * through the shared policy, and many of its long rows sit exactly at a limit or one past it. One
 * test alters a copy of the policy to show that verdicts follow the fields of the object asked.
 */
#include "KivoProtocol/state/bounded_command.h"

#include <gtest/gtest.h>

#include "Support/base64/base64.h"
#include "Support/json/codec.h"

namespace kivo {
namespace {

bool bounded(std::string_view line) { return KivoCommandSafetyPolicy::shared().isBoundedCommand(line); }

TEST(BoundedCommand, Lines) {
  const std::string hello = support::base64Encode(std::string_view("hello"));
  // Later rows misspell this exact text by hand, so the encoder's output is pinned first. ASSERT
  // ends the test here rather than letting those rows fail for an unrelated reason.
  ASSERT_EQ(hello, "aGVsbG8=");
  const std::string long201(201, 'a');
  const std::string long200(200, 'a');
  const std::string accented200 = [] {
    std::string s;
    // The letter and its combining accent form one grapheme of 3 bytes. The token is therefore
    // past 200 bytes, and its verdict depends on the grapheme count; the extra "e" added in the
    // table makes 201.
    for (int i = 0; i < 200; ++i) s += "e\xCC\x81";  // 200 characters in 600 bytes
    return s;
  }();
  std::string emoji;
  // Meets the byte and character limits of the checked form exactly, and encodes to 21,336
  // characters, the longest token that form takes.
  for (int i = 0; i < 4000; ++i) emoji += "\xF0\x9F\x98\x80";  // 4,000 characters in 16,000 bytes
  const std::string bigText = support::base64Encode(emoji);
  // Within the byte limit but four times over the character limit, so the character count has to
  // refuse it.
  const std::string tooManyASCII = support::base64Encode(std::string(16000, 'x'));
  // 16,001 bytes encode to the same 21,336 characters as 16,000, so the encoded length cannot
  // refuse this one and the decoded size must.
  const std::string tooBigText = support::base64Encode(std::string(16001, 'x'));
  const std::string manyCharacters = support::base64Encode(std::string(4001, 'x'));
  // The bytes 0xFF and 0xFE occur in no UTF-8 text, so this is proper Base64 that fails the
  // well-formedness check.
  const std::string invalidUTF8 = support::base64Encode(std::string_view("\xFF\xFE", 2));
  // Several rows guard one particular step: "kivo kivo" that a single prefix is dropped, the long
  // run of nines that the limit is tested before the number overflows, "--MINUTES" that options
  // keep their letter case, and "ICA=" that text left empty by trimming is refused.
  const std::pair<std::string, bool> cases[] = {
      // Tokens and the leading "kivo".
      {"", false},
      {" \t ", false},
      {"kivo", true},
      {"  KIVO  ", true},
      {"kivo kivo", false},
      // Single commands.
      {"status", true},
      {"STATUS", true},
      {"kivo status", true},
      {"status --json", true},
      {"status --JSON", true},
      {"status --json x", false},
      {"status x", false},
      {"help", true},
      {"-h", true},
      {"--help", true},
      {"help me", false},
      {"--help x", false},
      {"doctor", true},
      {"approvals now", false},
      // Shell control syntax anywhere.
      {"status\n", false},
      {"task show 1\r", false},
      {"task show a\xE2\x80\xA8", false},  // line separator
      {"task show $HOME", false},
      {"task show a&b", false},
      {"task show a;b", false},
      {"task show a|b", false},
      {"task show <a", false},
      {"task show a>b", false},
      {"task show `a`", false},
      {"continue a&&b", false},
      // Support.
      {"support", true},
      {"support bundle", true},
      {"support bundle x", false},
      {"support kivohub-parity64 abc", true},
      {"support kivohub-parity64 -abc", false},
      {"support kivohub-parity64", false},
      {"support other", false},
      // Subcommand allowlists.
      {"task show 42", true},
      {"task SHOW", true},
      {"task delete 1", false},
      {"task", false},
      {"tasks", true},
      {"tasks anything at all", true},
      {"watcher pause", true},
      {"workspace branch", true},
      {"pad undo", true},
      {"workpad frobnicate", false},
      {"system summary", true},
      {"skill templates", true},
      {"capabilities search x y", true},
      {"operator cancel", true},
      {"job logs", true},
      {"model recommend", true},
      {"models doctor", true},
      {"models start chat", true},
      {"models start CHAT now", true},
      {"models start", false},
      {"models start voice", false},
      {"models", false},
      {"unknownword", false},
      // Never bounded.
      {"approve 12", false},
      {"deny 12", false},
      // Plain arguments.
      {"continue abc", true},
      {"continue -abc", false},
      {"continue", false},
      {"cancel 7 later", true},
      // Receipts.
      {"receipt list", true},
      {"receipt list more", true},
      {"receipt show r1", true},
      {"receipt show -r1", false},
      {"receipt show", false},
      {"receipt routine-preview r1", true},
      {"kivo receipt routine-preview r1", true},
      {"receipt routine-preview --execute", false},
      {"receipt routine-save r1 " + std::string(64, 'a'), true},
      {"receipt routine-save r1 short", false},
      {"receipt delete r1", false},
      {"receipt", false},
      // Magic.
      {"do magic FIX-BUILD", true},
      {"do magic fix-build now", true},
      {"do magic something", false},
      {"do magic", false},
      {"magic FIX-BUILD", true},
      {"magic ship-app", true},
      {"magic", false},
      // Proof.
      {"proof status", true},
      {"proof status --execute", false},
      {"proof status -X", false},
      {"proof", false},
      {"proof launch", false},
      // Inbox.
      {"inbox list", true},
      {"inbox list x", false},
      {"inbox read 3", true},
      {"inbox read -3", false},
      {"inbox dismiss 3 4", false},
      {"inbox snooze 3 --minutes 10080", true},
      {"inbox snooze 3 --minutes 1", true},
      {"inbox snooze 3 --minutes 0", false},
      {"inbox snooze 3 --minutes 10081", false},
      {"inbox snooze 3 --minutes +5", false},
      {"inbox snooze 3 --minutes 99999999999999999999999", false},
      {"inbox snooze 3 --MINUTES 10", false},
      {"inbox snooze 3 --minutes \xD9\xA5", false},  // an Arabic-Indic five
      {"inbox snooze", false},
      // Access and setup.
      {"access grant", true},
      {"access grant x", false},
      {"access", false},
      {"setup open-microphone", true},
      {"setup open-microphone --execute", true},
      {"setup open-microphone --dry-run", true},
      {"setup open-microphone --EXECUTE", false},
      {"setup open-microphone --execute x", false},
      {"setup grant", false},
      // The argument length limit.
      {"continue " + long200, true},
      {"continue " + long201, false},
      {"continue " + accented200, true},
      {"continue " + accented200 + "e", false},
      // The checked text form.
      {"pad text-checked64 note.1 7 " + hello, true},
      {"kivo WORKPAD TEXT-CHECKED64 note.1 7 " + hello, true},
      {"pad text-checked64 note.1 7 " + hello + " extra", false},
      {"pad text-checked64 note.1 7", false},
      {"pad text-checked64 note.1 7 aGVsbG9=", false},  // not the canonical form
      {"pad text-checked64 note.1 7 aGVsbG8", false},   // padding missing
      {"pad text-checked64 note.1 7 ICA=", false},      // two spaces
      {"pad text-checked64 note.1 -1 " + hello, false},
      {"pad text-checked64 note.1 9007199254740992 " + hello, false},
      {"pad text-checked64 note.1 9007199254740991 " + hello, true},
      {"pad text-checked64 note.1 007 " + hello, true},
      {"pad text-checked64 note/1 7 " + hello, false},
      {"pad text-checked64 " + std::string(180, 'n') + " 7 " + hello, true},
      {"pad text-checked64 " + std::string(181, 'n') + " 7 " + hello, false},
      {"pad text-checked64 note.1 7 " + bigText, true},  // a long token is fine in this form
      {"pad text-checked64 note.1 7 " + tooBigText, false},
      {"pad text-checked64 note.1 7 " + tooManyASCII, false},
      {"pad text-checked64 note.1 7 " + manyCharacters, false},
      {"pad text-checked64 note.1 7 " + invalidUTF8, false},
  };
  // EXPECT lets the remaining rows run after a mismatch. The printed line is cut to 80 bytes
  // because some rows are over 21,000 long.
  for (const auto& [line, expected] : cases) EXPECT_EQ(bounded(line), expected) << line.substr(0, 80);
}

// Calls the scan directly, so an answer cannot come from a later shape rule that would refuse the
// same line.
TEST(BoundedCommand, ShellSyntaxCheckOnItsOwn) {
  const auto& policy = KivoCommandSafetyPolicy::shared();
  EXPECT_FALSE(policy.containsUnsafeShellControlSyntax("status --json"));
  // The literal is split because `b` is a hexadecimal digit: written together, `\x85b` would be
  // read as one escape. C2 85 is U+0085 in UTF-8.
  EXPECT_TRUE(
      policy.containsUnsafeShellControlSyntax("a\xC2\x85"
                                              "b"));  // next line
  // Split for the same reason; 0x0B is the vertical tab, inside the range from LF to CR.
  EXPECT_TRUE(
      policy.containsUnsafeShellControlSyntax("a\x0B"
                                              "b"));
  EXPECT_TRUE(policy.containsUnsafeShellControlSyntax("$(x)"));
  EXPECT_FALSE(policy.containsUnsafeShellControlSyntax("a\tb"));  // tab is white space, not a line break
}

// Pins the sizes of built-in lists, so adding or removing a workpad subcommand or a command word
// has to be matched here.
TEST(BoundedCommand, PolicyContents) {
  const auto& policy = KivoCommandSafetyPolicy::shared();
  EXPECT_EQ(policy.maxArgumentLength, 200);
  // One entry for each command word, including those with an empty set. That is why `at` finds
  // approve below instead of throwing.
  EXPECT_EQ(policy.boundedSubcommandAllowlist.size(), 32u);
  EXPECT_EQ(policy.boundedSubcommandAllowlist.at(KivoBoundedCommand::workpad).size(), 35u);
  EXPECT_TRUE(policy.boundedSubcommandAllowlist.at(KivoBoundedCommand::approve).empty());
  EXPECT_EQ(policy.boundedSubcommandAllowlist.at(KivoBoundedCommand::magic), policy.safeMagicActions);
  // A policy value answers by its own fields.
  KivoCommandSafetyPolicy strict = policy;
  // `strict` is a copy, so the shared policy keeps its entry. With the name gone, the checked
  // branch itself answers no, and the line does not go on to the general rules.
  strict.boundedSubcommandAllowlist[KivoBoundedCommand::workpad].erase("text-checked64");
  // The limit applies to the command word as well: "continue" has exactly 8 characters and still
  // fits, so the last two lines differ only by an argument of 9 or 8.
  strict.maxArgumentLength = 8;
  EXPECT_FALSE(strict.isBoundedCommand("pad text-checked64 note.1 7 aGVsbG8="));
  EXPECT_FALSE(strict.isBoundedCommand("continue abcdefghi"));
  EXPECT_TRUE(strict.isBoundedCommand("continue abcdefgh"));
}

TEST(BoundedCommand, Vocabulary) {
  const auto cases = support::json::allCases<KivoBoundedCommand>();
  ASSERT_EQ(cases.size(), 32u);
  EXPECT_EQ(support::json::rawValue(KivoBoundedCommand::doMagic), "do");
  EXPECT_EQ(support::json::rawValue(KivoBoundedCommand::continue_), "continue");
  // The lookup is case-sensitive, which is why the policy lowercases the word before asking.
  EXPECT_EQ(support::json::fromRawValue<KivoBoundedCommand>("Status"), std::nullopt);
  // An arity is 0 or 1, so the sum counts the commands with one argument: approve, deny, continue
  // and cancel.
  int arityOne = 0, validated = 0;
  for (KivoBoundedCommand c : cases) {
    arityOne += arity(c);
    validated += requiresArgumentValidation(c) ? 1 : 0;
  }
  EXPECT_EQ(arityOne, 4);
  EXPECT_EQ(validated, 14);
  EXPECT_EQ(support::json::encode(KivoApprovalPolicy::askEveryStep), "\"ask_every_step\"");
  EXPECT_EQ(support::json::decode<KivoBoundedCommand>("\"do\""), KivoBoundedCommand::doMagic);
  // A raw value has to match as a whole; "always" is merely the start of "always_allow_exact".
  EXPECT_THROW((void)support::json::decode<KivoApprovalPolicy>("\"always\""), support::json::DecodingError);
}

}  // namespace
}  // namespace kivo
