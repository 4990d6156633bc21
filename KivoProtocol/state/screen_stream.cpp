/*
 * Turns the loose values of a screen stream request into a bounded one, and defines the JSON
 * coding that the header declares.
 */
#include "KivoProtocol/state/screen_stream.h"

#include "Support/json/codec.h"

namespace kivo {

SUPPORT_JSON_DEFINE(KivoScreenStreamRequest);

KivoScreenStreamRequest KivoScreenStreamRequest::make(
    KivoScreenStreamMode mode, std::optional<KivoLiveFrameSource> source, std::optional<std::string> browserTabID,
    std::int64_t targetFramesPerSecond, std::int64_t maxDimension, std::optional<std::string> preferredCodec,
    bool allowHardwareEncoding, std::optional<std::string> commandOverlayMode,
    std::optional<std::string> requestedPayloadCodec, std::int64_t requestedMaxFramesPerSecond,
    std::optional<bool> hardwareVideoOptIn) {
  // The braces fill the members by position, so this order must follow their declaration in the
  // struct. The overlay mode and the payload codec are neighbours of the same type: swapped, they
  // would still compile.
  return {mode,
          source,
          std::move(browserTabID),
          KivoScreenStreamLimits::clampFramesPerSecond(targetFramesPerSecond),
          KivoScreenStreamLimits::clampDimension(maxDimension),
          std::move(preferredCodec),
          allowHardwareEncoding,
          std::move(commandOverlayMode),
          std::move(requestedPayloadCodec),
          KivoScreenStreamLimits::clampFramesPerSecond(requestedMaxFramesPerSecond),
          hardwareVideoOptIn};
}

}  // namespace kivo
