// What a companion asks for when it wants to watch the host's screen: the whole display or the
// active window, from the screen or the host application's own browser, at what frame rate and
// size. The two vocabularies are shared with the stream status and the frame header, always in
// their raw-string form. Construction (`make`) clamps the numbers; decoding keeps them as sent.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoScreenStreamMode, (display, "display"), (activeWindow, "activeWindow"));

SUPPORT_JSON_STRING_ENUM(KivoLiveFrameSource, (screen, "screen"), (kivoBrowser, "kivoBrowser"));

constexpr std::string_view title(KivoLiveFrameSource source) {
  return source == KivoLiveFrameSource::screen ? "Mac Screen" : "Rilo Browser";
}

constexpr std::string_view shortTitle(KivoLiveFrameSource source) {
  return source == KivoLiveFrameSource::screen ? "Screen" : "Browser";
}

// The frame-rate and size bounds that construction applies to requests and stream states.
struct KivoScreenStreamLimits {
  KivoScreenStreamLimits() = delete;
  static constexpr std::int64_t minimumFramesPerSecond = 1;
  static constexpr std::int64_t maximumFramesPerSecond = 120;
  static constexpr std::int64_t minimumDimension = 320;

  static constexpr std::int64_t clampFramesPerSecond(std::int64_t fps) {
    return fps < minimumFramesPerSecond ? minimumFramesPerSecond
                                        : (fps > maximumFramesPerSecond ? maximumFramesPerSecond : fps);
  }
  static constexpr std::int64_t clampDimension(std::int64_t dimension) {
    return dimension < minimumDimension ? minimumDimension : dimension;
  }
};

struct KivoScreenStreamRequest {
  KivoScreenStreamMode mode = KivoScreenStreamMode::display;
  std::optional<KivoLiveFrameSource> source = std::nullopt;
  std::optional<std::string> browserTabID = std::nullopt;
  std::int64_t targetFramesPerSecond = 0;
  std::int64_t maxDimension = 0;
  std::optional<std::string> preferredCodec = std::nullopt;
  bool allowHardwareEncoding = false;
  std::optional<std::string> commandOverlayMode = std::nullopt;
  std::optional<std::string> requestedPayloadCodec = std::nullopt;
  std::int64_t requestedMaxFramesPerSecond = 0;
  std::optional<bool> hardwareVideoOptIn = std::nullopt;

  // Builds a request from its fields in order: both frame rates into 1...120, `maxDimension`
  // raised to at least 320; everything else as given.
  static KivoScreenStreamRequest make(KivoScreenStreamMode mode, std::optional<KivoLiveFrameSource> source,
                                      std::optional<std::string> browserTabID, std::int64_t targetFramesPerSecond,
                                      std::int64_t maxDimension, std::optional<std::string> preferredCodec,
                                      bool allowHardwareEncoding, std::optional<std::string> commandOverlayMode,
                                      std::optional<std::string> requestedPayloadCodec,
                                      std::int64_t requestedMaxFramesPerSecond, std::optional<bool> hardwareVideoOptIn);

  // The source, the screen when none was named.
  KivoLiveFrameSource resolvedSource() const { return source.value_or(KivoLiveFrameSource::screen); }

  friend bool operator==(const KivoScreenStreamRequest& a, const KivoScreenStreamRequest& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoScreenStreamRequest, (),
                      (mode, source, browserTabID, targetFramesPerSecond, maxDimension, preferredCodec,
                       allowHardwareEncoding, commandOverlayMode, requestedPayloadCodec, requestedMaxFramesPerSecond,
                       hardwareVideoOptIn))
SUPPORT_JSON_DECLARE(KivoScreenStreamRequest);

}  // namespace kivo
