/*
 * Checks when a preview exists, how its lines are classified, where it is cut, and that equal
 * texts give equal previews. The inputs go through the public factory, so the builder and the
 * cache are exercised together.
 */
#include "KivoProtocol/surfaces/diff_preview.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo {
namespace {

using Kind = KivoReceiptDiffPreview::Kind;

std::vector<Kind> kinds(const KivoReceiptDiffPreview& preview) {
  std::vector<Kind> out;
  for (const auto& line : preview.lines()) out.push_back(line.kind);
  return out;
}

// Ends each line with a break, so a count of 80 gives exactly 80 lines with no empty one after
// them.
std::string lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

TEST(KivoReceiptDiffPreview, NothingToPreview) {
  EXPECT_FALSE(KivoReceiptDiffPreview::make(std::nullopt));
  EXPECT_FALSE(KivoReceiptDiffPreview::make(""));
  EXPECT_FALSE(KivoReceiptDiffPreview::make(" \n\t\r\n "));
}

TEST(KivoReceiptDiffPreview, ClassifiesAUnifiedDiff) {
  // The last line starts with a plus sign that carries a combining accent. That is a different
  // character from "+", so the line stays context even inside a unified diff.
  const auto preview = KivoReceiptDiffPreview::make(
      "diff --git a/x b/x\nindex 1..2\n--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new\n same\n+\u0301odd");
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->isUnifiedDiff());
  EXPECT_FALSE(preview->isTruncated());
  EXPECT_EQ(preview->title(), "Recorded diff excerpt");
  EXPECT_EQ(kinds(*preview), (std::vector<Kind>{Kind::header, Kind::header, Kind::header, Kind::header, Kind::header,
                                                Kind::removed, Kind::added, Kind::context, Kind::context}));
  EXPECT_EQ(preview->lines()[7].text, " same");
  EXPECT_EQ(preview->lines()[8].id, 8);
}

TEST(KivoReceiptDiffPreview, WithoutAllThreeMarkersEveryLineIsContext) {
  // The "--- " marker is missing, so even "+new" and "-old" are left as context.
  const auto preview = KivoReceiptDiffPreview::make("+++ b/x\n@@ -1 +1 @@\n+new\n-old");
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->isUnifiedDiff());
  EXPECT_EQ(preview->title(), "Recorded change summary");
  EXPECT_EQ(kinds(*preview), std::vector<Kind>(4, Kind::context));
  EXPECT_EQ(std::string(KivoReceiptDiffPreview::detail),
            "Saved evidence may include existing workspace edits. Review the receipt's checks separately.");
}

TEST(KivoReceiptDiffPreview, Limits) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t lineCount;
    bool truncated;
    bool unified;
  };
  const std::string longLine(8'001, 'x');
  // The extra break after 80 lines makes an empty 81st line, enough to count as truncated. With
  // 8,000 "y" characters in front, the excerpt ends before the first break and the markers are
  // never seen. After 90 short lines they still fall within the excerpt, so the text is unified
  // although none of the 80 kept lines is a marker.
  const Case cases[] = {
      {"81 lines", lines(81), 80, true, false},
      {"80 lines", lines(80), 80, false, false},
      {"80 lines and a break", lines(80) + "\n", 80, true, false},
      {"8,001 characters", longLine, 1, true, false},
      {"markers past the excerpt", std::string(8'000, 'y') + "\n--- a\n+++ b\n@@ x", 1, true, false},
      {"markers past line 80", lines(90) + "--- a\n+++ b\n@@ x", 80, true, true},
      {"CR LF gives empty lines", "a\r\nb", 3, false, false},
  };
  for (const auto& c : cases) {
    const auto preview = KivoReceiptDiffPreview::make(c.text);
    ASSERT_TRUE(preview) << c.what;
    EXPECT_EQ(preview->lines().size(), c.lineCount) << c.what;
    EXPECT_EQ(preview->isTruncated(), c.truncated) << c.what;
    EXPECT_EQ(preview->isUnifiedDiff(), c.unified) << c.what;
  }
  // The text is ASCII, so 8,000 characters are also 8,000 bytes.
  EXPECT_EQ(KivoReceiptDiffPreview::make(longLine)->lines()[0].text.size(), 8'000u);
}

TEST(KivoReceiptDiffPreview, SameTextSamePreview) {
  const std::string text = "--- a\n+++ b\n@@ x\n+y";
  EXPECT_EQ(KivoReceiptDiffPreview::make(text), KivoReceiptDiffPreview::make(text));
  // At 70,000 bytes this text is longer than the 65,536 given to the cache, and repeated calls
  // must still agree. The comparison is by value, so it does not show whether a stored preview was
  // reused.
  const std::string big(70'000, 'z');
  EXPECT_EQ(KivoReceiptDiffPreview::make(big), KivoReceiptDiffPreview::make(big));
}

}  // namespace
}  // namespace kivo
