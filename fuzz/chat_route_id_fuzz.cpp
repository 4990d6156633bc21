// Parses arbitrary bytes as a chat route identifier: an accepted one must give back exactly the
// text it was parsed from, and stay within the length limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "KivoProtocol/state/model_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto selection = kivo::KivoPlatformChatModelSelection::parse(input);
  if (!selection) return 0;
  if (selection->routeID() != input) std::abort();
  if (input.size() > kivo::KivoPlatformChatModelSelection::maximumRouteIDBytes) std::abort();
  if (kivo::KivoPlatformChatModelSelection::parse(selection->routeID()) != selection) std::abort();
  return 0;
}
