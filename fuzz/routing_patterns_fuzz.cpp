// Differential: every linear routing matcher against the regular expression it stands for, on the
// same text (raw, and normalised as the classifiers see it), with and without the literal
// shortcut; the white-space and sentence-break replacements and the actionable clauses against
// what the expressions give; normalising a normalised request again,
// shortcut and all, against normalising it in full. Any difference traps. Texts are kept short
// because some of the expressions backtrack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/surfaces/request_classifiers.h"
#include "KivoProtocol/surfaces/routing_patterns.h"
#include "Support/text/regular_expression.h"
#include "Support/text/whitespace.h"

namespace {

struct Reference {
  const kivo::surfaces::RoutingPattern* matcher;
  support::text::RegularExpression expression;
};

const std::vector<Reference>& references() {
  static const std::vector<Reference> all = [] {
    std::vector<Reference> out;
    for (const auto* p : kivo::surfaces::routingPatterns().all()) out.push_back({p, support::text::RegularExpression(p->expression())});
    return out;
  }();
  return all;
}

void check(std::string_view text) {
  const std::string wellFormed = kivo::surfaces::wellFormed(text);
  const std::uint64_t present = kivo::surfaces::routingLiteralsIn(wellFormed);
  for (const Reference& r : references()) {
    const bool expected = r.expression.search(text);
    if (r.matcher->search(wellFormed) != expected) __builtin_trap();
    if (r.matcher->search(wellFormed, present) != expected) __builtin_trap();
  }
}

// The actionable clauses as the regular expressions give them.
std::string referenceActionableClauses(std::string_view normalized) {
  static const support::text::RegularExpression sentenceBreak(kivo::surfaces::kSentenceBreakPattern);
  static const support::text::RegularExpression negated(kivo::surfaces::routingPatterns().negatedClause.expression());
  static const support::text::RegularExpression contrast(kivo::surfaces::routingPatterns().contrast.expression());
  const std::string broken = sentenceBreak.replaceAll(normalized, "\n");
  std::string result;
  bool first = true;
  std::size_t start = 0;
  while (start <= broken.size()) {
    std::size_t end = broken.find('\n', start);
    if (end == std::string::npos) end = broken.size();
    const std::string_view clause = std::string_view(broken).substr(start, end - start);
    const std::string_view t = support::text::trimWhitespaceAndNewlines(clause);
    if (!(negated.search(t) && !contrast.search(t))) {
      if (!first) result += ' ';
      result += clause;
      first = false;
    }
    start = end + 1;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);

  static const support::text::RegularExpression whiteSpaceRun(kivo::surfaces::kWhiteSpaceRunPattern);
  static const support::text::RegularExpression sentenceBreak(kivo::surfaces::kSentenceBreakPattern);
  if (kivo::surfaces::collapseWhiteSpaceRuns(text) != whiteSpaceRun.replaceAll(text, " ")) __builtin_trap();
  if (kivo::surfaces::breakSentences(text) != sentenceBreak.replaceAll(text, "\n")) __builtin_trap();

  using kivo::KivoSurfaceRoutingPolicy::NormalizedRoutingRequest;
  const NormalizedRoutingRequest once = NormalizedRoutingRequest::of(text);
  check(once.text());
  check(once.actionable());
  if (kivo::KivoSurfaceRoutingPolicy::actionableClauses(text) != referenceActionableClauses(text)) __builtin_trap();
  if (once.actionable() != referenceActionableClauses(once.text())) __builtin_trap();
  if (once.normalizedAgain().text() != kivo::KivoSurfaceRoutingPolicy::normalizedRoutingText(once.text())) {
    __builtin_trap();
  }
  return 0;
}
