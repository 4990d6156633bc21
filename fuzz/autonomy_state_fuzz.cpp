// Decodes arbitrary bytes as the autonomy aggregate companions read from every state envelope,
// with the plain and the wire coder, then resolves the Now view over it and reads its work-receipt
// views. Whatever decodes must keep the chat request cap, survive a plain encoding round trip and
// project without failing.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "KivoProtocol/autonomy/autonomy_state.h"
#include "KivoProtocol/autonomy/now_view.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/json/codec.h"

namespace {

const support::ManualClock& decodingClock() {
  static const support::ManualClock clock(support::Date::fromTimeIntervalSinceReferenceDate(790'000'000));
  return clock;
}

std::optional<kivo::KivoAutonomyState> decoded(std::string_view text, support::json::DecoderSettings settings) {
  settings.clock = &decodingClock();
  try {
    return support::json::decode<kivo::KivoAutonomyState>(text, settings);
  } catch (const support::json::DecodingError&) {
    return std::nullopt;
  }
}

void project(const kivo::KivoAutonomyState& state) {
  const std::int64_t counts[] = {0, -5, 3, std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t count : counts) {
    const auto now = kivo::KivoNowSemanticResolver::resolve(state, count, std::nullopt);
    if (now.approvalCount < 0) __builtin_trap();
    if (!now.isMeaningful && !(now == kivo::KivoNowSemanticProjection{})) __builtin_trap();
    if (!state.recentReplayRuns.empty()) {
      (void)kivo::KivoNowSemanticResolver::resolve(state, count, state.recentReplayRuns.front());
    }
  }
  const auto receipts = state.workReceipts();
  if (state.workReceiptCount() != static_cast<std::int64_t>(receipts.size())) __builtin_trap();
  if (receipts.empty() == state.latestWorkReceipt().has_value()) __builtin_trap();
  (void)state.activeWorkReceipt();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto state = decoded(text, {})) {
    if (state->chatRequests.size() > kivo::KivoAutonomyState::maxChatRequests) __builtin_trap();
    const auto again = decoded(support::json::encode(*state), {});
    if (!again || !(*again == *state)) __builtin_trap();
    project(*state);
  }
  if (const auto state = decoded(text, kivo::wireDecoderSettings)) project(*state);
  return 0;
}
