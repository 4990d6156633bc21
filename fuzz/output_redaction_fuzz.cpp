// Differential: the runner host's hand-written output redaction against the regular-expression
// redaction it replaced, on the same text and workspace root; any difference in the output, a
// single byte included, traps. The first byte gives the length of the workspace root taken from
// the bytes after it (0: no root); the rest is the command output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Brannic/core/output_redaction.h"
#include "Brannic/core/testing/regex_output_redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t rootLength = std::min<std::size_t>(data[0] % 32, bytes.size());
  const std::optional<std::string_view> root =
      rootLength == 0 ? std::nullopt : std::optional<std::string_view>(bytes.substr(0, rootLength));
  const std::string_view text = bytes.substr(rootLength);
  // The running user's own home in its spellings, and one that lies outside /home and /Users.
  static const std::vector<std::string> homes = [] {
    std::vector<std::string> spellings = brannic::runningUserHomeSpellings();
    spellings.push_back("/var/lib/k.user");
    return spellings;
  }();
  const std::string handWritten = brannic::redactCommandOutput(text, root, homes);
  const std::string reference = brannic::testing::regexRedactCommandOutput(text, root, homes);
  if (handWritten != reference) __builtin_trap();
  return 0;
}
