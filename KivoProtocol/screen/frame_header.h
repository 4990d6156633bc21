// The header every screen frame carries from the host to a companion: which frame it is, what
// was captured, how the sender is doing and, for frames of the assistant's browser, that page's
// state and any action waiting for the user. Plain values that the transport neither fills nor
// checks; five fields are required, the other thirty-five optional and left out when absent.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/state/screen_stream.h"
#include "KivoProtocol/surfaces/browser_spotlight_summary.h"
#include "KivoProtocol/wire/browser_requests.h"
#include "Support/base64/base64.h"
#include "Support/json/declare.h"
#include "Support/time/date.h"

namespace kivo {

struct KivoScreenStreamFrameHeader {
  SUPPORT_RECORD_MEMBERS_DECLARE(KivoScreenStreamFrameHeader);

  std::int64_t sequence = 0;
  support::Date timestamp;
  KivoScreenStreamMode mode = KivoScreenStreamMode::display;
  std::optional<KivoLiveFrameSource> source;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> streamID;
  std::optional<std::string> frontmostApp;
  std::optional<std::string> windowTitle;
  std::optional<std::string> peerDisplayName;
  std::optional<std::string> captureLabel;
  std::optional<double> averageFramesPerSecond;
  std::optional<double> deliveredFramesPerSecond;
  std::optional<std::int64_t> jpegByteCount;
  std::optional<std::int64_t> droppedFrameCount;
  std::optional<std::string> qualityTier;
  std::optional<std::string> fallbackReason;
  std::optional<double> encodeMilliseconds;
  std::optional<double> sendMilliseconds;
  std::optional<double> frameLatencyMilliseconds;
  std::optional<double> estimatedBytesPerSecond;
  std::optional<std::string> streamCodec;
  std::optional<std::string> encoderMode;
  std::optional<std::string> payloadCodec;
  std::optional<std::string> payloadContract;
  std::optional<std::string> governorLevel;
  std::optional<std::int64_t> effectiveMaxDimension;
  std::optional<std::string> browserSessionID;
  std::optional<std::string> browserTabID;
  std::optional<std::string> browserOrigin;
  std::optional<std::string> browserPageTitle;
  std::optional<double> browserScrollProgress;
  std::optional<bool> browserCanGoBack;
  std::optional<bool> browserCanGoForward;
  std::optional<std::string> browserActionID;
  std::optional<KivoBrowserAction> browserAction;
  std::optional<KivoBrowserSpotlightSummary> browserSpotlight;
  std::optional<bool> isKeyframe;
  std::optional<support::Bytes> parameterSetSPS;
  std::optional<support::Bytes> parameterSetPPS;

  // Field by field: numbers by value (a NaN equals nothing), texts and bytes by content, the
  // spotlight by its own equality.
  friend bool operator==(const KivoScreenStreamFrameHeader&, const KivoScreenStreamFrameHeader&) = default;
};
BOOST_DESCRIBE_STRUCT(KivoScreenStreamFrameHeader, (),
                      (sequence, timestamp, mode, source, width, height, streamID, frontmostApp, windowTitle,
                       peerDisplayName, captureLabel, averageFramesPerSecond, deliveredFramesPerSecond, jpegByteCount,
                       droppedFrameCount, qualityTier, fallbackReason, encodeMilliseconds, sendMilliseconds,
                       frameLatencyMilliseconds, estimatedBytesPerSecond, streamCodec, encoderMode, payloadCodec,
                       payloadContract, governorLevel, effectiveMaxDimension, browserSessionID, browserTabID,
                       browserOrigin, browserPageTitle, browserScrollProgress, browserCanGoBack, browserCanGoForward,
                       browserActionID, browserAction, browserSpotlight, isKeyframe, parameterSetSPS, parameterSetPPS))
SUPPORT_JSON_DECLARE(KivoScreenStreamFrameHeader);

}  // namespace kivo
