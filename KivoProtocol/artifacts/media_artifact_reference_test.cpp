/*
 * Tests the media reference's limits, constructor, JSON form and file lookup. Most cases start
 * from sampleMedia() or from an unfinished JSON object and change one thing, so that a failure
 * points at that change. Refusals are checked by path and message as well as by kind, since
 * callers see a broken limit at "id" but a bad creation time at "createdAt". The availability
 * tests use real files in a temporary directory.
 */
#include "KivoProtocol/artifacts/media_artifact_reference.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"
#include "Support/json/codec.h"
#include "Support/time/writable_years.h"

namespace kivo {
namespace {

using testing::sampleMedia;

// Catches only the validation error; an exception of another type escapes and fails the test.
bool valid(const KivoMediaArtifactReference& media) {
  try {
    media.validate();
    return true;
  } catch (const KivoMediaArtifactValidationError&) {
    return false;
  }
}

TEST(MediaArtifactReference, Limits) {
  // 256 characters of four bytes each, 1024 bytes in all. As an id it passes only if the limit
  // counts characters rather than bytes.
  std::string emoji;
  for (int i = 0; i < 256; ++i) emoji += "\xF0\x9F\x8C\x85";
  struct Case {
    const char* name;
    std::function<void(KivoMediaArtifactReference&)> edit;
    bool valid;
  };
  // Limits are probed at the edge: an id of 256 passes and 257 fails, a hash of 63 or 65 digits
  // fails. Zero is refused for the width but accepted for duration and size, where it is a
  // possible value.
  const Case cases[] = {
      {"sample", [](auto&) {}, true},
      {"id 256", [](auto& m) { m.id = std::string(256, 'i'); }, true},
      {"id 257", [](auto& m) { m.id = std::string(257, 'i'); }, false},
      {"id of 256 emoji", [&](auto& m) { m.id = emoji; }, true},
      {"empty id", [](auto& m) { m.id = ""; }, false},
      {"empty path", [](auto& m) { m.localPath = ""; }, false},
      {"path 4097", [](auto& m) { m.localPath = std::string(4097, 'p'); }, false},
      {"empty MIME", [](auto& m) { m.mimeType = ""; }, false},
      {"provider 257", [](auto& m) { m.provider = std::string(257, 'p'); }, false},
      {"model 512", [](auto& m) { m.model = std::string(512, 'm'); }, true},
      {"empty model", [](auto& m) { m.model = ""; }, false},
      {"empty prompt", [](auto& m) { m.promptSummary = ""; }, true},
      {"prompt 513", [](auto& m) { m.promptSummary = std::string(513, 'p'); }, false},
      {"width 0", [](auto& m) { m.width = 0; }, false},
      {"height absent", [](auto& m) { m.height.reset(); }, true},
      {"duration 0", [](auto& m) { m.durationSeconds = 0.0; }, true},
      {"duration negative", [](auto& m) { m.durationSeconds = -0.5; }, false},
      {"duration infinite", [](auto& m) { m.durationSeconds = std::numeric_limits<double>::infinity(); }, false},
      {"duration NaN", [](auto& m) { m.durationSeconds = std::nan(""); }, false},
      {"size 0", [](auto& m) { m.sizeBytes = 0; }, true},
      {"size negative", [](auto& m) { m.sizeBytes = -1; }, false},
      {"upper-case sha256", [](auto& m) { m.sha256 = std::string(64, 'F'); }, true},
      {"63-digit sha256", [](auto& m) { m.sha256 = std::string(63, 'f'); }, false},
      {"65-digit sha256", [](auto& m) { m.sha256 = std::string(65, 'f'); }, false},
      {"g in sha256", [](auto& m) { m.sha256 = std::string(63, 'f') + "g"; }, false},
      {"empty canonical id", [](auto& m) { m.canonicalArtifactID = ""; }, false},
      {"blank canonical id", [](auto& m) { m.canonicalArtifactID = "   "; }, true},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case keeps one edit from leaking into the next.
    KivoMediaArtifactReference media = sampleMedia();
    c.edit(media);
    EXPECT_EQ(valid(media), c.valid) << c.name;
  }
}

TEST(MediaArtifactReference, InitializerTrimsTheCanonicalIdentityOnly) {
  // The id carries spaces as well, to show that the constructor leaves other strings as given.
  const auto make = [](std::string canonical) {
    return KivoMediaArtifactReference(" m ", KivoMediaKind::video, "/p", "video/mp4", "p", "m", "", support::Date(), {},
                                      {}, 2.5, {}, {}, {}, std::move(canonical));
  };
  EXPECT_FALSE(make("  \n ").canonicalArtifactID.has_value());
  EXPECT_EQ(make("\t art-1 \n").canonicalArtifactID, "art-1");
  EXPECT_EQ(make("x").id, " m ");
  // Reading assigns the fields without this constructor, so three spaces are kept, and they pass
  // validation as a text of length 3.
  const auto read = support::json::decode<KivoMediaArtifactReference>(
      R"({"id":"m","kind":"image","localPath":"/p","mimeType":"image/png","provider":"p","model":"m",)"
      R"("promptSummary":"","createdAt":0,"canonicalArtifactID":"   "})");
  EXPECT_EQ(read.canonicalArtifactID, "   ");
}

// An object left open, with neither creation time nor closing brace; each test appends the rest.
constexpr std::string_view kMediaHead =
    R"({"id":"m","kind":"image","localPath":"/p","mimeType":"image/png","provider":"p","model":"m","promptSummary":"")";

TEST(MediaArtifactReference, CreationTimeReading) {
  // The value is inserted as raw JSON, so a text needs its own quotes inside the argument.
  const auto readAt = [](std::string value) {
    return support::json::decode<KivoMediaArtifactReference>(std::string(kMediaHead) + R"(,"createdAt":)" + value + "}")
        .createdAt;
  };
  // Numbers count seconds from 2001-01-01T00:00:00Z, which is also the default Date. The text one
  // second after that instant therefore equals the number 1.
  EXPECT_EQ(readAt("0"), support::Date());
  EXPECT_EQ(readAt("-1.5"), support::Date::fromTimeIntervalSinceReferenceDate(-1.5));
  EXPECT_EQ(readAt(R"("2001-01-01T00:00:01Z")"), support::Date::fromTimeIntervalSinceReferenceDate(1));
  EXPECT_EQ(readAt(R"("2001-01-01T00:00:01.250Z")"), support::Date::fromTimeIntervalSinceReferenceDate(1.25));
  // A date without a time, null, a boolean and empty text all give the one timestamp error, and so
  // does the missing key checked after the loop.
  for (std::string bad :
       {std::string(R"("2001-01-01")"), std::string("null"), std::string("true"), std::string("\"\"")}) {
    testing::expectCorrupted<KivoMediaArtifactReference>(std::string(kMediaHead) + R"(,"createdAt":)" + bad + "}",
                                                         "createdAt", "Invalid media artifact timestamp");
  }
  testing::expectCorrupted<KivoMediaArtifactReference>(std::string(kMediaHead) + "}", "createdAt",
                                                       "Invalid media artifact timestamp");
  // Dates outside the years 0001 to 9999 are refused, never clamped.
  for (std::string outside :
       {std::string("1e12"), std::string("-1e12"), std::string("1e300"), std::string(R"("0000-06-01T00:00:00Z")")}) {
    testing::expectCorrupted<KivoMediaArtifactReference>(std::string(kMediaHead) + R"(,"createdAt":)" + outside + "}",
                                                         "createdAt", "Invalid media artifact timestamp");
  }
  // The two ends of the accepted range: 730485 days before 2001 is the first instant of year 1,
  // and the second value is the last whole second of year 9999.
  EXPECT_EQ(readAt("-63113904000"), support::Date::fromTimeIntervalSinceReferenceDate(-63113904000));
  EXPECT_EQ(readAt(R"("9999-12-31T23:59:59Z")"), support::Date::fromTimeIntervalSinceReferenceDate(252423993599));
}

TEST(MediaArtifactReference, ReadingRefusesNullsAndBrokenLimits) {
  const std::string head = std::string(kMediaHead) + R"(,"createdAt":0)";
  // Null is refused while the field is being read and so carries the key "width". A width of 0
  // reads without trouble, fails validation afterwards and is reported at "id".
  testing::expectCorrupted<KivoMediaArtifactReference>(head + R"(,"width":null})", "width",
                                                       kArtifactExplicitNullMessage);
  testing::expectCorrupted<KivoMediaArtifactReference>(head + R"(,"width":0})", "id",
                                                       "Invalid media artifact reference");
  testing::expectCorrupted<KivoMediaArtifactReference>(head + R"(,"sha256":"abc"})", "id",
                                                       "Invalid media artifact reference");
  // Several required keys are missing; "id" is reported because it is read first.
  const auto missing = testing::decodingErrorOf<KivoMediaArtifactReference>(R"({"kind":"image"})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), support::json::DecodingErrorKind::keyNotFound);
  EXPECT_EQ(missing->codingPath(), "id");
  // Kind names match by exact case. The creation time is missing too, but the kind is read earlier
  // and its error wins.
  const auto badKind = testing::decodingErrorOf<KivoMediaArtifactReference>(
      R"({"id":"m","kind":"Image","localPath":"/p","mimeType":"i","provider":"p","model":"m","promptSummary":""})");
  ASSERT_TRUE(badKind);
  EXPECT_EQ(badKind->codingPath(), "kind");
}

TEST(MediaArtifactReference, WritingIsGatedAndRoundTrips) {
  KivoMediaArtifactReference media = sampleMedia(KivoMediaKind::video);
  media.durationSeconds = 12.5;
  media.availability = KivoMediaArtifactAvailability::available;
  media.sizeBytes = 1024;
  media.sha256 = testing::kHash;
  media.canonicalArtifactID = "art-1";
  const std::string json = support::json::encode(media);
  EXPECT_NE(json.find(R"("createdAt":"2024-05-01T12:00:00.000Z")"), std::string::npos) << json;
  EXPECT_EQ(support::json::decode<KivoMediaArtifactReference>(json), media);
  // The reader refuses null under an optional key, so a null in the output would make the text
  // unreadable to its own reader.
  EXPECT_EQ(json.find("null"), std::string::npos);

  // The validation error leaves the encoder unchanged; only reading turns it into a decoding
  // error.
  media.width = 0;
  EXPECT_THROW((void)support::json::encode(media), KivoMediaArtifactValidationError);
}

// A creation time the reader refuses is refused when written, at "createdAt" with the reader's
// text, before anything is written; the first and the last writable years go out and come back.
TEST(MediaArtifactReference, CreationTimesOutsideTheFourDigitYearsAreRefusedOnWriting) {
  // The range is half open: one second before its start is out, and its end is itself out. The
  // infinite and NaN values also check that the range test refuses what is not a number of seconds
  // at all.
  const double outside[] = {
      support::kFirstWritableInstant - 1,  // 0000-12-31T23:59:59Z, year 0
      support::kEndOfWritableInstants,     // 10000-01-01T00:00:00Z
      -1e15,
      1e300,
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  for (const double seconds : outside) {
    KivoMediaArtifactReference media = sampleMedia();
    media.createdAt = support::Date::fromTimeIntervalSinceReferenceDate(seconds);
    // Stands for output written earlier by an enclosing record; after the refusal it must still be
    // just this bracket.
    std::string out = "[";
    try {
      support::json::encodeAppend(out, media);
      // Reached only when nothing was thrown, which is the failure this loop looks for.
      ADD_FAILURE() << seconds << " was written";
    } catch (const support::json::EncodingError& error) {
      EXPECT_EQ(error.codingPath(), "createdAt") << seconds;
      EXPECT_EQ(error.message(), "Invalid media artifact timestamp") << seconds;
    }
    EXPECT_EQ(out, "[") << seconds;
  }
  // Whole seconds are used because the written form stops at milliseconds; equality after the
  // round trip is then exact.
  for (const double seconds : {support::kFirstWritableInstant, support::kEndOfWritableInstants - 1}) {
    KivoMediaArtifactReference media = sampleMedia();
    media.createdAt = support::Date::fromTimeIntervalSinceReferenceDate(seconds);
    EXPECT_EQ(support::json::decode<KivoMediaArtifactReference>(support::json::encode(media)), media) << seconds;
  }
}

// Gives each test its own empty directory and removes it with its contents afterwards.
class MediaAvailability : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a string literal.
    char pattern[] = "/tmp/kivo-media-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Builds a reference to the path without creating anything there; an omitted mark leaves the
  // answer to the file system.
  KivoMediaArtifactReference at(const std::filesystem::path& path,
                                std::optional<KivoMediaArtifactAvailability> availability = std::nullopt) {
    KivoMediaArtifactReference media = sampleMedia();
    media.localPath = path.string();
    media.availability = availability;
    return media;
  }

  std::filesystem::path dir_;
};

TEST_F(MediaAvailability, FollowsTheFileSystemUnlessMarkedGone) {
  const auto file = dir_ / "picture.png";
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // checks run.
  std::ofstream(file) << "png";
  // A link may be created without its target. gone.png is never made, so following this link finds
  // nothing.
  std::filesystem::create_symlink(dir_ / "gone.png", dir_ / "dangling.png");
  std::filesystem::create_symlink(file, dir_ / "link.png");
  EXPECT_TRUE(at(file).isAvailable());
  EXPECT_TRUE(at(file, KivoMediaArtifactAvailability::available).isAvailable());
  // Existence is all that counts, so a directory is accepted as well.
  EXPECT_TRUE(at(dir_).isAvailable());
  EXPECT_TRUE(at(dir_ / "link.png").isAvailable());
  EXPECT_FALSE(at(dir_ / "dangling.png").isAvailable());
  EXPECT_FALSE(at(dir_ / "absent.png").isAvailable());
  // The file exists here, so these two results come from the mark alone.
  EXPECT_FALSE(at(file, KivoMediaArtifactAvailability::deleted).isAvailable());
  EXPECT_FALSE(at(file, KivoMediaArtifactAvailability::missing).isAvailable());
  // Seen as a C string this path ends at the NUL and would name the existing picture; the lookup
  // must refuse it instead.
  EXPECT_FALSE(at(file.string() + std::string(1, '\0') + "x").isAvailable());  // not a shorter path
}

}  // namespace
}  // namespace kivo
