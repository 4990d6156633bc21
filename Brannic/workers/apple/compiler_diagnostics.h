// The one line that explains why an Apple developer tool failed: the first compiler error of
// the form "file:line[:column]: error: message" in the tool's output, its file rewritten to the
// approved workspace-relative path when it names the task's source or UI-test file, terminal
// escapes and control characters stripped, at most 1,000 characters. Without such a line, the
// first line that starts like a linker, driver or generic error. Pure: reads no file.
//
//   auto line = parseCompilerDiagnostics(out, err, root, "App/Main.swift", std::nullopt);
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brannic {

// Characters (grapheme clusters) scanned of each text and of each line, and kept of the result.
inline constexpr std::size_t kDiagnosticTextCharacters = 128000;
inline constexpr std::size_t kDiagnosticLineCharacters = 4096;
inline constexpr std::size_t kDiagnosticResultCharacters = 1000;

// The file names the generated task project gives the approved source and UI tests.
inline constexpr std::string_view kTaskSourceFileNames[] = {"Source.swift", "Sources/Task/Entry.swift"};
inline constexpr std::string_view kTaskUITestsFileName = "UITests.swift";

// Scans `stdout`, then `stderr`; never fails. Ill-formed UTF-8 reads as U+FFFD.
std::optional<std::string> parseCompilerDiagnostics(std::string_view stdout, std::string_view stderr,
                                                    std::string_view taskRoot, std::string_view sourcePath,
                                                    std::optional<std::string_view> uiTestsPath);

// `file` is a candidate C itself, "./" + C, or the task root with C appended as a component.
bool matchesTaskFile(std::string_view file, std::span<const std::string_view> candidates, std::string_view root);

}  // namespace brannic
