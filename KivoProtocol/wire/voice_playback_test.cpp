/*
 * Checks the limits, the freshness window and the ready-audio test of voice playback messages,
 * then their JSON form. Builders fill a request or an update with fixed ids and one fixed time, so
 * a row states just the values it is about. The limit tests sit on a boundary and one step past
 * it, and call the checks directly with no coding in between. The coding test compares encoded
 * text, makes round trips through the shared wire helpers and matches decoding errors by kind and
 * path.
 */
#include "KivoProtocol/wire/voice_playback.h"

#include <gtest/gtest.h>

#include <cmath>

#include "KivoProtocol/wire/testing/wire_test_support.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Bytes;
using support::Date;
using support::Uuid;
using support::json::DecodingErrorKind;
using Phase = KivoVoicePlaybackPhase;

const Uuid kRequest = *Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
const Uuid kReply = *Uuid::parse("11111111-2222-4333-8444-555555555555");
// This is 2025-01-02T03:04:05Z, the time spelled out in the expected JSON below; the two have to
// change together.
const Date kNow = Date::fromTimeIntervalSince1970(1735787045);

KivoVoicePlaybackRequest request(std::string text, std::string profileID = "warm") {
  return {.requestID = kRequest,
          .replyRequestID = kReply,
          .text = std::move(text),
          .profileID = std::move(profileID),
          .requestedAt = kNow};
}

KivoVoicePlaybackUpdate update(Phase phase, std::optional<Bytes> audio = std::nullopt,
                               std::optional<std::string> message = std::nullopt, std::string profileID = "warm") {
  return {.requestID = kRequest,
          .replyRequestID = kReply,
          .phase = phase,
          .profileID = std::move(profileID),
          .audioData = std::move(audio),
          .message = std::move(message),
          .updatedAt = kNow};
}

// The count is in pieces, not bytes: 1000 pieces of four bytes give 4000 bytes, exactly the text
// limit.
std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(KivoVoicePlaybackRequestChecks, BoundsOfTheTrimmedValues) {
  const std::string fourByte = "\xF0\x9F\x8E\xB5";
  struct Row {
    const char* name;
    KivoVoicePlaybackRequest request;
    bool bounded;
  };
  const Row rows[] = {
      {"4000 letters padded", request(" \n\t" + std::string(4000, 'a') + "\u2029 \r\n"), true},
      {"4001 letters", request(std::string(4001, 'a')), false},
      {"1000 four-byte characters", request(repeated(fourByte, 1000)), true},
      {"1001 four-byte characters", request(repeated(fourByte, 1001)), false},
      {"blank text", request(" \u3000\n"), false},
      {"empty text", request(""), false},
      {"profile of 128 bytes", request("hi", std::string(128, 'p')), true},
      {"profile of 129 bytes", request("hi", std::string(129, 'p')), false},
      {"profile of spaces", request("hi", "   "), false},
      {"padded profile", request("hi", " " + std::string(128, 'p') + " "), true},
  };
  for (const Row& row : rows) EXPECT_EQ(row.request.isBounded(), row.bounded) << row.name;
}

TEST(KivoVoicePlaybackRequestChecks, FreshnessWindow) {
  struct Row {
    double requestedAgo;
    bool fresh;
  };
  // A negative value places the request in the future: -60 sets requestedAt to 60 seconds after
  // kNow, so the age is -60 and still passes.
  const Row rows[] = {{600, true}, {600.001, false}, {-60, true}, {-60.001, false}, {0, true}};
  for (const Row& row : rows) {
    KivoVoicePlaybackRequest r = request("hi");
    r.requestedAt = kNow.addingTimeInterval(-row.requestedAgo);
    EXPECT_EQ(r.isFresh(kNow), row.fresh) << row.requestedAgo;
  }
  KivoVoicePlaybackRequest nan = request("hi");
  nan.requestedAt = Date::fromTimeIntervalSinceReferenceDate(std::nan(""));
  EXPECT_FALSE(nan.isFresh(kNow));
}

TEST(KivoVoicePlaybackUpdateChecks, BoundsAndReadyAudio) {
  const Bytes oneByte = Bytes::fromString("a");
  Bytes fullAudio;
  // The checks look at the size alone, so the content resize leaves in the buffer does not matter.
  fullAudio.resize(KivoVoicePlaybackUpdate::maximumAudioBytes);
  Bytes overAudio;
  overAudio.resize(KivoVoicePlaybackUpdate::maximumAudioBytes + 1);
  struct Row {
    const char* name;
    KivoVoicePlaybackUpdate update;
    bool bounded;
    bool readyAudio;
  };
  // Unlike a request, an update may have an empty profile id. Empty audio is within bounds but not
  // ready, and audio in a completed update is not ready either, so the two result columns differ
  // in those rows.
  const Row rows[] = {
      {"empty profile, nothing else", update(Phase::ready, std::nullopt, std::nullopt, ""), true, false},
      {"ready with full audio", update(Phase::ready, fullAudio), true, true},
      {"ready with audio over the limit", update(Phase::ready, overAudio), false, false},
      {"ready with empty audio", update(Phase::ready, Bytes()), true, false},
      {"completed with audio", update(Phase::completed, oneByte), true, false},
      {"message of 512 bytes", update(Phase::ready, oneByte, std::string(512, 'm')), true, true},
      {"message of 513 bytes", update(Phase::ready, oneByte, std::string(513, 'm')), false, false},
      {"profile of 129 bytes", update(Phase::ready, oneByte, std::nullopt, std::string(129, 'p')), false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.update.isBounded(), row.bounded) << row.name;
    EXPECT_EQ(row.update.isReadyAudio(), row.readyAudio) << row.name;
  }
  for (const Phase phase : support::json::allCases<Phase>()) {
    EXPECT_FALSE(update(phase).isReadyAudio());
    EXPECT_EQ(isFinal(phase), phase != Phase::queued && phase != Phase::synthesizing);
  }
  // The loop above would accept a new phase as final without complaint; this count fails instead
  // when the enum grows.
  EXPECT_EQ(support::json::allCases<Phase>().size(), 8u);
}

TEST(KivoVoicePlaybackCoding, RoundTripsAndDecodingFailures) {
  const KivoVoicePlaybackRequest spoken = request(" hello ");
  EXPECT_EQ(encodeWire(spoken), R"({"profileID":"warm","replyRequestID":"11111111-2222-4333-8444-555555555555",)"
                                R"("requestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D",)"
                                R"("requestedAt":"2025-01-02T03:04:05Z","text":" hello "})");
  EXPECT_EQ(wireRoundTrip(spoken), spoken);
  // Absent audio and an absent message write no key at all, not a null.
  EXPECT_EQ(wireKeys(update(Phase::queued)),
            (std::vector<std::string>{"phase", "profileID", "replyRequestID", "requestID", "updatedAt"}));
  const KivoVoicePlaybackUpdate ready = update(Phase::ready, Bytes::fromString("RIFF"), "ok");
  EXPECT_NE(encodeWire(ready).find(R"("audioData":"UklGRg==")"), std::string::npos);
  EXPECT_EQ(wireRoundTrip(ready), ready);

  const std::string ids =
      R"("requestID":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","replyRequestID":"11111111-2222-4333-8444-555555555555")";
  // Phase names match by exact case, so "Ready" is refused. Base64 has to be complete: the four
  // bytes of RIFF encode to UklGRg==, and the same text without its padding is corrupt data.
  expectDecodingFailures<KivoVoicePlaybackUpdate>({
      {"{" + ids + R"(,"phase":"ready","profileID":"p"})", DecodingErrorKind::keyNotFound, "updatedAt"},
      {"{" + ids + R"(,"phase":"Ready","profileID":"p","updatedAt":"2025-01-02T03:04:05Z"})",
       DecodingErrorKind::dataCorrupted, "phase"},
      {"{" + ids + R"(,"phase":"ready","profileID":"p","updatedAt":"2025-01-02T03:04:05Z","audioData":"%%%"})",
       DecodingErrorKind::dataCorrupted, "audioData"},
      {"{" + ids + R"(,"phase":"ready","profileID":"p","updatedAt":"2025-01-02T03:04:05Z","audioData":"UklGRg"})",
       DecodingErrorKind::dataCorrupted, "audioData"},
  });
  expectDecodingFailures<KivoVoicePlaybackRequest>({
      {"{" + ids + R"(,"text":"t","profileID":"p"})", DecodingErrorKind::keyNotFound, "requestedAt"},
      {"{" + ids + R"(,"text":1,"profileID":"p","requestedAt":"2025-01-02T03:04:05Z"})",
       DecodingErrorKind::typeMismatch, "text"},
  });
  // An explicit null reads the same as a missing optional key.
  const auto nulls = decodeWire<KivoVoicePlaybackUpdate>(
      "{" + ids +
      R"(,"phase":"busy","profileID":"","updatedAt":"2025-01-02T03:04:05Z","audioData":null,"message":null})");
  EXPECT_EQ(nulls, update(Phase::busy, std::nullopt, std::nullopt, ""));
}

}  // namespace
}  // namespace kivo
