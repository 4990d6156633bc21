// Feeds arbitrary bytes to the compiler-diagnostics scan as a failed tool's stdout and stderr,
// split at a point the input chooses: it never fails and its line is at most 1,000 characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Brannic/workers/apple/compiler_diagnostics.h"
#include "Support/text/graphemes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t split = std::min<std::size_t>(bytes.size(), std::size_t{data[0]} * 16);
  const auto line = brannic::parseCompilerDiagnostics(bytes.substr(0, split), bytes.substr(split),
                                                      "/task/native-apple-v1", "App/Main.swift", "Tests/UI.swift");
  if (line && support::text::characterCount(*line) > brannic::kDiagnosticResultCharacters) std::abort();
  return 0;
}
