/*
 * Converts keys between camel case and snake_case by ASCII letters alone, independent of locale;
 * other bytes pass through unchanged. One direction collects word ranges, then joins them in lower
 * case. The other sets the outer underscores aside, rebuilds the words between them and puts the
 * underscores back.
 */
#include "Support/json/key_case.h"

#include <vector>

namespace support::json {
namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Words split at each lower-to-upper transition; a run of capitals is one word that ends before
// the capital that starts the next lower-case word.
std::string toSnakeCase(std::string_view s) {
  if (s.empty()) return {};
  struct Range {
    std::size_t begin, end;
  };
  std::vector<Range> words;
  std::size_t wordStart = 0;
  // Starts at 1 because a capital in first place opens no new word; `URLString` therefore splits
  // first at `R`.
  std::size_t searchStart = 1;
  const std::size_t end = s.size();
  while (true) {
    std::size_t up = searchStart;
    while (up < end && !isUpper(s[up])) ++up;
    if (up >= end) break;
    words.push_back({wordStart, up});
    std::size_t low = up;
    while (low < end && !isLower(s[low])) ++low;
    // No lower-case letter follows, so the rest is one word: `requestID` leaves `ID` for the final
    // push.
    if (low >= end) {
      wordStart = up;
      searchStart = end;
      break;
    }
    // A lone capital starts its own word. After a longer run the word starts one character before
    // `low`: `myURLProperty` has up 2 and low 6, giving ranges 0-2, 2-5 and 5-13.
    if (low == up + 1) {
      wordStart = up;
    } else {
      words.push_back({up, low - 1});
      wordStart = low - 1;
    }
    searchStart = low + 1;
  }
  words.push_back({wordStart, end});
  std::string out;
  out.reserve(s.size() + words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += '_';
    for (std::size_t k = words[i].begin; k < words[i].end; ++k) out += lower(s[k]);
  }
  return out;
}

// The result views `out`, so it lasts only until `out` next changes; `s` must not view `out`,
// which is cleared first.
std::string_view fromSnakeCase(std::string_view s, std::string& out) {
  out.clear();
  const std::size_t first = s.find_first_not_of('_');
  // Empty or all underscores: returned as it is, which also keeps `s.size() - 1` below from
  // wrapping.
  if (first == std::string_view::npos) {
    out.assign(s);
    return out;
  }
  std::size_t last = s.size() - 1;
  while (last > first && s[last] == '_') --last;
  const std::string_view body = s.substr(first, last - first + 1);
  out.assign(s.substr(0, first));
  if (body.find('_') == std::string_view::npos) {
    out += body;  // no separator: left as it is, it may already be camel case
  } else {
    bool firstWord = true;
    std::size_t i = 0;
    while (i < body.size()) {
      // Repeated inner underscores collapse: `a__b` gives `aB`.
      if (body[i] == '_') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < body.size() && body[j] != '_') ++j;
      for (std::size_t k = i; k < j; ++k) {
        out += (!firstWord && k == i) ? upper(body[k]) : lower(body[k]);
      }
      firstWord = false;
      i = j;
    }
  }
  out.append(s.substr(last + 1));
  return out;
}

}  // namespace support::json
