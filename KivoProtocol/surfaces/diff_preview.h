// A bounded, classified view of the diff or change summary a receipt recorded: at most 80 lines
// of the first 8,000 characters, each marked header, added, removed or context when the text is
// a unified diff, plain context otherwise; it says when it cut. Previews are memoised per text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/json/enum.h"

namespace kivo {

class KivoReceiptDiffPreview {
 public:
  SUPPORT_JSON_NESTED_STRING_ENUM(Kind, (header, "header"), (added, "added"), (removed, "removed"),
                                  (context, "context"));

  struct Line {
    std::int64_t id = 0;
    std::string text;
    Kind kind = Kind::context;

    friend bool operator==(const Line&, const Line&) = default;
  };

  static constexpr std::size_t kCharacterLimit = 8'000;
  static constexpr std::size_t kLineLimit = 80;
  static constexpr std::int64_t kCachedTextBytes = 65'536;
  static constexpr const char* detail =
      "Saved evidence may include existing workspace edits. Review the receipt's checks separately.";

  // Absent for an absent text or one that is blank after trimming white space and line breaks.
  static std::optional<KivoReceiptDiffPreview> make(const std::optional<std::string_view>& text);

  const std::vector<Line>& lines() const { return lines_; }
  bool isUnifiedDiff() const { return isUnifiedDiff_; }
  bool isTruncated() const { return isTruncated_; }
  std::string title() const;

  friend bool operator==(const KivoReceiptDiffPreview&, const KivoReceiptDiffPreview&) = default;

 private:
  KivoReceiptDiffPreview() = default;
  static KivoReceiptDiffPreview build(std::string_view text);

  std::vector<Line> lines_;
  bool isUnifiedDiff_ = false;
  bool isTruncated_ = false;
};

}  // namespace kivo
