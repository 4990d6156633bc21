// Pure text classifiers over a typed request: its prose (code fences and embedded HTML or SVG
// documents removed), that prose normalised to one lower-case line, and the predicates that tell
// an explicit no-action request, a request to write and run code, to create a code project, for a
// small runnable demo, a question about file editing, a read-only status question and a request
// to transform supplied prose. English phrase tables and ICU patterns; callable from any thread.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kivo::KivoSurfaceRoutingPolicy {

using PhraseTable = std::span<const std::string_view>;

std::string requestProseForRouting(std::string_view request);
bool isExplicitNoActionRequest(std::string_view request);
bool isRunnableCodeRequest(std::string_view request);
bool isCodeProjectCreationRequest(std::string_view request);
bool isInlineRunnableCodePreviewRequest(std::string_view request);
bool isGeneralFileEditingAvailabilityQuestion(std::string_view request);
bool isExplicitReadOnlyStatusQuestion(std::string_view request);
bool isSuppliedProseTransformation(std::string_view request);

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
