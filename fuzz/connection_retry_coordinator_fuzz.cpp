// Decodes arbitrary bytes as a persisted connection retry coordinator, then drives it with every
// operation at fuzzed times (the bytes after the first NUL choose operations, routes, paths and
// times, NaN and infinities included). No operation may fail, a plan never waits a negative or
// NaN time, and a coordinator that can be written reads back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "KivoProtocol/operator/connection_retry_coordinator.h"
#include "Support/json/codec.h"

namespace {

using kivo::KivoConnectionNetworkPath;
using kivo::KivoConnectionRetryCoordinator;
using kivo::KivoConnectionRoute;

bool tryDecode(std::string_view json, KivoConnectionRetryCoordinator& out) {
  try {
    out = support::json::decode<KivoConnectionRetryCoordinator>(json);
    return true;
  } catch (const support::json::DecodingError&) {}
  return false;
}

support::Date consumeTime(FuzzedDataProvider& fdp, support::Date base) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return support::Date::fromTimeIntervalSinceReferenceDate(std::numeric_limits<double>::quiet_NaN());
    case 1: return support::Date::fromTimeIntervalSinceReferenceDate(std::numeric_limits<double>::infinity());
    case 2: return support::Date::fromTimeIntervalSinceReferenceDate(fdp.ConsumeFloatingPoint<double>());
    default: return base.addingTimeInterval(fdp.ConsumeFloatingPointInRange<double>(-100.0, 1000.0));
  }
}

void checkPlan(const KivoConnectionRetryCoordinator& coordinator, support::Date now, bool remote) {
  const auto plan = coordinator.nextPlan(now, remote);
  if (plan && !(plan->delay() >= 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(text, '\0', size);
  const std::size_t jsonSize = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
  KivoConnectionRetryCoordinator coordinator;
  if (!tryDecode(std::string_view(text, jsonSize), coordinator)) return 0;

  const std::size_t scriptStart = nul ? jsonSize + 1 : size;
  FuzzedDataProvider fdp(data + scriptStart, size - scriptStart);
  support::Date base = coordinator.startedAt.value_or(support::Date());
  if (std::isnan(base.timeIntervalSinceReferenceDate())) base = support::Date();
  for (int step = 0; step < 64 && fdp.remaining_bytes() > 0; ++step) {
    const support::Date now = consumeTime(fdp, base);
    const auto route = fdp.ConsumeBool() ? KivoConnectionRoute::localPeer : KivoConnectionRoute::remoteEndpoint;
    switch (fdp.ConsumeIntegralInRange<int>(0, 6)) {
      case 0: coordinator.start(now, fdp.PickValueInArray(support::json::allCases<KivoConnectionNetworkPath>())); break;
      case 1:
        coordinator.update(fdp.PickValueInArray(support::json::allCases<KivoConnectionNetworkPath>()), now);
        break;
      case 2: coordinator.noteAttempt(route, now); break;
      case 3: coordinator.noteConnected(route, now); break;
      case 4: coordinator.noteDisconnected(now); break;
      default: checkPlan(coordinator, now, fdp.ConsumeBool()); break;
    }
  }
  for (const bool remote : {false, true}) checkPlan(coordinator, base, remote);

  std::string encoded;
  try {
    encoded = support::json::encode(coordinator);
  } catch (const support::json::EncodingError&) {
    return 0;  // a NaN or infinite instant has no JSON form
  }
  KivoConnectionRetryCoordinator again;
  if (!tryDecode(encoded, again) || !(again == coordinator)) std::abort();
  return 0;
}
