#include "Brannic/core/output_redaction.h"

#include <simdjson.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "Platform/appgroup/standard_directories.h"
#include "Support/text/whitespace.h"

namespace brannic {
namespace {

// The three masks are matched by hand rather than by a regular-expression engine, so that the
// runner host does not load and compile one at start. Each matcher reproduces, to the byte, what
// these ICU regular expressions replace (the differential fuzz target holds them to it):
//   (?i)(password|passwd|token|secret|api[_-]?key|authorization|cookie|private[_-]?key)\s*[:=]\s*[^\s,;]+
//     -> "<redacted>"
//   (?i)(https?://)[^\s/@]+:[^\s/@]+@  -> "$1<redacted>@"
//   /Users/[^/\s]+                     -> "<user-home>"
//   /home/[^/\s]+                      -> "<user-home>"
// They run after the running user's own home, which is matched as a literal that no file-name
// character follows (the regular expression "<home>(?![A-Za-z0-9._-])").
// That engine reads the text as UTF-16, so ill-formed UTF-8 comes back as U+FFFD; its case-
// insensitive words compare full case foldings ("PAẞWORD" is a password), a lone optional letter
// its simple folding, and "\s" is the White_Space property.

constexpr std::size_t kNoMatch = std::string_view::npos;

// The text with every ill-formed subpart replaced by U+FFFD, as the engine's own conversion
// does; the text itself when well formed, which is the usual case and costs one scan.
std::string wellFormed(std::string text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return text;
  std::string result;
  icu::UnicodeString::fromUTF8(text).toUTF8String(result);
  return result;
}

// Code points of well-formed UTF-8.
std::size_t widthAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t codePointAt(std::string_view text, std::size_t i, std::size_t width) {
  const auto byteAt = [&](std::size_t at) { return static_cast<char32_t>(static_cast<unsigned char>(text[at])); };
  switch (width) {
    case 1: return byteAt(i);
    case 2: return ((byteAt(i) & 0x1F) << 6) | (byteAt(i + 1) & 0x3F);
    case 3: return ((byteAt(i) & 0x0F) << 12) | ((byteAt(i + 1) & 0x3F) << 6) | (byteAt(i + 2) & 0x3F);
    default:
      return ((byteAt(i) & 0x07) << 18) | ((byteAt(i + 1) & 0x3F) << 12) | ((byteAt(i + 2) & 0x3F) << 6) |
             (byteAt(i + 3) & 0x3F);
  }
}

// ---- character classes --------------------------------------------------------------------

bool isWhiteSpace(char32_t c) { return support::text::isWhitespaceOrNewline(c); }

// The full case folding of `c` when it consists of ASCII only (ASCII folds to itself, letters
// to lower case), or empty: a code point folding to anything else, or to ASCII plus a combining
// mark, never matches a word made of ASCII letters.
std::string_view asciiFolding(char32_t c) {
  static constexpr std::array<char, 128> kLower = [] {
    std::array<char, 128> lower{};
    for (std::size_t i = 0; i < lower.size(); ++i) {
      lower[i] = static_cast<char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
    }
    return lower;
  }();
  if (c < 0x80) return std::string_view(&kLower[c], 1);
  switch (c) {
    case 0x00DF:  // sharp s
    case 0x1E9E:  // capital sharp s
      return "ss";
    case 0x017F:  // long s
      return "s";
    case 0x212A:  // Kelvin sign
      return "k";
    case 0xFB00: return "ff";
    case 0xFB01: return "fi";
    case 0xFB02: return "fl";
    case 0xFB03: return "ffi";
    case 0xFB04: return "ffl";
    case 0xFB05:
    case 0xFB06: return "st";
    default: return {};
  }
}

// Matches the lower-case ASCII `word` case-insensitively at `i`; the end of the match or kNoMatch.
// A folding that runs past the word's end does not match (it cannot be split).
std::size_t matchWord(std::string_view text, std::size_t i, std::string_view word) {
  std::size_t matched = 0;
  while (matched < word.size()) {
    if (i >= text.size()) return kNoMatch;
    const std::size_t width = widthAt(text, i);
    const std::string_view folded = asciiFolding(codePointAt(text, i, width));
    if (folded.empty() || word.substr(matched, folded.size()) != folded) return kNoMatch;
    matched += folded.size();
    i += width;
  }
  return i;
}

// One optional "s" compared by simple case folding: "s", "S" and the long s.
std::size_t matchOptionalS(std::string_view text, std::size_t i) {
  if (i >= text.size()) return kNoMatch;
  if (text[i] == 's' || text[i] == 'S') return i + 1;
  if (text.compare(i, 2, "\xC5\xBF") == 0) return i + 2;
  return kNoMatch;
}

// The end of the run of code points from `i` that `inRun` accepts, and their count.
template <typename Accept>
std::size_t runEnd(std::string_view text, std::size_t i, Accept inRun) {
  while (i < text.size()) {
    const std::size_t width = widthAt(text, i);
    if (!inRun(codePointAt(text, i, width))) break;
    i += width;
  }
  return i;
}

std::size_t skipWhiteSpace(std::string_view text, std::size_t i) {
  return runEnd(text, i, [](char32_t c) { return isWhiteSpace(c); });
}

// ---- the three masks ----------------------------------------------------------------------

// A credential word, optional white space, ":" or "=", optional white space, then a value up to
// white space, "," or ";". `replacement` receives what stands for the match.
std::size_t credentialAssignment(std::string_view text, std::size_t i, std::string& replacement) {
  const auto afterWord = [&](std::size_t end) -> std::size_t {
    if (end == kNoMatch) return kNoMatch;
    std::size_t at = skipWhiteSpace(text, end);
    if (at >= text.size() || (text[at] != ':' && text[at] != '=')) return kNoMatch;
    at = skipWhiteSpace(text, at + 1);
    const std::size_t valueEnd = runEnd(text, at, [](char32_t c) { return !isWhiteSpace(c) && c != ',' && c != ';'; });
    return valueEnd > at ? valueEnd : kNoMatch;
  };
  // "api" and "private" take "_", "-" or nothing before "key".
  const auto joinedWithKey = [&](std::string_view head) -> std::size_t {
    const std::size_t headEnd = matchWord(text, i, head);
    if (headEnd == kNoMatch) return kNoMatch;
    if (headEnd < text.size() && (text[headEnd] == '_' || text[headEnd] == '-')) {
      if (const std::size_t end = afterWord(matchWord(text, headEnd + 1, "key")); end != kNoMatch) return end;
    }
    return afterWord(matchWord(text, headEnd, "key"));
  };
  std::size_t end = kNoMatch;
  for (std::string_view word : {"password", "passwd", "token", "secret"}) {
    if ((end = afterWord(matchWord(text, i, word))) != kNoMatch) break;
  }
  if (end == kNoMatch) end = joinedWithKey("api");
  if (end == kNoMatch) end = afterWord(matchWord(text, i, "authorization"));
  if (end == kNoMatch) end = afterWord(matchWord(text, i, "cookie"));
  if (end == kNoMatch) end = joinedWithKey("private");
  if (end != kNoMatch) replacement = "<redacted>";
  return end;
}

// An http or https scheme with "://", a user and a password separated by ":" (neither holding
// white space, "/" or "@"), and "@": the scheme as written stays.
std::size_t urlUserInfo(std::string_view text, std::size_t i, std::string& replacement) {
  const std::size_t httpEnd = matchWord(text, i, "http");
  if (httpEnd == kNoMatch) return kNoMatch;
  std::size_t schemeEnd = kNoMatch;
  if (const std::size_t sEnd = matchOptionalS(text, httpEnd); sEnd != kNoMatch) {
    schemeEnd = matchWord(text, sEnd, "://");
  }
  if (schemeEnd == kNoMatch) schemeEnd = matchWord(text, httpEnd, "://");
  if (schemeEnd == kNoMatch) return kNoMatch;
  // Both parts come from one run of allowed code points; the run needs a ":" with at least one
  // code point on each side of it, and an "@" right after it.
  std::size_t count = 0;
  bool separated = false;
  std::size_t lastColon = kNoMatch;
  std::size_t at = schemeEnd;
  while (at < text.size()) {
    const std::size_t width = widthAt(text, at);
    const char32_t c = codePointAt(text, at, width);
    if (isWhiteSpace(c) || c == '/' || c == '@') break;
    if (lastColon != kNoMatch) separated = true;  // a code point after a ":" that had one before it
    if (c == ':' && count > 0) lastColon = count;
    ++count;
    at += width;
  }
  if (!separated || at >= text.size() || text[at] != '@') return kNoMatch;
  replacement.assign(text.substr(i, schemeEnd - i));
  replacement.append("<redacted>@");
  return at + 1;
}

// `prefix` and the account name up to the next "/" or white space.
std::size_t homeWithAccount(std::string_view text, std::size_t i, std::string_view prefix, std::string& replacement) {
  if (text.compare(i, prefix.size(), prefix) != 0) return kNoMatch;
  const std::size_t start = i + prefix.size();
  const std::size_t end = runEnd(text, start, [](char32_t c) { return c != '/' && !isWhiteSpace(c); });
  if (end == start) return kNoMatch;
  replacement = kUserHomePlaceholder;
  return end;
}

std::size_t usersHome(std::string_view text, std::size_t i, std::string& replacement) {
  return homeWithAccount(text, i, "/Users/", replacement);
}

std::size_t linuxHome(std::string_view text, std::size_t i, std::string& replacement) {
  return homeWithAccount(text, i, "/home/", replacement);
}

bool isFileNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The home as written, unless a file-name character follows it: "/root" masks "/root/x" and
// "/root:" but not "/rootfs".
std::size_t ownHome(std::string_view text, std::size_t i, std::string_view home, std::string& replacement) {
  if (text.compare(i, home.size(), home) != 0) return kNoMatch;
  const std::size_t end = i + home.size();
  if (end < text.size() && isFileNameCharacter(text[end])) return kNoMatch;
  replacement = kUserHomePlaceholder;
  return end;
}

// Every non-overlapping match, leftmost first, replaced; scanning resumes after each match.
template <typename Matcher>
std::string replaceMatches(std::string text, Matcher match) {
  std::string result;
  std::string replacement;
  bool matched = false;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = match(std::string_view(text), i, replacement);
    if (end == kNoMatch) {
      i += widthAt(text, i);
      continue;
    }
    result.append(text, copied, i - copied);
    result.append(replacement);
    copied = i = end;
    matched = true;
  }
  if (!matched) return text;
  result.append(text, copied, std::string::npos);
  return result;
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
  return redactCommandOutput(text, workspaceRoot, runningUserHomeSpellings());
}

std::string redactCommandOutput(std::string_view text, std::optional<std::string_view> workspaceRoot,
                                std::span<const std::string> ownHomes) {
  if (text.empty()) return {};
  std::string current =
      wellFormed(workspaceRoot && !workspaceRoot->empty() ? replaceLiteral(text, *workspaceRoot, kWorkspacePlaceholder)
                                                          : std::string(text));
  for (const std::string& home : ownHomes) {
    if (home.empty()) continue;
    current = replaceMatches(std::move(current), [&home](std::string_view t, std::size_t i, std::string& replacement) {
      return ownHome(t, i, home, replacement);
    });
  }
  current = replaceMatches(std::move(current), credentialAssignment);
  current = replaceMatches(std::move(current), urlUserInfo);
  current = replaceMatches(std::move(current), usersHome);
  return replaceMatches(std::move(current), linuxHome);
}

std::vector<std::string> homeSpellings(std::string_view home) {
  std::vector<std::string> spellings;
  if (!home.starts_with('/') || !simdjson::validate_utf8(home.data(), home.size())) return spellings;
  const auto add = [&spellings](std::string spelling) {
    while (spelling.size() > 1 && spelling.back() == '/') spelling.pop_back();
    if (spelling == "/" || spelling.find('\0') != std::string::npos) return;
    if (std::find(spellings.begin(), spellings.end(), spelling) == spellings.end()) {
      spellings.push_back(std::move(spelling));
    }
  };
  add(std::string(home));
  add(std::filesystem::path(home).lexically_normal().string());
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(std::filesystem::path(home), error);
  if (!error && simdjson::validate_utf8(real.native().data(), real.native().size())) add(real.string());
  std::stable_sort(spellings.begin(), spellings.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return spellings;
}

const std::vector<std::string>& runningUserHomeSpellings() {
  static const std::vector<std::string> spellings =
      homeSpellings(platform::appgroup::StandardDirectories::current().home);
  return spellings;
}

}  // namespace brannic
