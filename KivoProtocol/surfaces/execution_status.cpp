/*
 * Splits a status into words and answers questions about it by looking those words up in fixed
 * lists. The five status functions differ only in their lists; one shared routine lowercases the
 * text, splits it and applies the lists. A word from the exclusion list settles the answer as no,
 * wherever it stands. The answers are independent, so one status can be both failed and cancelled.
 */
#include "KivoProtocol/surfaces/execution_status.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "Support/text/case_mapping.h"

namespace kivo {
namespace {

bool attachesToPrevious(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || c == 0x200D ||
         u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_SPACING_MARK;
}

// ICU's decoder gives a negative value for ill-formed bytes, which therefore separate words.
bool isLetterOrNumber(UChar32 c) {
  if (c < 0) return false;
  return (U_MASK(u_charType(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

// The returned views point into the argument, so its bytes must outlive them.
std::vector<std::string_view> letterOrNumberWords(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  std::vector<std::string_view> words;
  int32_t wordStart = -1;
  int32_t at = 0;
  while (at < length) {
    const int32_t start = at;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // The rest of this character: marks and joiners that attach to its leading scalar.
    while (at < length) {
      // Decodes ahead on a copy of the position, so a scalar that does not attach is left for the
      // outer loop to read as the next character.
      int32_t next = at;
      UChar32 d = 0;
      U8_NEXT(bytes, next, length, d);
      if (d < 0 || !attachesToPrevious(d)) break;
      at = next;
    }
    if (isLetterOrNumber(c)) {
      if (wordStart < 0) wordStart = start;
    } else if (wordStart >= 0) {
      words.push_back(utf8.substr(static_cast<std::size_t>(wordStart), static_cast<std::size_t>(start - wordStart)));
      wordStart = -1;
    }
  }
  // A word that reaches the end of the text has no separator to close it.
  if (wordStart >= 0) words.push_back(utf8.substr(static_cast<std::size_t>(wordStart)));
  return words;
}

namespace KivoExecutionStatusSemantics {
namespace {

template <std::size_t E, std::size_t I>
bool decide(std::string_view status, const std::array<std::string_view, E>& exclusion,
            const std::array<std::string_view, I>& inclusion) {
  // The tokens are views into this string, so it must stay alive while they are used. The lists
  // must be in lower case to match.
  const std::string lowered = support::text::lowercased(status);
  const std::vector<std::string_view> tokens = letterOrNumberWords(lowered);
  if (tokens.empty()) return false;
  const auto listed = [](const auto& table, std::string_view token) {
    return std::find(table.begin(), table.end(), token) != table.end();
  };
  bool included = false;
  // An included word does not end the loop, since a later one may still veto:
  // "completed_with_error" meets "completed" first, then "error", and gives false.
  for (const std::string_view token : tokens) {
    if (listed(exclusion, token)) return false;
    included = included || listed(inclusion, token);
  }
  return included;
}

// Shared by the failed, cancelled and partial answers, which only a negation can veto.
constexpr std::array<std::string_view, 3> negations{"not", "no", "without"};

}  // namespace

bool isCompleted(std::string_view status) {
  // Words for other outcomes veto too, so "partially completed" is not completed. Matching is by
  // whole word, so "done" does not find "undone".
  static constexpr std::array<std::string_view, 20> exclusion{
      "not",          "no",          "without",   "undone",   "incomplete", "failed",   "failure",
      "error",        "blocked",     "cancelled", "canceled", "pending",    "waiting",  "unverified",
      "unsuccessful", "unsucceeded", "aborted",   "stopped",  "partial",    "partially"};
  static constexpr std::array<std::string_view, 10> inclusion{"done",      "complete", "completed",  "succeed",
                                                              "succeeded", "success",  "successful", "verified",
                                                              "skipped",   "passed"};
  return decide(status, exclusion, inclusion);
}

bool isActive(std::string_view status) {
  // Finished and halted states veto activity, as does waiting: "running, paused" is not active.
  static constexpr std::array<std::string_view, 20> exclusion{
      "not",  "no",       "without",   "inactive", "idle",    "paused", "blocked",   "waiting",  "queued",  "pending",
      "done", "complete", "completed", "failed",   "failure", "error",  "cancelled", "canceled", "stopped", "aborted"};
  static constexpr std::array<std::string_view, 7> inclusion{"running", "active",    "progress", "executing",
                                                             "working", "verifying", "planning"};
  return decide(status, exclusion, inclusion);
}

bool isFailed(std::string_view status) {
  // "no error" holds a listed word, yet the shared negations make the answer false.
  static constexpr std::array<std::string_view, 3> inclusion{"failed", "failure", "error"};
  return decide(status, negations, inclusion);
}

bool isCancelled(std::string_view status) {
  static constexpr std::array<std::string_view, 4> inclusion{"cancelled", "canceled", "stopped", "aborted"};
  return decide(status, negations, inclusion);
}

bool isPartial(std::string_view status) {
  static constexpr std::array<std::string_view, 2> inclusion{"partial", "partially"};
  return decide(status, negations, inclusion);
}

}  // namespace KivoExecutionStatusSemantics

}  // namespace kivo
