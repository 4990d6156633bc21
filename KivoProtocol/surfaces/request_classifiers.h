// Pure text classifiers over a typed request: its prose (code fences and embedded HTML or SVG
// documents removed), that prose normalised to one lower-case line, and the predicates that tell
// an explicit no-action request, a request to write and run code, to create a code project, for a
// small runnable demo, a question about file editing, a read-only status question and a request
// to transform supplied prose. English phrase tables and linear pattern matchers; callable from
// any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KivoProtocol/surfaces/phrase_set.h"

namespace kivo::KivoSurfaceRoutingPolicy {

using PhraseTable = std::span<const std::string_view>;

// A request normalised once, with its actionable clauses and phrase tables worked out at most
// once; every classifier has a form over it, so a routing decision normalises only once.
class NormalizedRoutingRequest {
 public:
  static NormalizedRoutingRequest of(std::string_view request);
  // What normalising this normalised text again gives (often the text itself).
  NormalizedRoutingRequest normalizedAgain() const;

  const std::string& text() const noexcept { return text_; }
  // actionableClauses(text()).
  const std::string& actionable() const;
  // Which of the classifiers' phrase tables occur in text() and in actionable().
  std::uint64_t requestTables() const;
  std::uint64_t clauseTables() const;
  // Which literals the routing patterns need occur in text() and in actionable().
  std::uint64_t requestLiterals() const;
  std::uint64_t clauseLiterals() const;
  // Which of ruleChainPhraseTables() occur in actionable().
  std::uint64_t ruleChainTables() const;

 private:
  explicit NormalizedRoutingRequest(std::string normalized);
  const surfaces::PhraseTables& textFound() const;
  const surfaces::PhraseTables& clauseFound() const;

  std::string text_;
  mutable std::optional<std::string> clauses_;
  mutable std::optional<surfaces::PhraseTables> textFound_;
  mutable std::optional<surfaces::PhraseTables> clauseFound_;
};

std::string requestProseForRouting(std::string_view request);
bool isExplicitNoActionRequest(std::string_view request);
bool isRunnableCodeRequest(std::string_view request);
bool isCodeProjectCreationRequest(std::string_view request);
bool isInlineRunnableCodePreviewRequest(std::string_view request);
bool isGeneralFileEditingAvailabilityQuestion(std::string_view request);
bool isExplicitReadOnlyStatusQuestion(std::string_view request);
bool isSuppliedProseTransformation(std::string_view request);
bool isExplicitNoActionRequest(const NormalizedRoutingRequest& request);
bool isRunnableCodeRequest(const NormalizedRoutingRequest& request);
bool isCodeProjectCreationRequest(const NormalizedRoutingRequest& request);
bool isInlineRunnableCodePreviewRequest(const NormalizedRoutingRequest& request);
bool isGeneralFileEditingAvailabilityQuestion(const NormalizedRoutingRequest& request);
bool isExplicitReadOnlyStatusQuestion(const NormalizedRoutingRequest& request);
bool isSuppliedProseTransformation(const NormalizedRoutingRequest& request);

// The rule chain's phrase tables (at most 64, defined beside the chain), searched together with
// the classifiers' own in the same pass over a request's actionable clauses.
std::vector<std::span<const std::string_view>> ruleChainPhraseTables();

// Shared with the routing rule chain.
std::string normalizedRoutingText(std::string_view text);
bool containsAnyPhrase(std::string_view text, PhraseTable table);
bool startsWithAnyPhrase(std::string_view text, PhraseTable table);
std::string actionableClauses(std::string_view normalized);
bool isAdviceOrHypotheticalQuestion(std::string_view normalized);
bool isSoftRequest(std::string_view normalized);

namespace phrases {
extern const PhraseTable contentExamplePhrases;
}  // namespace phrases

}  // namespace kivo::KivoSurfaceRoutingPolicy
