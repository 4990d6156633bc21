#include "Brannic/core/output_redaction.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

namespace brannic {
namespace {

struct RedactionRule {
  const char* pattern;
  const char* replacement;
};

constexpr std::array<RedactionRule, 3> kRules{{
    {R"((?i)(password|passwd|token|secret|api[_-]?key|authorization|cookie|private[_-]?key)\s*[:=]\s*[^\s,;]+)",
     "<redacted>"},
    {R"((?i)(https?://)[^\s/@]+:[^\s/@]+@)", "$1<redacted>@"},
    {R"(/Users/[^/\s]+)", "<user-home>"},
}};

// Compiled once; a rule whose pattern does not compile stays null and is skipped.
const std::array<std::unique_ptr<icu::RegexPattern>, 3>& compiledRules() {
  static const std::array<std::unique_ptr<icu::RegexPattern>, 3> compiled = [] {
    std::array<std::unique_ptr<icu::RegexPattern>, 3> patterns;
    for (std::size_t i = 0; i < kRules.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      std::unique_ptr<icu::RegexPattern> pattern(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kRules[i].pattern), 0, parseError, status));
      if (U_SUCCESS(status)) patterns[i] = std::move(pattern);
    }
    return patterns;
  }();
  return compiled;
}

std::string replaceLiteral(std::string_view text, std::string_view needle, std::string_view replacement) {
  std::string result;
  std::size_t start = 0;
  for (std::size_t found = text.find(needle); found != std::string_view::npos; found = text.find(needle, start)) {
    result.append(text.substr(start, found - start));
    result.append(replacement);
    start = found + needle.size();
  }
  result.append(text.substr(start));
  return result;
}

}  // namespace

std::string redactCommandOutput(std::string_view text, std::optional<std::string_view> workspaceRoot) {
  if (text.empty()) return {};
  std::string literal = workspaceRoot && !workspaceRoot->empty()
                            ? replaceLiteral(text, *workspaceRoot, kWorkspacePlaceholder)
                            : std::string(text);
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(literal);
  const auto& patterns = compiledRules();
  for (std::size_t i = 0; i < kRules.size(); ++i) {
    if (!patterns[i]) continue;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(patterns[i]->matcher(current, status));
    if (U_FAILURE(status)) continue;
    icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString::fromUTF8(kRules[i].replacement), status);
    matcher.reset();  // it reads `current`, which is about to change
    if (U_SUCCESS(status)) current = replaced;
  }
  std::string result;
  current.toUTF8String(result);
  return result;
}

}  // namespace brannic
