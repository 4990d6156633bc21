// The output redaction written with ICU regular expressions, kept as the reference that the
// runner host's hand-written matchers (Brannic/core/output_redaction.h) are held to: tests and
// the differential fuzz target include it, the runner host never does, so it does not load
// ICU's regular expressions at start. Header-only on purpose: nothing here reaches BrannicLib.
//
//   EXPECT_EQ(redactCommandOutput(text, root), testing::regexRedactCommandOutput(text, root));
#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brannic::testing {

struct RegexRedactionRule {
  const char* pattern;
  const char* replacement;
};

inline constexpr std::array<RegexRedactionRule, 4> kRegexRedactionRules{{
    {R"((?i)(password|passwd|token|secret|api[_-]?key|authorization|cookie|private[_-]?key)\s*[:=]\s*[^\s,;]+)",
     "<redacted>"},
    {R"((?i)(https?://)[^\s/@]+:[^\s/@]+@)", "$1<redacted>@"},
    {R"(/Users/[^/\s]+)", "<user-home>"},
    {R"(/home/[^/\s]+)", "<user-home>"},
}};

// Compiled once; a rule whose pattern does not compile stays null and is skipped.
inline const std::array<std::unique_ptr<icu::RegexPattern>, kRegexRedactionRules.size()>&
compiledRegexRedactionRules() {
  static const std::array<std::unique_ptr<icu::RegexPattern>, kRegexRedactionRules.size()> compiled = [] {
    std::array<std::unique_ptr<icu::RegexPattern>, kRegexRedactionRules.size()> patterns;
    for (std::size_t i = 0; i < kRegexRedactionRules.size(); ++i) {
      UErrorCode status = U_ZERO_ERROR;
      UParseError parseError;
      std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
          icu::UnicodeString::fromUTF8(kRegexRedactionRules[i].pattern), 0, parseError, status));
      if (U_SUCCESS(status)) patterns[i] = std::move(pattern);
    }
    return patterns;
  }();
  return compiled;
}

// Every match of `pattern` in `text` replaced by `replacement`; `text` unchanged when the pattern
// does not compile.
inline void regexReplaceAll(icu::UnicodeString& text, const icu::RegexPattern* pattern, const char* replacement) {
  if (pattern == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return;
  icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString::fromUTF8(replacement), status);
  matcher.reset();  // it reads `text`, which is about to change
  if (U_SUCCESS(status)) text = replaced;
}

// A home directory as a literal that no file-name character follows.
inline std::unique_ptr<icu::RegexPattern> ownHomePattern(const std::string& home) {
  std::string pattern;
  for (const char c : home) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (byte < 0x80 && !alphanumeric) pattern += '\\';
    pattern += c;
  }
  pattern += "(?![A-Za-z0-9._\\-])";
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

inline std::string regexRedactCommandOutput(std::string_view text, std::optional<std::string_view> workspaceRoot,
                                            std::span<const std::string> ownHomes = {}) {
  if (text.empty()) return {};
  std::string literal;
  if (workspaceRoot && !workspaceRoot->empty()) {
    std::size_t start = 0;
    for (std::size_t found = text.find(*workspaceRoot); found != std::string_view::npos;
         found = text.find(*workspaceRoot, start)) {
      literal.append(text.substr(start, found - start));
      literal.append("<workspace>");
      start = found + workspaceRoot->size();
    }
    literal.append(text.substr(start));
  } else {
    literal.assign(text);
  }
  icu::UnicodeString current = icu::UnicodeString::fromUTF8(literal);
  for (const std::string& home : ownHomes) {
    if (home.empty()) continue;
    regexReplaceAll(current, ownHomePattern(home).get(), "<user-home>");
  }
  const auto& patterns = compiledRegexRedactionRules();
  for (std::size_t i = 0; i < kRegexRedactionRules.size(); ++i) {
    regexReplaceAll(current, patterns[i].get(), kRegexRedactionRules[i].replacement);
  }
  std::string result;
  current.toUTF8String(result);
  return result;
}

}  // namespace brannic::testing
