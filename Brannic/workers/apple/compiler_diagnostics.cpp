/*
 * Reduces a failed tool's output to a single explanatory line. Both streams go through the same
 * steps: bad bytes replaced, text cut to its budget, escape sequences removed, then each line cut,
 * cleaned, trimmed and matched. A compiler error returns at once, while a line with a known prefix
 * is just remembered, so an error in stderr still beats a fallback found in stdout.
 */
#include "Brannic/workers/apple/compiler_diagnostics.h"

#include <cstdint>
#include <span>

#include "KivoProtocol/runner_host/runner_host_apple_invocation.h"
#include "KivoProtocol/runner_host/utf8_replacement.h"
#include "Support/text/graphemes.h"
#include "Support/text/regular_expression.h"
#include "Support/text/whitespace.h"

namespace brannic {

using kivo::runner_host::containsControlCharacter;
using kivo::runner_host::decodeUTF8Replacing;

namespace {

constexpr std::string_view kCompilerError = R"(^(.+?):([1-9][0-9]*):(?:([1-9][0-9]*):)?\s*(?:fatal )?error:\s*(.+)$)";
// Takes out "\x1b[31m" as a whole; dropping the ESC alone would leave "[31m" in the text.
constexpr std::string_view kEscapeSequence = R"(\x{1B}\[[0-?]*[ -/]*[@-~])";
constexpr std::string_view kFallbackPrefixes[] = {
    "error:", "fatal error:", "ld: ", "Undefined symbols for architecture ", "xcodebuild: error:"};

const support::text::RegularExpression& escapeSequence() {
  static const support::text::RegularExpression expression{kEscapeSequence};
  return expression;
}

// Nothing is put in place of a dropped character, so "2:3:\terror:" becomes "2:3:error:".
std::string withoutControlCharacters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const std::string_view character : support::text::characters(text)) {
    if (!containsControlCharacter(character)) kept += character;
  }
  return kept;
}

std::string firstCharacters(std::string_view text, std::size_t limit) {
  return std::string(support::text::prefixCharacters(text, limit));
}

std::string wellFormed(std::string_view text) {
  return decodeUTF8Replacing(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

// Plain text comparison: case counts and paths are not normalised, so "/r/./Source.swift" does not
// match under root "/r".
bool matchesTaskFile(std::string_view file, std::span<const std::string_view> candidates, std::string_view root) {
  const std::string base = root.ends_with('/') ? std::string(root) : std::string(root) + "/";
  for (const std::string_view candidate : candidates) {
    if (file == candidate || file == "./" + std::string(candidate) || file == base + std::string(candidate)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> parseCompilerDiagnostics(std::string_view stdout, std::string_view stderr,
                                                    std::string_view taskRoot, std::string_view sourcePath,
                                                    std::optional<std::string_view> uiTestsPath) {
  const support::text::RegularExpression compilerError{kCompilerError};
  std::optional<std::string> fallback;
  for (const std::string_view output : {stdout, stderr}) {
    const std::string text = wellFormed(output);
    // The cut comes first, so escape sequences use up part of the text budget.
    const std::string scanned =
        escapeSequence().replaceAll(support::text::prefixCharacters(text, kDiagnosticTextCharacters), "");
    std::size_t start = 0;
    while (start < scanned.size()) {
      std::size_t end = scanned.find('\n', start);
      if (end == std::string::npos) end = scanned.size();
      const std::string_view rawLine = std::string_view(scanned).substr(start, end - start);
      start = end + 1;
      if (rawLine.empty()) continue;
      // Must outlive `line`, which is a view into it.
      const std::string cleaned =
          withoutControlCharacters(support::text::prefixCharacters(rawLine, kDiagnosticLineCharacters));
      const std::string_view line = support::text::trimWhitespaceAndNewlines(cleaned);
      if (const auto groups = compilerError.firstMatch(line)) {
        const auto& file = (*groups)[1];
        const std::string_view fileText = line.substr(file->begin, file->end - file->begin);
        std::optional<std::string_view> label;
        if (matchesTaskFile(fileText, kTaskSourceFileNames, taskRoot)) {
          label = sourcePath;
        } else if (uiTestsPath && matchesTaskFile(fileText, std::span(&kTaskUITestsFileName, 1), taskRoot)) {
          label = *uiTestsPath;
        }
        // Swaps the file alone; the rest, such as ":12:5: error: ...", is kept as matched.
        const std::string result =
            label ? std::string(*label) + std::string(line.substr(file->end)) : std::string(line);
        // Cleaned again because the label comes from the caller and has not been filtered; the
        // limit applies after relabelling.
        return firstCharacters(withoutControlCharacters(result), kDiagnosticResultCharacters);
      }
      // No return here, since a later line may still be a compiler error.
      if (!fallback) {
        for (const std::string_view prefix : kFallbackPrefixes) {
          if (line.starts_with(prefix)) {
            fallback = firstCharacters(line, kDiagnosticResultCharacters);
            break;
          }
        }
      }
    }
  }
  return fallback;
}

}  // namespace brannic
