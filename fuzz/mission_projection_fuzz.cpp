// Decodes arbitrary bytes as the presentation values offered to the host application: a mission
// projection, an interaction spine and a motion budget. Whatever decodes must read back from its
// own encoding unchanged; a decoded budget is then lowered to caps taken from its own numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "KivoProtocol/operator/interaction_spine.h"
#include "KivoProtocol/operator/mission_projection.h"
#include "KivoProtocol/operator/motion_budget.h"
#include "Support/json/codec.h"

namespace {

template <class T>
bool tryDecode(std::string_view json, T& out) {
  try {
    out = support::json::decode<T>(json);
    return true;
  } catch (const support::json::DecodingError&) {}
  return false;
}

template <class T>
bool checkRoundTrip(std::string_view json, T& value) {
  if (!tryDecode(json, value)) return false;
  T again;
  if (!tryDecode(support::json::encode(value), again) || !(again == value)) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  kivo::KivoMissionProjection projection;
  (void)checkRoundTrip(json, projection);
  kivo::KivoInteractionSpine spine;
  (void)checkRoundTrip(json, spine);

  kivo::KivoMotionBudget budget;
  if (checkRoundTrip(json, budget)) {
    for (const double cap :
         {budget.framesPerSecond, budget.transitionDuration, -budget.framesPerSecond, std::nan("")}) {
      const kivo::KivoMotionBudget capped = budget.capped(cap);
      if (capped.activity != budget.activity || capped.transitionDuration != budget.transitionDuration) std::abort();
      if (cap > 0 ? capped.framesPerSecond > budget.framesPerSecond
                  : capped.framesPerSecond != 0 || capped.allowsContinuousMotion) {
        std::abort();
      }
      if (!(capped.frameInterval() > 0)) std::abort();
    }
  }
  return 0;
}
