/*
 * Checks that requests and jobs are normalised when constructed but keep raw values when assigned
 * or decoded, and that bad input is refused with the right error kind and key path. Three builder
 * functions supply filled-in samples; the tests alter a copy, either as a C++ value or as a JSON
 * tree, and pass it through the plain coder, the wire coder or both.
 */
#include "KivoProtocol/artifacts/media_generation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"
#include "Support/text/graphemes.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;
using Status = KivoMediaGenerationJobStatus;

// The creation time ends in half a second, so the round trips below also show that fractions
// survive.
KivoMediaArtifactReference reference() {
  return KivoMediaArtifactReference("media-1", KivoMediaKind::image, "/tmp/out.png", "image/png", "openai", "gpt-image",
                                    "a red fox", Date::fromTimeIntervalSinceReferenceDate(700'000'000.5), 1024, 768,
                                    std::nullopt, KivoMediaArtifactAvailability::available, 2048, std::string(64, 'a'),
                                    "art-1");
}

KivoMediaGenerationRequest request() {
  return KivoMediaGenerationRequest(KivoMediaKind::video, "a fox", "openai", "sora", "16:9", 6, {"/a.png", "/b.png"});
}

// Every optional except `error` is filled; the `bare` job in the round-trip test covers the
// opposite case.
KivoMediaGenerationJob job() {
  return KivoMediaGenerationJob("job-1", request(), "conv", "run", Status::completed, 1.0, "op-1", reference(), "art-1",
                                std::nullopt, 2, Date::fromTimeIntervalSinceReferenceDate(700'000'000),
                                Date::fromTimeIntervalSinceReferenceDate(700'000'100));
}

TEST(KivoMediaGenerationRequest, ConstructorTrimsCutsAndClamps) {
  std::string prompt = "  \n";
  // Alternates a one-byte and a two-byte character: 4,000 characters take 6,000 bytes, so a cut
  // that counted bytes would give a different length.
  for (int i = 0; i < 5000; ++i) prompt += (i % 2 ? "\u00e9" : "x");
  prompt += " \t";
  // The three names cover the outcomes of trimming: blanks only, text with blanks around it, and
  // an empty string.
  const KivoMediaGenerationRequest cut(KivoMediaKind::image, prompt, " \n", "  sora  ", "", std::nullopt,
                                       {"1", "2", "3", "4", "5"});
  EXPECT_EQ(support::text::characterCount(cut.prompt), 4000u);
  // Three bytes are "x" plus the two bytes of the accented letter. Finding them at the front
  // proves that the leading blanks went first.
  EXPECT_EQ(cut.prompt.substr(0, 3), "x\u00e9");
  EXPECT_FALSE(cut.providerID.has_value());
  EXPECT_EQ(cut.modelID, "sora");
  EXPECT_FALSE(cut.aspectRatio.has_value());
  EXPECT_FALSE(cut.durationSeconds.has_value());
  EXPECT_EQ(cut.referenceImagePaths, (std::vector<std::string>{"1", "2", "3"}));
  // Unlike the optional names, a blank prompt ends up empty rather than absent.
  EXPECT_EQ(KivoMediaGenerationRequest(KivoMediaKind::image, "   ", {}, {}, {}, {}, {}).prompt, "");
  // Pairs of given and stored seconds. Both ends of the range are kept: 1 and 12 pass unchanged, 0
  // rises to 1 and 13 falls to 12.
  const std::pair<std::int64_t, std::int64_t> durations[] = {{0, 1},   {-1, 1},  {1, 1},  {2, 2},
                                                             {12, 12}, {13, 12}, {30, 12}};
  for (const auto& [given, stored] : durations) {
    EXPECT_EQ(KivoMediaGenerationRequest(KivoMediaKind::video, "p", {}, {}, {}, given, {}).durationSeconds, stored)
        << given;
  }
}

TEST(KivoMediaGenerationJob, ConstructorNormalisesAssignmentDoesNot) {
  // Varies only the three values under test; the padded run identity and the blank artifact
  // identity are fixed, so any built job can be used to check them.
  const auto built = [](double progress, std::int64_t retries, std::optional<std::string> conversation) {
    return KivoMediaGenerationJob("j", request(), std::move(conversation), " run ", Status::queued, progress, {}, {},
                                  "  ", {}, retries, Date(), Date());
  };
  EXPECT_EQ(built(-0.2, 0, {}).progress, 0.0);
  EXPECT_EQ(built(1.7, 0, {}).progress, 1.0);
  EXPECT_EQ(built(0.5, 0, {}).progress, 0.5);
  EXPECT_EQ(built(0.5, -3, {}).retryCount, 0);
  EXPECT_FALSE(built(0.5, 0, " \n ").conversationID.has_value());
  EXPECT_EQ(built(0.5, 0, {}).replayRunID, "run");
  EXPECT_FALSE(built(0.5, 0, {}).canonicalArtifactID.has_value());
  // Fields are public, so a later assignment bypasses the constructor's range check and 1.7 stays.
  KivoMediaGenerationJob changed = built(0.5, 0, {});
  changed.progress = 1.7;
  EXPECT_EQ(changed.progress, 1.7);

  // A NaN fails both range comparisons and gets through the constructor; the refusal comes only
  // when the job is written.
  KivoMediaGenerationJob nan = built(std::numeric_limits<double>::quiet_NaN(), 0, {});
  EXPECT_TRUE(std::isnan(nan.progress));
  EXPECT_THROW((void)support::json::encode(nan), support::json::EncodingError);
  // Infinity has to be assigned, because the constructor would turn it into 1.
  changed.progress = std::numeric_limits<double>::infinity();
  EXPECT_THROW((void)encodeWire(changed), support::json::EncodingError);
}

TEST(KivoMediaGenerationJobStatus, InterruptedIsResumableNotTerminal) {
  // Walks the whole enumeration, so a status added later is tested too and is expected to be
  // resumable unless it is listed here.
  for (Status status : support::json::allCases<Status>()) {
    const bool over = status == Status::completed || status == Status::failed || status == Status::cancelled;
    EXPECT_EQ(isTerminal(status), over);
    EXPECT_EQ(isResumable(status), !over);
  }
  EXPECT_TRUE(isResumable(Status::interrupted));
}

TEST(KivoMediaGenerationCoding, RoundTripsAndStoresValuesAsRead) {
  // Here `error` is set and the other optionals of the job and its request are absent.
  KivoMediaGenerationJob bare("j", KivoMediaGenerationRequest(KivoMediaKind::image, "p", {}, {}, {}, {}, {}), {}, {},
                              Status::interrupted, 0.25, {}, {}, {}, "lost", 0, Date(), Date());
  for (const KivoMediaGenerationJob& j : {job(), bare}) {
    EXPECT_EQ(support::json::decode<KivoMediaGenerationJob>(support::json::encode(j)), j);
    EXPECT_EQ(decodeWire<KivoMediaGenerationJob>(encodeWire(j)), j);
  }
  // Absent optionals leave no key behind, whereas the empty path list is still written.
  EXPECT_EQ(support::json::encode(bare.request), R"({"kind":"image","prompt":"p","referenceImagePaths":[]})");
  // Breaks three constructor limits at once: padded prompt, 30 seconds and five paths.
  // `providerID` is null and `modelID` is missing, and neither is an error.
  const auto decoded = support::json::decode<KivoMediaGenerationRequest>(
      R"({"kind":"video","prompt":"  p  ","durationSeconds":30,"providerID":null,)"
      R"("referenceImagePaths":["1","2","3","4","5"]})");
  EXPECT_EQ(decoded.durationSeconds, 30);
  EXPECT_EQ(decoded.prompt, "  p  ");
  EXPECT_FALSE(decoded.providerID.has_value());
  EXPECT_EQ(decoded.referenceImagePaths.size(), 5u);

  // The same holds for a job: out-of-range numbers placed in the tree come back unchanged.
  Value json = toValue(job());
  json = replacing(json, {"progress"}, Value(1.7));
  json = replacing(json, {"retryCount"}, Value(-3));
  json = replacing(json, {"conversationID"}, Value());
  const auto read = fromValue<KivoMediaGenerationJob>(json);
  EXPECT_EQ(read.progress, 1.7);
  EXPECT_EQ(read.retryCount, -3);
  EXPECT_FALSE(read.conversationID.has_value());
}

TEST(KivoMediaGenerationCoding, RefusalsCarryKindAndPath) {
  const Value json = toValue(job());
  EXPECT_TRUE(failsToDecode<KivoMediaGenerationRequest>(without(toValue(request()), {"referenceImagePaths"}),
                                                        DecodingErrorKind::keyNotFound, "referenceImagePaths"));
  // Status texts are matched with their case, so "Queued" is not "queued".
  EXPECT_TRUE(failsToDecode<KivoMediaGenerationJob>(replacing(json, {"status"}, Value("Queued")),
                                                    DecodingErrorKind::dataCorrupted, "status"));
  // The path names the outer key first, which shows that errors inside the request are extended on
  // their way out.
  EXPECT_TRUE(failsToDecode<KivoMediaGenerationJob>(replacing(json, {"request", "kind"}, Value("audio")),
                                                    DecodingErrorKind::dataCorrupted, "request.kind"));
  EXPECT_TRUE(
      failsToDecode<KivoMediaGenerationJob>(without(json, {"progress"}), DecodingErrorKind::keyNotFound, "progress"));
  // Caught by hand because the message is checked as well as the kind.
  try {
    (void)fromValue<KivoMediaGenerationJob>(replacing(json, {"artifact", "width"}, Value(0)));
    ADD_FAILURE() << "decoded";
  } catch (const support::json::DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingErrorKind::dataCorrupted);
    EXPECT_EQ(error.debugDescription(), "Invalid media artifact reference");
  }
  KivoMediaGenerationJob bad = job();
  // Spoils the reference after it was built, leaving the encoder to notice the zero width.
  bad.artifact->width = 0;
  EXPECT_THROW((void)support::json::encode(bad), KivoMediaArtifactValidationError);
  KivoMediaGenerationJob yearZero = job();
  // The reference date is the start of 2001, and 2,000 Gregorian years are 730,485 days or
  // 63,113,904,000 seconds. One second more lands in the last second of year 0.
  yearZero.artifact->createdAt = Date::fromTimeIntervalSinceReferenceDate(-63113904001);
  try {
    (void)encodeWire(yearZero);
    ADD_FAILURE() << "year 0 was written";
  } catch (const support::json::EncodingError& error) {
    // The path includes `artifact`, so the caller learns which nested date was refused.
    EXPECT_EQ(error.codingPath(), "artifact.createdAt");
    EXPECT_EQ(error.message(), "Invalid media artifact timestamp");
  }
  // Null for the whole artifact means there is none; the strict rules apply only inside a
  // reference.
  EXPECT_FALSE(fromValue<KivoMediaGenerationJob>(replacing(json, {"artifact"}, Value())).artifact.has_value());
}

}  // namespace
}  // namespace kivo
