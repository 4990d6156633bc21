/*
 * Brings a stream state's numbers into bounds at construction: the six-value overload fills a
 * default state and hands it to the overload that clamps, so both ways of construction share one
 * set of rules.
 */
#include "KivoProtocol/state/screen_stream_state.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoPictureInPictureState);
SUPPORT_JSON_DEFINE(KivoScreenStreamState);

KivoScreenStreamState KivoScreenStreamState::make(KivoScreenStreamState fields) {
  fields.targetFramesPerSecond = KivoScreenStreamLimits::clampFramesPerSecond(fields.targetFramesPerSecond);
  fields.maxDimension = KivoScreenStreamLimits::clampDimension(fields.maxDimension);
  // An absent rate stays absent; without this test the dereference would be undefined. A present 0
  // becomes 1 and 500 becomes 120.
  if (fields.maxFramesPerSecond) {
    fields.maxFramesPerSecond = KivoScreenStreamLimits::clampFramesPerSecond(*fields.maxFramesPerSecond);
  }
  return fields;
}

KivoScreenStreamState KivoScreenStreamState::make(Status status, bool permissionGranted, KivoScreenStreamMode mode,
                                                  std::int64_t targetFramesPerSecond, std::int64_t maxDimension,
                                                  std::int64_t frameCount) {
  KivoScreenStreamState fields;
  fields.status = status;
  fields.permissionGranted = permissionGranted;
  fields.mode = mode;
  fields.targetFramesPerSecond = targetFramesPerSecond;
  fields.maxDimension = maxDimension;
  fields.frameCount = frameCount;
  return make(std::move(fields));
}

}  // namespace kivo
