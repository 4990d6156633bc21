// Feeds arbitrary text to the receipt routine command parser that the command safety policy runs.
// Every accepted command must give itself back from its canonical text, and never carry an
// identifier that reads as an option.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "KivoProtocol/receipts/routine_command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto command = kivo::KivoReceiptRoutineCommand::parse(text);
  if (!command) return 0;
  const auto again = kivo::KivoReceiptRoutineCommand::parse(command->command());
  if (!again || !(*again == *command)) __builtin_trap();
  if (command->receiptID().empty() || command->receiptID().front() == '-') __builtin_trap();
  return 0;
}
