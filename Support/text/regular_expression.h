// A regular expression in ICU syntax, compiled once and searched many times, from any thread.
// `^` anchors at the start of the whole text, `\s` also matches line breaks, look-behind and
// inline flags ("(?is)") work; no options are set beyond the pattern's own. Texts are UTF-8;
// ill-formed bytes read as U+FFFD.
#pragma once

#include <unicode/uversion.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace support::text {

class RegularExpression {
 public:
  // Throws std::invalid_argument naming the pattern when it does not compile.
  explicit RegularExpression(std::string_view pattern);
  ~RegularExpression();
  RegularExpression(RegularExpression&&) noexcept;
  RegularExpression& operator=(RegularExpression&&) noexcept;

  // True when a match is found anywhere in `utf8`.
  bool search(std::string_view utf8) const;

  // Where one group of a match lies: UTF-8 byte offsets into the searched text (of its
  // U+FFFD-replaced form when the text is ill-formed).
  struct Group {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  // The groups of the first match anywhere in `utf8` (group 0 is the whole match; a group that
  // took no part in the match is absent), or nothing when there is no match.
  std::optional<std::vector<std::optional<Group>>> firstMatch(std::string_view utf8) const;

  // `utf8` with every non-overlapping match, left to right, replaced by `replacement`. A
  // replacement holding "$1"-style references is expanded with the match's groups; `\` escapes.
  std::string replaceAll(std::string_view utf8, std::string_view replacement) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace support::text
