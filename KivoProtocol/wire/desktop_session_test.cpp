/*
 * Exercises the desktop records through tables that probe each limit from both sides. Small
 * builders make a plain request, a valid click and a running update, and each case then changes
 * the detail under test. Time comes from a fixed instant or a manually driven clock, so frame ages
 * do not depend on when the tests run. The coding tests show that decoding keeps out-of-range
 * values, which only the later shape check refuses.
 */
#include "KivoProtocol/wire/desktop_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::Uuid;
using support::json::DecodingErrorKind;
using Action = KivoDesktopRequest::Action;
using Status = KivoDesktopUpdate::Status;

const Uuid kSession = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid kOtherSession = *Uuid::parse("11111111-2222-4333-8444-555555555555");
// The single "now" of these tests; frame ages are measured back from it.
const Date kNow = Date::fromTimeIntervalSince1970(1735787045);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Leaves every optional absent, which is a complete request only for status and start.
KivoDesktopRequest request(Action action) { return {.action = action}; }

// Valid by default for any frame number from 1 up, aimed at the middle of the picture. Passing
// nullopt for a coordinate leaves it out.
KivoDesktopRequest click(std::int64_t frameID, std::optional<double> x = 0.5, std::optional<double> y = 0.5) {
  return {.action = Action::click, .sessionID = kSession, .frameID = frameID, .x = x, .y = y};
}

// The age is in seconds before the fixed instant. A negative age dates the frame in the future,
// and NaN gives it a time that compares with nothing.
KivoDesktopUpdate running(std::int64_t frameID, double frameAge) {
  return {.status = Status::running,
          .sessionID = kSession,
          .frameID = frameID,
          .frameAt = kNow.addingTimeInterval(-frameAge),
          .detail = "",
          .width = 1280,
          .height = 800};
}

TEST(KivoDesktopRequestChecks, IsInputAndIsValid) {
  EXPECT_TRUE(request(Action::click).isInput());
  EXPECT_TRUE(request(Action::key).isInput());
  EXPECT_FALSE(request(Action::frame).isInput());
  EXPECT_FALSE(request(Action::start).isInput());

  // Takes the request by value, so an edit changes a copy and the shared drag, typed and key
  // requests stay valid for later rows.
  auto with = [](KivoDesktopRequest r, auto&& edit) {
    edit(r);
    return r;
  };
  // Runs from one corner to the opposite one, so all four coordinates sit on an allowed limit.
  KivoDesktopRequest drag{
      .action = Action::drag, .sessionID = kSession, .frameID = 3, .x = 0, .y = 0, .toX = 1, .toY = 1};
  // Exactly at the byte limit; the row that appends one more letter makes 4097 and must fail.
  KivoDesktopRequest typed{.action = Action::type, .sessionID = kSession, .frameID = 3, .text = std::string(4096, 'a')};
  KivoDesktopRequest key{.action = Action::key, .sessionID = kSession, .frameID = 3, .text = "home"};
  struct Row {
    const char* name;
    KivoDesktopRequest request;
    bool valid;
  };
  // Invalid rows mostly spoil a single field of a valid request, so a wrong answer points at one
  // rule. Key names are matched exactly: "home" passes, while "Home" and "enter" do not.
  const Row rows[] = {
      {"status alone", request(Action::status), true},
      {"start alone", request(Action::start), true},
      {"status with internet", with(request(Action::status), [](auto& r) { r.internetEnabled = true; }), false},
      {"start with internet", with(request(Action::start), [](auto& r) { r.internetEnabled = true; }), true},
      {"stop with internet false",
       with(request(Action::stop),
            [](auto& r) {
              r.sessionID = kSession;
              // An explicit false does not ask for internet, so this stop request stays valid.
              r.internetEnabled = false;
            }),
       true},
      {"stop with internet true",
       with(request(Action::stop),
            [](auto& r) {
              r.sessionID = kSession;
              // The session is present, so only the internet flag can cause the refusal.
              r.internetEnabled = true;
            }),
       false},
      {"stop without session", request(Action::stop), false},
      {"frame without session", request(Action::frame), false},
      {"frame with session and junk",
       with(request(Action::frame),
            [](auto& r) {
              r.sessionID = kSession;
              // A negative frame number and a NaN coordinate do no harm here, because a frame
              // request is judged by its session alone and returns before the input checks.
              r.frameID = -5;
              r.x = kNaN;
            }),
       true},
      {"click frame 0", click(0), false},
      {"click negative frame", click(-1), false},
      {"click without frame", with(click(1), [](auto& r) { r.frameID.reset(); }), false},
      {"click without session", with(click(1), [](auto& r) { r.sessionID.reset(); }), false},
      {"click at corners", click(1, 0, 1), true},
      {"click past 1", click(1, 1.0000001, 0.5), false},
      {"click negative y", click(1, 0.5, -0.1), false},
      {"click infinite", click(1, kInfinity, 0.5), false},
      {"click NaN", click(1, 0.5, kNaN), false},
      {"click without y", click(1, 0.5, std::nullopt), false},
      {"drag", drag, true},
      {"drag without toY", with(drag, [](auto& r) { r.toY.reset(); }), false},
      {"drag toX past 1", with(drag, [](auto& r) { r.toX = 2; }), false},
      {"type 4096 bytes", typed, true},
      {"type 4097 bytes", with(typed, [](auto& r) { r.text->push_back('b'); }), false},
      {"type empty", with(typed, [](auto& r) { r.text = ""; }), false},
      {"type absent", with(typed, [](auto& r) { r.text.reset(); }), false},
      {"type NUL", with(typed, [](auto& r) { r.text = std::string("a\0b", 3); }), false},
      {"key home", key, true},
      {"key backspace", with(key, [](auto& r) { r.text = "backspace"; }), true},
      {"key Home", with(key, [](auto& r) { r.text = "Home"; }), false},
      {"key enter", with(key, [](auto& r) { r.text = "enter"; }), false},
      {"key end", with(key, [](auto& r) { r.text = "end"; }), false},
      {"key space", with(key, [](auto& r) { r.text = "space"; }), false},
      {"key absent", with(key, [](auto& r) { r.text.reset(); }), false},
  };
  // The row's name is printed on failure, since the loop reports the same source position for
  // every row.
  for (const Row& row : rows) EXPECT_EQ(row.request.isValid(), row.valid) << row.name;
}

TEST(KivoDesktopUpdateAccepts, FrameWindowSessionAndAge) {
  KivoDesktopRequest stop{.action = Action::stop, .sessionID = kSession};
  KivoDesktopRequest frame{.action = Action::frame, .sessionID = kSession};
  // Well formed in itself, so its refusal has to come from comparing sessions.
  KivoDesktopRequest otherStop{.action = Action::stop, .sessionID = kOtherSession};
  KivoDesktopUpdate stopped = running(112, 1);
  // Only the status changes; the frame stays fresh and its number still matches click(112), so
  // that click is refused for the status alone.
  stopped.status = Status::stopped;
  KivoDesktopUpdate noSession = running(112, 1);
  // The stop request names a session and this update has none; the two optionals differ, which
  // refuses the request.
  noSession.sessionID.reset();
  KivoDesktopUpdate noFrameTime = running(112, 1);
  // An unknown frame time counts as not fresh, so inputs are refused rather than assumed current.
  noFrameTime.frameAt.reset();
  struct Row {
    const char* name;
    KivoDesktopUpdate update;
    KivoDesktopRequest request;
    bool accepted;
  };
  // The extreme rows guard the frame arithmetic. With the update at the smallest 64-bit value,
  // frame 1 is ahead and is refused before any subtraction. At the largest value, frame 1 lags far
  // beyond 12 and is refused, while two equal largest values lag by 0 and pass.
  const Row rows[] = {
      {"12 frames behind", running(112, 1), click(100), true},
      {"current frame", running(100, 0), click(100), true},
      {"13 frames behind", running(113, 1), click(100), false},
      {"ahead of the update", running(99, 1), click(100), false},
      {"frame exactly 5 s old", running(100, 5), click(100), false},
      {"frame 4.9 s old", running(100, 4.9), click(100), true},
      {"frame dated in the future", running(100, -0.1), click(100), false},
      {"frame time absent", noFrameTime, click(100), false},
      {"frame time NaN", running(100, kNaN), click(100), false},
      {"stop on an old frame", running(100, 5), stop, true},
      {"frame on a future frame", running(100, -0.1), frame, true},
      {"stop for another session", running(100, 1), otherStop, false},
      {"stop when the update has no session", noSession, stop, false},
      {"input when stopped", stopped, click(112), false},
      {"stop when stopped", stopped, stop, true},
      {"status from any state", stopped, request(Action::status), true},
      {"start from any state", noSession, request(Action::start), true},
      {"invalid request", running(100, 1), click(0), false},
      {"update frame at the minimum", running(std::numeric_limits<std::int64_t>::min(), 1), click(1), false},
      {"update frame at the maximum", running(std::numeric_limits<std::int64_t>::max(), 1), click(1), false},
      {"both at the maximum", running(std::numeric_limits<std::int64_t>::max(), 1),
       click(std::numeric_limits<std::int64_t>::max()), true},
  };
  for (const Row& row : rows) EXPECT_EQ(row.update.accepts(row.request, kNow), row.accepted) << row.name;
}

TEST(KivoDesktopUpdateFrames, CurrentFrameFollowsTheClock) {
  support::ManualClock clock(kNow);
  // The frame is dated at the clock's starting time, so its age begins at 0, the youngest age that
  // counts as current.
  const KivoDesktopUpdate update = running(7, 0);
  EXPECT_TRUE(update.hasCurrentFrame(clock));
  clock.advance(4.9);
  EXPECT_TRUE(update.hasCurrentFrame(clock));
  // Brings the total to 5 seconds, the first age that is no longer current.
  clock.advance(0.1);
  EXPECT_FALSE(update.hasCurrentFrame(clock));
  // Now the clock runs one second behind the frame, an age of -1, which is refused as a frame from
  // the future.
  clock.set(kNow.addingTimeInterval(-1));
  EXPECT_FALSE(update.hasCurrentFrame(clock));
  KivoDesktopUpdate starting = running(7, 0);
  starting.status = Status::starting;
  // Back to an age of 0, so only the starting status can make the next answer false.
  clock.set(kNow);
  EXPECT_FALSE(starting.hasCurrentFrame(clock));
}

TEST(KivoDesktopUpdateSummary, TextsByteForByte) {
  // Each copy keeps a one-second-old frame, so a differing text comes from the status and not from
  // a stale picture.
  auto withStatus = [](Status status) {
    KivoDesktopUpdate update = running(1, 1);
    update.status = status;
    return update;
  };
  // The other updates leave the internet flag absent, which the running text words as offline.
  KivoDesktopUpdate online = running(1, 1);
  online.internetEnabled = true;
  struct Row {
    KivoDesktopUpdate update;
    bool connected;
    bool supported;
    const char* text;
  };
  // The second row is disconnected, unsupported and failed at once and must still report the
  // connection, which proves the priority. Punctuation outside ASCII is written as UTF-8 bytes, so
  // the expected output does not depend on the encoding of the source. The ages 4.9 and 5 fall on
  // either side of the freshness limit.
  const Row rows[] = {
      {running(1, 1), false, true, "Waiting for your Mac"},
      {withStatus(Status::failed), false, false, "Waiting for your Mac"},
      {running(1, 1), true, false, "Needs a newer Wrenholt on your Mac"},
      {withStatus(Status::unavailable), true, true, "Computer setup needed on your Mac"},
      {withStatus(Status::stopped), true, true, "Ready for a fresh desktop session"},
      {withStatus(Status::starting), true, true, "Waking Rilo\xE2\x80\x99s computer\xE2\x80\xA6"},
      {running(1, 4.9), true, true, "Kivo\xE2\x80\x99s Linux desktop \xC2\xB7 offline"},
      {online, true, true, "Kivo\xE2\x80\x99s Linux desktop \xC2\xB7 Internet enabled"},
      {running(1, 5), true, true, "Waiting for a fresh desktop picture"},
      {withStatus(Status::stopping), true, true, "Stopping the desktop session\xE2\x80\xA6"},
      {withStatus(Status::failed), true, true, "Computer needs a look"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.update.summary(row.connected, row.supported, kNow), row.text) << row.text;
  }
}

TEST(KivoDesktopCoding, RoundTripsWithExactlyTheirKeys) {
  // Absent optionals are left out rather than written as null, so one key remains.
  EXPECT_EQ(encodeWire(request(Action::status)), R"({"action":"status"})");
  const KivoDesktopRequest full{.action = Action::drag,
                                .sessionID = kSession,
                                .frameID = 9,
                                .x = 0.1,
                                .y = 0.2,
                                .toX = 0.3,
                                .toY = 0.4,
                                .text = "t",
                                .rightClick = true,
                                .internetEnabled = false};
  // Every optional holds a value here, so each of the ten described fields must produce a key.
  EXPECT_EQ(wireKeys(full).size(), 10u);
  EXPECT_EQ(wireRoundTrip(full), full);

  // The five plain fields are written even when zero, and the four absent optionals vanish. Keys
  // come out in alphabetical order, not in the order of declaration.
  KivoDesktopUpdate minimal{.status = Status::stopped, .frameID = 0, .detail = "idle", .width = 0, .height = 0};
  EXPECT_EQ(encodeWire(minimal), R"({"detail":"idle","frameID":0,"height":0,"status":"stopped","width":0})");
  KivoDesktopUpdate update = running(42, 0);
  // Three bytes make exactly four base64 characters without padding: FF D8 FF becomes /9j/. The
  // encoder also escapes each slash with a backslash, which the search further down expects.
  update.jpeg = support::Bytes::fromString("\xFF\xD8\xFF");
  update.internetEnabled = true;
  // The builder left only the picture and the internet flag unset; with both filled, all nine
  // fields appear.
  EXPECT_EQ(wireKeys(update).size(), 9u);
  EXPECT_EQ(wireRoundTrip(update), update);
  EXPECT_NE(encodeWire(update).find(R"("jpeg":"\/9j\/")"), std::string::npos);

  // Values stay as received, nulls read as absent, unknown keys are ignored.
  const auto decoded = decodeWire<KivoDesktopRequest>(
      R"({"action":"click","frameID":-3,"x":7.5,"y":null,"sessionID":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","z":1})");
  EXPECT_EQ(decoded.frameID, -3);
  EXPECT_EQ(decoded.x, 7.5);
  EXPECT_FALSE(decoded.y);
  EXPECT_EQ(decoded.sessionID, kSession);
  // Decoding let the values through, and the shape check now refuses at frame -3 before it looks
  // at the coordinates.
  EXPECT_FALSE(decoded.isValid());
}

TEST(KivoDesktopCoding, DecodingFailures) {
  // The struct gives the action a default of status, yet a line without that key fails to decode;
  // the default does not stand in for it. An unknown or wrongly cased action counts as corrupted
  // data, and a fractional frame number as a type mismatch.
  expectDecodingFailures<KivoDesktopRequest>({
      {R"({"action":"scroll"})", DecodingErrorKind::dataCorrupted, "action"},
      {R"({"action":"Click"})", DecodingErrorKind::dataCorrupted, "action"},
      {R"({"sessionID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"})", DecodingErrorKind::keyNotFound, "action"},
      {R"({"action":"click","frameID":1.5})", DecodingErrorKind::typeMismatch, "frameID"},
      {R"({"action":"click","x":"0.5"})", DecodingErrorKind::typeMismatch, "x"},
      {R"({"action":"stop","sessionID":"session-1"})", DecodingErrorKind::dataCorrupted, "sessionID"},
  });
  // Holds the five required keys without braces, so the rows that append to it can only fail on
  // the field they add.
  const std::string complete = R"("status":"running","frameID":1,"detail":"d","width":2,"height":3)";
  expectDecodingFailures<KivoDesktopUpdate>({
      {R"({"status":"running","frameID":1,"width":2,"height":3})", DecodingErrorKind::keyNotFound, "detail"},
      {R"({"status":"running","frameID":1,"detail":"d","height":3})", DecodingErrorKind::keyNotFound, "width"},
      {R"({"status":"running","frameID":1,"detail":"d","width":2})", DecodingErrorKind::keyNotFound, "height"},
      {R"({"status":"running","detail":"d","width":2,"height":3})", DecodingErrorKind::keyNotFound, "frameID"},
      {R"({"status":"Running","frameID":1,"detail":"d","width":2,"height":3})", DecodingErrorKind::dataCorrupted,
       "status"},
      {"{" + complete + R"(,"jpeg":"not base64!"})", DecodingErrorKind::dataCorrupted, "jpeg"},
      {"{" + complete + R"(,"frameAt":1234})", DecodingErrorKind::typeMismatch, "frameAt"},
  });
}

TEST(KivoDesktopCoding, TheRelayReadsLinesWithDefaultSettings) {
  // The runner host reads request lines with a plain decoder: dates as numbers, keys as declared.
  const std::string line =
      R"({"action":"key","sessionID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","frameID":4,"text":"tab"})";
  // Passing no settings selects the decoder's defaults, and the decoded line must then pass the
  // same shape check.
  const auto decoded = support::json::decode<KivoDesktopRequest>(line);
  EXPECT_TRUE(decoded.isValid());
  EXPECT_TRUE(decoded.isInput());
  // The default decoder refuses a date given as text, the reverse of the wire decoder above, which
  // refuses the number 1234 for the same field.
  EXPECT_TRUE(failsToDecodeWith<KivoDesktopUpdate>(
      R"({"status":"running","frameID":1,"detail":"d","width":2,"height":3,"frameAt":"2025-01-02T03:04:05Z"})",
      DecodingErrorKind::typeMismatch, "frameAt", support::json::DecoderSettings{}));
}

}  // namespace
}  // namespace kivo
