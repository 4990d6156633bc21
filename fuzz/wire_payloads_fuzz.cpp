// Feeds arbitrary bytes to the browser address rules (validation, the private-network test and
// typed-text conversion), decodes them as a desktop request line the way the runner host's relay
// reads one (default decoder settings) and runs its checks against updates at the frame-number
// extremes, and decodes them as every wire payload record: whatever decodes must encode, and
// encoding is stable from then on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "KivoProtocol/wire/browser_requests.h"
#include "KivoProtocol/wire/chat_continuity.h"
#include "KivoProtocol/wire/chat_requests.h"
#include "KivoProtocol/wire/desktop_session.h"
#include "KivoProtocol/wire/envelope.h"
#include "KivoProtocol/wire/evaluation_trace.h"
#include "KivoProtocol/wire/remote_input.h"
#include "KivoProtocol/wire/settings_patch.h"
#include "KivoProtocol/wire/terminal_command.h"
#include "KivoProtocol/wire/voice_playback.h"
#include "Support/json/codec.h"

namespace {

using support::Date;

// Wraps the raw text in an open request, since validation works on a request, then tries the same
// text as something typed into an address bar.
void checkAddressRules(std::string_view input) {
  const kivo::KivoBrowserOpenRequest request{.requestID = {},
                                             .url = std::string(input),
                                             .source = kivo::KivoBrowserHandoffSource::deepLink,
                                             .requestedAt = Date()};
  const auto validated = request.validatedURL();
  const bool safe = request.isSafeForRemoteHandoff();
  // The rule runs one way: an address may validate and still be refused for remote handoff.
  if (safe && !validated) std::abort();
  if (validated) {
    const support::url::URLComponents& parts = validated->components;
    // A validated address must name a host and carry no user or password.
    if (!parts.host || parts.host->empty() || parts.user || parts.password) std::abort();
    (void)kivo::KivoBrowserOpenRequest::isPrivateNetworkDestination(parts);
  }
  const auto typed = kivo::KivoBrowserAddress::url(input);
  // The stored components must equal a fresh parse of the stored text, or a rule checked on the
  // parts could disagree with the address as written.
  if (typed && support::url::parseURLComponents(typed->absoluteString) != typed->components) std::abort();
}

// Decodes one request line, then tests it against a series of updates for the same session that
// differ only in frame number.
void checkDesktopLine(std::string_view input) {
  kivo::KivoDesktopRequest line;
  try {
    line = support::json::decode<kivo::KivoDesktopRequest>(input, support::json::DecoderSettings{});
  } catch (const support::json::DecodingError&) {
    return;
  }
  const bool valid = line.isValid();
  // A valid input line must name a frame numbered 1 or higher; a missing, zero or negative number
  // aborts.
  if (line.isInput() && valid && (!line.frameID || *line.frameID < 1)) std::abort();
  // A fixed instant, 2025-01-02 03:04:05 UTC, keeps the result dependent on the input bytes alone.
  const Date now = Date::fromTimeIntervalSince1970(1735787045);
  // The two extremes would overflow a plain signed subtraction: the minimum minus 1 has no 64-bit
  // result.
  for (const std::int64_t frameID : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                                     std::int64_t{12}, std::numeric_limits<std::int64_t>::max()}) {
    const kivo::KivoDesktopUpdate update{.status = kivo::KivoDesktopUpdate::Status::running,
                                         .sessionID = line.sessionID,
                                         .frameID = frameID,
                                         .frameAt = now.addingTimeInterval(-1),
                                         .detail = "",
                                         .width = 0,
                                         .height = 0};
    // An invalid line must not be accepted at any of these frame numbers, while a valid one may
    // still be refused.
    if (update.accepts(line, now) && !valid) std::abort();
    (void)update.summary(true, true, now);
  }
}

// Compares two encodings instead of two values, so T needs a default constructor but no equality
// operator. The input itself is not compared, because spacing, for example, may differ from what
// the encoder writes.
template <class T>
void checkStableRoundTrip(std::string_view input) {
  T value;
  try {
    value = kivo::decodeWire<T>(input);
  } catch (const support::json::DecodingError&) {
    return;
  }
  const std::string once = kivo::encodeWire(value);
  // Outside the try, so a payload that cannot read its own encoding ends the run as a crash.
  const std::string twice = kivo::encodeWire(kivo::decodeWire<T>(once));
  if (once != twice) std::abort();
}

}  // namespace

// Each check gets the same bytes and returns by itself when they do not decode, so a rejection by
// one type does not keep the later ones from running.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkAddressRules(input);
  checkDesktopLine(input);
  // The desktop request is decoded again here because the line check above uses the default
  // settings and this one the wire settings.
  checkStableRoundTrip<kivo::KivoDesktopRequest>(input);
  checkStableRoundTrip<kivo::KivoDesktopUpdate>(input);
  checkStableRoundTrip<kivo::KivoChatCancelRequest>(input);
  checkStableRoundTrip<kivo::RemotePointerPoint>(input);
  checkStableRoundTrip<kivo::KivoBrowserSpotlightDecisionRequest>(input);
  checkStableRoundTrip<kivo::KivoBrowserOpenRequest>(input);
  checkStableRoundTrip<kivo::KivoChatContinuityRequest>(input);
  checkStableRoundTrip<kivo::KivoChatContinuityResult>(input);
  checkStableRoundTrip<kivo::KivoEvaluationTraceEvent>(input);
  checkStableRoundTrip<kivo::KivoSettingsPatch>(input);
  checkStableRoundTrip<kivo::TerminalCommandUpdate>(input);
  checkStableRoundTrip<kivo::KivoVoicePlaybackUpdate>(input);
  return 0;
}
