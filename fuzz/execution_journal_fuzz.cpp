// Decodes arbitrary bytes as an execution journal, as the journal store reads one from disk, and
// runs the belongs-to-plan check on it. Whatever decodes must survive an encoding round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/runner/execution_journal.h"
#include "Support/json/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kivo::runner::ExecutionJournal journal;
  try {
    journal = support::json::decode<kivo::runner::ExecutionJournal>(text);
  } catch (const support::json::DecodingError&) {
    return 0;
  }
  (void)journal.belongs(journal.planID);
  const auto again = support::json::decode<kivo::runner::ExecutionJournal>(support::json::encode(journal));
  if (!(again == journal)) __builtin_trap();
  return 0;
}
