/*
 * Wraps ICU's regex engine behind UTF-8 strings. The constructor compiles the pattern once; each
 * operation then converts its text to UTF-16, creates its own matcher from the shared pattern and
 * turns ICU failures into exceptions. Results go back to UTF-8, as text for replacements and as
 * byte offsets for match groups.
 */
#include "Support/text/regular_expression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "Support/text/icu_strings.h"

namespace support::text {
namespace {

icu::UnicodeString unicode(std::string_view utf8) {
  const std::u16string utf16 = detail::toUTF16(utf8);
  // This constructor copies the units, so the result outlives the local UTF-16 string.
  return icu::UnicodeString(utf16.data(), static_cast<int32_t>(utf16.size()));
}

std::string utf8Of(const icu::UnicodeString& text) {
  return detail::toUTF8(std::u16string_view(text.getBuffer(), static_cast<std::size_t>(text.length())));
}

}  // namespace

RegularExpression::RegularExpression(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  // Flags are 0, so options can come only from the pattern itself, such as "(?i)".
  pattern_.reset(icu::RegexPattern::compile(unicode(pattern), 0, parseError, status));
  if (U_FAILURE(status) || !pattern_) {
    throw std::invalid_argument("Invalid regular expression: " + std::string(pattern));
  }
}

// Defined here, where RegexPattern is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
RegularExpression::~RegularExpression() = default;
// A moved-from object holds no pattern, and the matching methods dereference it unchecked, so it
// may only be assigned to or destroyed.
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

bool RegularExpression::search(std::string_view utf8) const {
  // The matcher refers to this string rather than copying it, so it must be a named variable that
  // outlives the matcher.
  const icu::UnicodeString text = unicode(utf8);
  UErrorCode status = U_ZERO_ERROR;
  // A matcher is per call: the compiled pattern is shared, matchers are not thread-safe.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
  detail::checkICU(status, "regular expression matcher");
  const bool found = matcher->find(0, status);
  detail::checkICU(status, "regular expression search");
  return found;
}

std::optional<std::vector<std::optional<RegularExpression::Group>>> RegularExpression::firstMatch(
    std::string_view utf8) const {
  // Kept beside the ICU string because group offsets are measured on it later.
  const std::u16string utf16 = detail::toUTF16(utf8);
  const icu::UnicodeString text(utf16.data(), static_cast<int32_t>(utf16.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
  detail::checkICU(status, "regular expression matcher");
  const bool found = matcher->find(0, status);
  detail::checkICU(status, "regular expression search");
  if (!found) return std::nullopt;
  // UTF-16 indices become UTF-8 offsets by measuring the UTF-8 form of the text before them.
  const auto utf8Offset = [&utf16](int32_t index) {
    return detail::toUTF8(std::u16string_view(utf16).substr(0, static_cast<std::size_t>(index))).size();
  };
  std::vector<std::optional<Group>> groups;
  // groupCount() leaves out group 0, the whole match, hence `<=`.
  for (int32_t group = 0; group <= matcher->groupCount(); ++group) {
    const int32_t begin = matcher->start(group, status);
    const int32_t end = matcher->end(group, status);
    detail::checkICU(status, "regular expression group");
    // ICU reports -1 for a group that took no part. A group that matched empty text is present,
    // with begin equal to end.
    if (begin < 0) {
      groups.emplace_back();
    } else {
      groups.emplace_back(Group{utf8Offset(begin), utf8Offset(end)});
    }
  }
  return groups;
}

std::string RegularExpression::replaceAll(std::string_view utf8, std::string_view replacement) const {
  const icu::UnicodeString text = unicode(utf8);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
  detail::checkICU(status, "regular expression matcher");
  // The replacement is parsed by ICU, so a literal `$` or `\` in it must be escaped by the caller.
  const icu::UnicodeString result = matcher->replaceAll(unicode(replacement), status);
  detail::checkICU(status, "regular expression replacement");
  return utf8Of(result);
}

}  // namespace support::text
