/*
 * Runs a table of status texts through all five answers, then tests the word splitter on its own.
 * Because each row states every answer, a change to one word list that upsets another answer shows
 * up as well.
 */
#include "KivoProtocol/surfaces/execution_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

namespace status = KivoExecutionStatusSemantics;

struct StatusCase {
  const char* text;
  bool completed, active, failed, cancelled, partial;
};

TEST(KivoExecutionStatusSemantics, FiveAnswers) {
  // "completed with errors" stays completed because "errors" is a different token from "error".
  // "failed without error" is not failed, since "without" vetoes whatever it refers to. "failed,
  // stopped" gives two yes answers, and "runningtask" gives none because it is a single unlisted
  // word.
  const StatusCase cases[] = {
      {"", false, false, false, false, false},
      {"   ", false, false, false, false, false},
      {"Completed", true, false, false, false, false},
      {"DONE", true, false, false, false, false},
      {"succeeded", true, false, false, false, false},
      {"skipped", true, false, false, false, false},
      {"tests passed", true, false, false, false, false},
      {"not completed", false, false, false, false, false},
      {"completed_with_error", false, false, true, false, false},
      {"completed without verification", false, false, false, false, false},
      {"partially completed", false, false, false, false, true},
      {"completed with errors", true, false, false, false, false},
      {"in_progress", false, true, false, false, false},
      {"Running", false, true, false, false, false},
      {"verifying", false, true, false, false, false},
      {"planning-step", false, true, false, false, false},
      {"inactive", false, false, false, false, false},
      {"idle", false, false, false, false, false},
      {"not running", false, false, false, false, false},
      {"runningtask", false, false, false, false, false},
      {"Failed: 2 errors", false, false, true, false, false},
      {"build-failure", false, false, true, false, false},
      {"no error", false, false, false, false, false},
      {"failed without error", false, false, false, false, false},
      {"failed, stopped", false, false, true, true, false},
      {"Canceled by user", false, false, false, true, false},
      {"ABORTED", false, false, false, true, false},
      {"not stopped", false, false, false, false, false},
      {"cancel", false, false, false, false, false},
      {"partially_done", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    // Names the status text in a failure message, as the checks themselves show only true or
    // false.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(status::isCompleted(c.text), c.completed);
    EXPECT_EQ(status::isActive(c.text), c.active);
    EXPECT_EQ(status::isFailed(c.text), c.failed);
    EXPECT_EQ(status::isCancelled(c.text), c.cancelled);
    EXPECT_EQ(status::isPartial(c.text), c.partial);
  }
}

TEST(LetterOrNumberWords, SplitsAtEverythingElse) {
  using Words = std::vector<std::string_view>;
  // The underscore separates words, which is why "in_progress" yields "progress". Digits and
  // letters share a word, as in "2x".
  EXPECT_EQ(letterOrNumberWords("a_b-c.d:e(f) 2x"), (Words{"a", "b", "c", "d", "e", "f", "2x"}));
  // The accent in the second spelling is a separate scalar that stays with its "e". The two
  // spellings are returned as written, not normalised to one form.
  EXPECT_EQ(letterOrNumberWords("caf\u00e9 cafe\u0301!"), (Words{"caf\u00e9", "cafe\u0301"}));
  // Numbers reach beyond ASCII digits: Arabic-Indic digits and the one-half sign both form words.
  EXPECT_EQ(letterOrNumberWords("\u0661\u0662 \u00bd"), (Words{"\u0661\u0662", "\u00bd"}));
  EXPECT_EQ(letterOrNumberWords("--"), Words{});
  // The byte 0xFF is never valid in UTF-8, so it acts as a separator and appears in neither word.
  EXPECT_EQ(letterOrNumberWords("x\xFFy"), (Words{"x", "y"}));
}

}  // namespace
}  // namespace kivo
