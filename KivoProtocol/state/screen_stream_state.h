// The host's report on its screen stream: whether a stream can run and runs, what it shows, the
// agreed frame rate and size, frame identity and timing, delivery statistics, codec negotiation,
// overlay and safety controls, and the companion view's picture-in-picture state. Six fields are
// required, the other fifty-four optional. `make` clamps three numbers; decoding keeps them.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "KivoProtocol/state/screen_stream.h"
#include "KivoProtocol/surfaces/browser_spotlight_summary.h"
#include "KivoProtocol/wire/browser_requests.h"
#include "Support/json/declare.h"
#include "Support/json/enum.h"
#include "Support/json/text_equality.h"
#include "Support/time/date.h"

namespace kivo {

SUPPORT_JSON_STRING_ENUM(KivoPictureInPictureMode, (liveScreen, "liveScreen"), (kivoStatus, "kivoStatus"));

struct KivoPictureInPictureState {
  SUPPORT_JSON_NESTED_STRING_ENUM(Availability, (unknown, "unknown"), (unavailable, "unavailable"),
                                  (available, "available"), (temporarilyUnavailable, "temporarilyUnavailable"));

  Availability availability = Availability::unknown;
  bool isActive = false;
  KivoPictureInPictureMode mode = KivoPictureInPictureMode::liveScreen;
  std::optional<std::string> lastError;

  friend bool operator==(const KivoPictureInPictureState& a, const KivoPictureInPictureState& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoPictureInPictureState, (), (availability, isActive, mode, lastError))
SUPPORT_JSON_DECLARE(KivoPictureInPictureState);

// Where the stream stands, in the host's words; no order of statuses is enforced.
SUPPORT_JSON_STRING_ENUM(KivoScreenStreamStatus, (unavailable, "unavailable"), (idle, "idle"),
                         (starting, "starting"), (streaming, "streaming"), (stopping, "stopping"),
                         (failed, "failed"));

// The first thirty fields of the stream state: one description lists at most 52 members, so the
// state is described as this head plus the rest. Use KivoScreenStreamState, never the head alone.
struct KivoScreenStreamStateHead {
  KivoScreenStreamStatus status = KivoScreenStreamStatus::unavailable;
  bool permissionGranted = false;
  KivoScreenStreamMode mode = KivoScreenStreamMode::display;
  std::optional<KivoLiveFrameSource> source;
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
  std::int64_t targetFramesPerSecond = 0;
  std::int64_t maxDimension = 0;
  std::optional<std::string> streamID;
  std::optional<std::string> renderedFrameStreamID;
  std::optional<std::int64_t> renderedFrameSequence;
  std::optional<support::Date> renderedFrameAt;
  std::optional<std::string> activePeerDisplayName;
  std::optional<std::int64_t> frameWidth;
  std::optional<std::int64_t> frameHeight;
  std::int64_t frameCount = 0;
  std::optional<support::Date> lastFrameAt;
  std::optional<support::Date> startedAt;
  std::optional<std::string> captureLabel;
  std::optional<std::string> frontmostApp;
  std::optional<std::string> windowTitle;
  std::optional<double> averageFramesPerSecond;
};
BOOST_DESCRIBE_STRUCT(KivoScreenStreamStateHead, (),
                      (status, permissionGranted, mode, source, browserSessionID, browserTabID, browserOrigin,
                       browserPageTitle, browserScrollProgress, browserCanGoBack, browserCanGoForward, browserActionID,
                       browserAction, browserSpotlight, targetFramesPerSecond, maxDimension, streamID,
                       renderedFrameStreamID, renderedFrameSequence, renderedFrameAt, activePeerDisplayName, frameWidth,
                       frameHeight, frameCount, lastFrameAt, startedAt, captureLabel, frontmostApp, windowTitle,
                       averageFramesPerSecond))

struct KivoScreenStreamState : KivoScreenStreamStateHead {
  using Status = KivoScreenStreamStatus;

  std::optional<double> deliveredFramesPerSecond;
  std::optional<std::int64_t> lastFrameBytes;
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
  std::optional<std::int64_t> maxFramesPerSecond;
  std::optional<bool> compressedVideoReady;
  std::optional<std::string> governorLevel;
  std::optional<std::int64_t> effectiveMaxDimension;
  std::optional<std::string> preferredCodec;
  std::optional<std::string> codecNegotiation;
  std::optional<bool> hardwareEncodingAvailable;
  std::optional<std::string> videoCodecStatus;
  std::optional<std::string> commandOverlayStatus;
  std::optional<std::string> screenUnderstandingSummary;
  std::optional<std::int64_t> pendingRemoteCommandCount;
  std::optional<std::string> proofStatus;
  std::optional<std::string> panicStatus;
  std::optional<std::string> rollbackStatus;
  std::optional<KivoPictureInPictureState> pictureInPicture;
  std::optional<support::Date> lastPermissionCheckedAt;
  std::optional<std::string> lastError;

  // The state with its fields as given, except: `targetFramesPerSecond` into 1...120,
  // `maxDimension` raised to at least 320, and a present `maxFramesPerSecond` into 1...120.
  // `effectiveMaxDimension`, `frameCount` and the other numbers are kept as they are.
  static KivoScreenStreamState make(KivoScreenStreamState fields);
  // The smallest state: the six required fields, made as above.
  static KivoScreenStreamState make(Status status, bool permissionGranted, KivoScreenStreamMode mode,
                                    std::int64_t targetFramesPerSecond, std::int64_t maxDimension,
                                    std::int64_t frameCount);

  friend bool operator==(const KivoScreenStreamState& a, const KivoScreenStreamState& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoScreenStreamState, (KivoScreenStreamStateHead),
                      (deliveredFramesPerSecond, lastFrameBytes, droppedFrameCount, qualityTier, fallbackReason,
                       encodeMilliseconds, sendMilliseconds, frameLatencyMilliseconds, estimatedBytesPerSecond,
                       streamCodec, encoderMode, payloadCodec, payloadContract, maxFramesPerSecond,
                       compressedVideoReady, governorLevel, effectiveMaxDimension, preferredCodec, codecNegotiation,
                       hardwareEncodingAvailable, videoCodecStatus, commandOverlayStatus, screenUnderstandingSummary,
                       pendingRemoteCommandCount, proofStatus, panicStatus, rollbackStatus, pictureInPicture,
                       lastPermissionCheckedAt, lastError))
SUPPORT_JSON_DECLARE(KivoScreenStreamState);

}  // namespace kivo
