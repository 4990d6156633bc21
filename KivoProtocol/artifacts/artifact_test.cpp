/*
 * Exercises the artifact record from three sides: its raw values and constructor, the contract
 * rule that validation reports first, and what the JSON reader and writer accept, default, refuse
 * and reproduce. The artifact tests start from a minimal fixture or from a promoted one whose
 * parts agree, then change just enough to cross or approach a rule. The JSON tests derive their
 * input from a shared text by replacing or inserting pieces of it. Contract rules run on reading
 * and on writing, so several limits are checked in both directions. No test leaves state behind
 * for another, so their order does not matter.
 */
#include "KivoProtocol/artifacts/artifact.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"
#include "Support/base64/base64.h"
#include "Support/json/codec.h"
#include "Support/time/writable_years.h"

namespace kivo {
namespace {

using testing::bareArtifact;
using testing::combination;
using testing::contractErrorOf;
using testing::field;
using testing::promotedArtifact;

// Builds just enough of an image for its width to be read: the 16 fixed bytes, then the width and
// a height of 1, with no pixel data behind them. The result is base64 text, the form the preview
// field takes.
std::string previewOf(std::uint32_t width) {
  std::vector<std::uint8_t> head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {width, 1u}) {
    // Writes the four bytes of a number with the highest first, so 720 becomes 0, 0, 2, 208. The
    // shift must stay signed: the loop ends when it reaches -8, and an unsigned counter would wrap
    // round and keep going.
    for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return support::base64Encode(head);
}

// Raw values are matched byte for byte. The refused samples are the C++ enumerator name, a changed
// capital, a trailing space and the empty text, so no trimming or case folding may be added to the
// lookup.
TEST(ArtifactKind, RecognisesExactRawValuesOnly) {
  EXPECT_EQ(support::json::fromRawValue<KivoArtifactKind>("diff_review"), KivoArtifactKind::diffReview);
  for (const char* text : {"diffReview", "Diff_review", "diff_review ", ""}) {
    EXPECT_FALSE(support::json::fromRawValue<KivoArtifactKind>(text)) << text;
  }
  const auto kinds = support::json::allCases<KivoArtifactKind>();
  // Stops the test on a wrong count, because front() and back() below are undefined on an empty
  // list. Together the three checks pin the size and both ends of the declaration order, so a new
  // kind means updating them.
  ASSERT_EQ(kinds.size(), 15u);
  EXPECT_EQ(kinds.front(), KivoArtifactKind::plan);
  EXPECT_EQ(kinds.back(), KivoArtifactKind::video);
  EXPECT_EQ(support::json::rawValue(KivoArtifactKind::genericMarkdown), "generic_markdown");
  EXPECT_EQ(support::json::allCases<KivoArtifactSource>().size(), 7u);
  EXPECT_EQ(support::json::rawValue(KivoArtifactPrivacyPosture::kivoReadable), "kivo_readable");
}

// The constructor lifts 0 and -7 to 1 without an error, whereas validate() refuses a version of 0
// assigned afterwards. The version is the twelfth argument, after ten braces and values that must
// keep their positions.
TEST(Artifact, ConstructionRaisesTheVersionToOne) {
  KivoArtifact artifact = bareArtifact();
  EXPECT_EQ(KivoArtifact(artifact.id, artifact.title, artifact.kind, artifact.source, artifact.body, {}, {}, {}, {},
                         artifact.privacyPosture, {}, 0, artifact.createdAt, artifact.updatedAt)
                .version,
            1);
  EXPECT_EQ(KivoArtifact(artifact.id, artifact.title, artifact.kind, artifact.source, artifact.body, {}, {}, {}, {},
                         artifact.privacyPosture, {}, -7, artifact.createdAt, artifact.updatedAt)
                .version,
            1);
  EXPECT_FALSE(artifact.previewPNGBase64.has_value());
}

// Each row edits a fresh promoted artifact and names the error that validate() must report. Since
// validation reports one error, a row that breaks several rules shows which of them is checked
// first.
TEST(Artifact, ValidationRulesInOrder) {
  // The same visible word in two spellings: the first holds the accented letter as one code point,
  // the second as a plain e followed by a combining accent. Their bytes differ, five against six,
  // which the equivalence row below depends on.
  const std::string nfcID = "caf\xC3\xA9";
  const std::string nfdID = "cafe\xCC\x81";
  struct Case {
    const char* name;
    std::function<void(KivoArtifact&)> edit;
    // An empty optional means that the edited artifact must pass.
    std::optional<testing::ContractError> expected;
  };
  // Limits are inclusive and tested on both sides: a preview 720 wide, a title of 512, a body of
  // 1,000,000 and 128 tags pass, and one more of any of these fails. Title, body, tag and version
  // failures share the field artifact.identity with the id, so the row name is what tells them
  // apart.
  const Case cases[] = {
      {"promoted artifact", [](auto&) {}, std::nullopt},
      {"preview 720 wide", [](auto& a) { a.previewPNGBase64 = previewOf(720); }, std::nullopt},
      {"preview 721 wide", [](auto& a) { a.previewPNGBase64 = previewOf(721); }, field("artifact.previewPNGBase64")},
      {"preview before identity",
       [](auto& a) {
         // Both the preview and the id are broken here, and the expected field is the preview,
         // which proves that its check runs before the identity check.
         a.previewPNGBase64 = "";
         a.id = "";
       },
       field("artifact.previewPNGBase64")},
      {"empty id", [](auto& a) { a.id = ""; }, field("artifact.identity")},
      {"title 512", [](auto& a) { a.title = std::string(512, 't'); }, std::nullopt},
      {"title 513", [](auto& a) { a.title = std::string(513, 't'); }, field("artifact.identity")},
      {"body 1,000,000", [](auto& a) { a.body = std::string(1'000'000, 'b'); }, std::nullopt},
      {"body 1,000,001", [](auto& a) { a.body = std::string(1'000'001, 'b'); }, field("artifact.identity")},
      {"empty body", [](auto& a) { a.body = ""; }, std::nullopt},
      {"128 tags", [](auto& a) { a.tags.assign(128, "t"); }, std::nullopt},
      {"129 tags", [](auto& a) { a.tags.assign(129, "t"); }, field("artifact.identity")},
      {"empty tag",
       [](auto& a) {
         a.tags = {"t", ""};
       },
       field("artifact.identity")},
      {"version 0", [](auto& a) { a.version = 0; }, field("artifact.identity")},
      {"image without media", [](auto& a) { a.kind = KivoArtifactKind::image; },
       combination("image and video artifacts require media metadata")},
      {"plan with image media",
       [](auto& a) {
         // The sample media is an image by default, so its presence alone is not enough: a plan
         // carrying it is refused for the mismatch of kinds.
         a.kind = KivoArtifactKind::plan;
         a.media = testing::sampleMedia();
       },
       combination("media kind must match artifact kind")},
      {"video with foreign video media",
       [](auto& a) {
         // The kinds agree on video, leaving the canonical ID art-2 as the mismatch with this
         // artifact's art-1. The next row uses art-1 and passes.
         a.kind = KivoArtifactKind::video;
         a.media = testing::sampleMedia(KivoMediaKind::video);
         a.media->canonicalArtifactID = "art-2";
         a.spec->kind = KivoArtifactKind::video;
       },
       combination("media canonical ID must match artifact identity")},
      {"image with own media",
       [](auto& a) {
         a.kind = KivoArtifactKind::image;
         a.media = testing::sampleMedia();
         a.media->canonicalArtifactID = "art-1";
       },
       std::nullopt},
      {"broken media",
       [](auto& a) {
         a.kind = KivoArtifactKind::image;
         a.media = testing::sampleMedia();
         // A fault inside the media is reported under the single field artifact.media. An invalid
         // spec, evidence, promotion or rollback keeps its own field name instead, as the rows
         // below show.
         a.media->width = 0;
       },
       field("artifact.media")},
      {"empty linkedMissionID", [](auto& a) { a.linkedMissionID = ""; }, field("linkedMissionID")},
      {"empty linkedReceiptID", [](auto& a) { a.linkedReceiptID = ""; }, field("linkedReceiptID")},
      {"long linkedWorkpadPageID", [](auto& a) { a.linkedWorkpadPageID = std::string(257, 'w'); },
       field("linkedWorkpadPageID")},
      {"empty exportPath", [](auto& a) { a.exportPath = ""; }, field("exportPath")},
      {"invalid spec", [](auto& a) { a.spec->title = ""; }, field("title")},
      {"spec for another artifact", [](auto& a) { a.spec->artifactID = "art-2"; },
       combination("spec artifactID does not match artifact id")},
      {"evidence for another artifact", [](auto& a) { a.evidence->artifactID = "art-2"; },
       combination("artifact evidence identity does not match artifact id")},
      {"invalid evidence", [](auto& a) { a.evidence->mimeType = ""; }, field("evidence.mimeType")},
      {"passed evidence without spec",
       [](auto& a) {
         // Promotion and lifecycle go as well, so what remains is passed evidence with no spec to
         // be measured against, and no promotion rule is left in play.
         a.spec.reset();
         a.promotion.reset();
         a.lifecycle.reset();
       },
       combination("passed evidence requires an artifact spec")},
      {"passed evidence, spec without artifactID", [](auto& a) { a.spec->artifactID.reset(); },
       combination("passed evidence requires the spec artifactID to match the canonical artifact id")},
      {"unbound proof", [](auto& a) { a.evidence->validation.specID = "spec-2"; },
       combination("validation proof is not bound to the declared spec and evidence hash")},
      {"failed evidence without spec",
       [](auto& a) {
         // Failed evidence may stand without a spec. The two resets are needed for this row to
         // pass: a promotion that stayed would demand passed evidence, and a promoted lifecycle
         // would demand promotion metadata.
         a.spec.reset();
         a.promotion.reset();
         a.lifecycle.reset();
         a.evidence->validation.status = KivoArtifactValidationStatus::failed;
       },
       std::nullopt},
      {"invalid promotion", [](auto& a) { a.promotion->summary = ""; }, field("promotion.summary")},
      {"invalid rollback",
       [](auto& a) { a.rollback = testing::made<KivoArtifactRollbackMetadata>([](auto& x) { x.reference = ""; }); },
       field("rollback.reference")},
      {"promoted without promotion mode", [](auto& a) { a.spec->promotion = {}; },
       combination("promoted artifact requires a non-none promotion mode")},
      {"promoted without passed evidence", [](auto& a) { a.evidence.reset(); },
       combination("promoted artifact requires passed canonical evidence")},
      {"source hash in other case", [](auto& a) { a.promotion->sourceHash = std::string(64, 'A'); },
       combination("promotion source hash does not match evidence hash")},
      {"other promotion target", [](auto& a) { a.promotion->targetReference = "docs/other.md"; },
       combination("promotion target does not match declared target")},
      {"promoted lifecycle without promotion", [](auto& a) { a.promotion.reset(); },
       combination("promoted lifecycle requires promoted metadata")},
      {"awaiting promotion without promotion",
       [](auto& a) {
         // Waiting for promotion needs no metadata yet. The row above removes the same metadata
         // but leaves the lifecycle promoted, and is refused.
         a.promotion.reset();
         a.lifecycle = KivoArtifactLifecycle::awaitingPromotion;
       },
       std::nullopt},
      {"canonically equivalent identities",
       [&](auto& a) {
         // The artifact takes the composed spelling while its spec, evidence and proof take the
         // decomposed one, and it passes. Identities are therefore compared by canonical
         // equivalence, and a plain byte comparison would break this row. Letter case still
         // counts, as the next row shows.
         a.id = nfcID;
         a.spec->artifactID = nfdID;
         a.evidence->artifactID = nfdID;
         a.evidence->validation.artifactID = nfdID;
       },
       std::nullopt},
      {"identities differing in case", [](auto& a) { a.spec->artifactID = "ART-1"; },
       combination("spec artifactID does not match artifact id")},
  };
  for (const Case& c : cases) {
    // A new artifact for every row keeps one edit from leaking into the next.
    KivoArtifact artifact = promotedArtifact();
    c.edit(artifact);
    EXPECT_EQ(contractErrorOf([&] { artifact.validate(); }), c.expected) << c.name;
  }
}

// The seven keys an artifact cannot do without in these tests, written without spaces. Several
// tests find and replace exact pieces of this text, so changing a value, its spelling or the place
// of updatedAt at the end means changing them too.
constexpr std::string_view kBareJSON =
    R"({"id":"art-1","title":"Release notes","kind":"release_notes","source":"mission","body":"# Notes",)"
    R"("createdAt":"2024-05-01T12:00:00Z","updatedAt":"2024-05-01T12:01:00Z"})";

// Puts a member in front of the closing brace, so {"a":1} with "b":2 becomes {"a":1,"b":2}. The
// text must end in its brace and already hold a member, otherwise the added comma makes invalid
// JSON.
std::string withMember(std::string_view json, std::string_view member) {
  std::string out(json);
  out.insert(out.size() - 1, "," + std::string(member));
  return out;
}

TEST(ArtifactJSON, BareArtifactReadsDefaultsAndWritesTenKeys) {
  const auto artifact = support::json::decode<KivoArtifact>(kBareJSON);
  EXPECT_EQ(artifact, bareArtifact());
  // Seven keys were read and ten are written: tags, privacyPosture and version appear with their
  // defaults. Absent optionals are left out rather than written as null, and dates gain three
  // digits of milliseconds.
  EXPECT_EQ(support::json::encode(artifact),
            R"({"id":"art-1","title":"Release notes","kind":"release_notes","source":"mission","body":"# Notes",)"
            R"("tags":[],"privacyPosture":"local_only","version":1,"createdAt":"2024-05-01T12:00:00.000Z",)"
            R"("updatedAt":"2024-05-01T12:01:00.000Z"})");
}

TEST(ArtifactJSON, DatesAreWrittenWithMillisecondsWhateverTheCodersForm) {
  KivoArtifact artifact = bareArtifact();
  // A quarter of a second is exact in binary, so the expected .250 does not hang on rounding.
  artifact.updatedAt = artifact.updatedAt.addingTimeInterval(0.25);
  // The encoder's date setting must not reach the artifact's dates. Even when numbers are
  // requested, the text form is written, and a decoder with default settings reads it back.
  for (auto form : {support::json::DateForm::secondsSince2001, support::json::DateForm::iso8601}) {
    support::json::EncoderSettings settings;
    settings.dates = form;
    settings.sortedKeys = true;
    const std::string json = support::json::encode(artifact, settings);
    EXPECT_NE(json.find(R"("updatedAt":"2024-05-01T12:01:00.250Z")"), std::string::npos) << json;
    EXPECT_EQ(support::json::decode<KivoArtifact>(json), artifact);
  }
}

TEST(ArtifactJSON, TimestampsReadAsTextOrSecondsSince2001) {
  // Takes raw JSON rather than a plain string, so the same helper can insert a number, null, an
  // array or quoted text.
  const auto createdAt = [](std::string value) {
    std::string json(kBareJSON);
    // The replaced piece is 22 characters long: 20 of timestamp and its two quotes.
    json.replace(json.find(R"("2024-05-01T12:00:00Z")"), 22, value);
    return json;
  };
  // Numbers count seconds from the start of 2001, so 0 equals a default-constructed date and
  // negative values lie before it.
  EXPECT_EQ(support::json::decode<KivoArtifact>(createdAt("0")).createdAt, support::Date());
  EXPECT_EQ(support::json::decode<KivoArtifact>(createdAt("-2.5")).createdAt,
            support::Date::fromTimeIntervalSinceReferenceDate(-2.5));
  // The offset is applied while reading: 14:00 at two hours ahead is 12:00 UTC, the instant of the
  // bare artifact.
  EXPECT_EQ(support::json::decode<KivoArtifact>(createdAt(R"("2024-05-01T14:00:00+02:00")")).createdAt,
            bareArtifact().createdAt);
  EXPECT_EQ(support::json::decode<KivoArtifact>(createdAt(R"("2024-05-01T12:00:00.123Z")")).createdAt,
            bareArtifact().createdAt.addingTimeInterval(0.123));
  // A value of the wrong form, a null and a missing key give three different error kinds. Text
  // holding a date without a time counts as a type mismatch, the same as an array.
  for (auto [value, kind] : {std::pair{R"("2024-05-01")", support::json::DecodingErrorKind::typeMismatch},
                             std::pair{"null", support::json::DecodingErrorKind::valueNotFound},
                             std::pair{"[]", support::json::DecodingErrorKind::typeMismatch}}) {
    const auto error = testing::decodingErrorOf<KivoArtifact>(createdAt(value));
    ASSERT_TRUE(error) << value;
    EXPECT_EQ(error->kind(), kind) << value;
    EXPECT_EQ(error->codingPath(), "createdAt");
  }
  std::string noUpdate(kBareJSON);
  // Erases to the end of the text, which takes the closing brace along, so the brace is put back.
  // This works because updatedAt is the last key.
  noUpdate.erase(noUpdate.find(R"(,"updatedAt")"));
  noUpdate += "}";
  const auto missing = testing::decodingErrorOf<KivoArtifact>(noUpdate);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), support::json::DecodingErrorKind::keyNotFound);
  EXPECT_EQ(missing->codingPath(), "updatedAt");
}

TEST(ArtifactJSON, DatesOutsideTheFourDigitYearsAreRefusedNotClamped) {
  const auto withDates = [](std::string createdAt, std::string updatedAt) {
    std::string json(kBareJSON);
    json.replace(json.find(R"("2024-05-01T12:00:00Z")"), 22, createdAt);
    json.replace(json.find(R"("2024-05-01T12:01:00Z")"), 22, updatedAt);
    return json;
  };
  const std::string good = R"("2024-05-01T12:00:30Z")";
  // The number 252423993600 is the first instant of year 10000, and -63113904000.5 is half a
  // second before year 1. The last two texts show years within range, but their offsets move them
  // out: 23:59:59 at one hour behind is 00:59:59 in year 10000, and 00:30 at one hour ahead is
  // 23:30 in year 0.
  for (const std::string bad :
       {"1e12", "-1e12", "1e300", "-1e300", "252423993600", "-63113904000.5", R"("0000-12-31T23:59:59Z")",
        R"("9999-12-31T23:59:59-01:00")", R"("0001-01-01T00:30:00+01:00")"}) {
    // The bad date is tried in each position beside a good one, so the error must name the key
    // that is really at fault.
    testing::expectCorrupted<KivoArtifact>(withDates(bad, good), "createdAt", "Invalid artifact timestamp");
    testing::expectCorrupted<KivoArtifact>(withDates(good, bad), "updatedAt", "Invalid artifact timestamp");
  }
  // The first and last instants the writer can write read, and are written back as they came.
  const KivoArtifact edges =
      support::json::decode<KivoArtifact>(withDates("-63113904000", R"("9999-12-31T23:59:59.999Z")"));
  const std::string written = support::json::encode(edges);
  EXPECT_NE(written.find(R"("createdAt":"0001-01-01T00:00:00.000Z")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("updatedAt":"9999-12-31T23:59:59.999Z")"), std::string::npos) << written;
  EXPECT_EQ(support::json::decode<KivoArtifact>(written), edges);
}

// What the reader refuses is refused when written: a date outside the years 0001 to 9999, the
// artifact's own or its media's, fails at its key with the reader's text before anything of the
// artifact is written; the first and the last writable instants go out and come back.
TEST(ArtifactJSON, DatesOutsideTheFourDigitYearsAreRefusedOnWriting) {
  // An image with media is the base because it is valid and carries a nested date, so the date
  // under test is its sole fault.
  KivoArtifact image = bareArtifact();
  image.kind = KivoArtifactKind::image;
  image.media = testing::sampleMedia();
  // Pairs the key path and message expected in the error with the setter that plants the date
  // there.
  struct Place {
    std::string path;
    std::string text;
    std::function<void(KivoArtifact&, support::Date)> set;
  };
  const std::vector<Place> places = {
      {"createdAt", "Invalid artifact timestamp", [](KivoArtifact& a, support::Date d) { a.createdAt = d; }},
      {"updatedAt", "Invalid artifact timestamp", [](KivoArtifact& a, support::Date d) { a.updatedAt = d; }},
      {"media.createdAt", "Invalid media artifact timestamp",
       [](KivoArtifact& a, support::Date d) { a.media->createdAt = d; }},
  };
  // The writable range includes its first instant and excludes its end, hence the end itself is
  // listed here. NaN needs its own entry because it compares false with both bounds, so a check
  // that looks for values below or above them would let it through.
  const double outside[] = {
      support::kFirstWritableInstant - 1,      // 0000-12-31T23:59:59Z, year 0
      support::kFirstWritableInstant - 0.001,  // the last millisecond of year 0
      support::kEndOfWritableInstants,         // 10000-01-01T00:00:00Z
      -1e15,                                   // tens of millions of years back
      1e300,
      std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  for (const Place& place : places) {
    for (const double seconds : outside) {
      KivoArtifact artifact = image;
      place.set(artifact, support::Date::fromTimeIntervalSinceReferenceDate(seconds));
      // The bracket stands for output written earlier. Finding it alone afterwards proves that the
      // failed write appended nothing and removed nothing.
      std::string out = "[";
      try {
        support::json::encodeAppend(out, artifact);
        ADD_FAILURE() << place.path << " " << seconds << " was written";
      } catch (const support::json::EncodingError& error) {
        EXPECT_EQ(error.codingPath(), place.path) << seconds;
        EXPECT_EQ(error.message(), place.text) << seconds;
      }
      EXPECT_EQ(out, "[") << place.path << " " << seconds;
    }
  }
  // Inside a list the position leads the path.
  KivoArtifact late = bareArtifact();
  // Placed second in the list, behind a valid artifact, so the expected path starts with position
  // 1, counted from zero.
  late.updatedAt = support::Date::fromTimeIntervalSinceReferenceDate(support::kEndOfWritableInstants);
  try {
    (void)support::json::encode(std::vector<KivoArtifact>{bareArtifact(), late});
    ADD_FAILURE() << "year 10000 was written";
  } catch (const support::json::EncodingError& error) {
    EXPECT_EQ(error.codingPath(), "[1].updatedAt");
  }

  KivoArtifact edges = image;
  edges.createdAt = support::Date::fromTimeIntervalSinceReferenceDate(support::kFirstWritableInstant);
  // One millisecond before the excluded end is the last instant that the text form can express.
  edges.updatedAt = support::Date::fromTimeIntervalSinceReferenceDate(support::kEndOfWritableInstants - 0.001);
  edges.media->createdAt = edges.updatedAt;
  const std::string written = support::json::encode(edges);
  EXPECT_NE(written.find(R"("createdAt":"0001-01-01T00:00:00.000Z")"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("updatedAt":"9999-12-31T23:59:59.999Z")"), std::string::npos) << written;
  const KivoArtifact read = support::json::decode<KivoArtifact>(written);
  // The first instant is a whole number of seconds and survives exactly. Near the end of year 9999
  // doubles lie about 0.00003 seconds apart, so subtracting 0.001 gives a close value and not an
  // exact one; that date is checked through its text, which must come out the same again.
  EXPECT_EQ(read.createdAt, edges.createdAt);
  EXPECT_EQ(support::json::encode(read), written);
}

TEST(ArtifactJSON, StrictOptionalsRefuseNull) {
  // For these keys, leaving one out and setting it to null are different things: absence is
  // accepted, while null is corrupt data reported at the key itself.
  for (const char* key : {"tags", "version", "media", "privacyPosture", "linkedMissionID", "previewPNGBase64", "spec",
                          "lifecycle", "evidence", "promotion", "rollback"}) {
    testing::expectCorrupted<KivoArtifact>(withMember(kBareJSON, "\"" + std::string(key) + "\":null"), key,
                                           kArtifactExplicitNullMessage);
  }
  // A key the reader does not know is ignored, even with null as its value.
  EXPECT_EQ(support::json::decode<KivoArtifact>(withMember(kBareJSON, R"("unknown":null)")), bareArtifact());
}

TEST(ArtifactJSON, ReadingFailures) {
  // Reading does not lift 0 to 1 as the constructor does. The failure belongs to the artifact as a
  // whole, so its path is empty and the message names the field.
  testing::expectCorrupted<KivoArtifact>(withMember(kBareJSON, R"("version":0)"), "",
                                         testing::fieldErrorText("artifact", field("artifact.identity")));
  std::string image(kBareJSON);
  // The count of 13 covers the raw value release_notes. The title is spelt with a capital and a
  // space, so the search cannot stop there.
  image.replace(image.find("release_notes"), 13, "image");
  testing::expectCorrupted<KivoArtifact>(image, "",
                                         "Invalid artifact contract field artifact: invalidCombination(\"image and "
                                         "video artifacts require media metadata\")");
  std::string kivohub(kBareJSON);
  kivohub.replace(kivohub.find("mission"), 7, "kivohub");
  EXPECT_EQ(support::json::decode<KivoArtifact>(kivohub).source, KivoArtifactSource::kivohub);
  kivohub.replace(kivohub.find("kivohub"), 7, "KivoHub");
  const auto wrongCase = testing::decodingErrorOf<KivoArtifact>(kivohub);
  ASSERT_TRUE(wrongCase);
  EXPECT_EQ(wrongCase->codingPath(), "source");
  // Nested records report their own errors, unwrapped.
  testing::expectCorrupted<KivoArtifact>(withMember(kBareJSON, R"("spec":{"schemaVersion":3})"), "spec.schemaVersion",
                                         "Unsupported KivoArtifactSpec schema version");
  // The message names promotion rather than artifact as the failing record, yet the path stays
  // empty. The schema version above fails at a key of its own and so has a path.
  testing::expectCorrupted<KivoArtifact>(withMember(kBareJSON, R"("promotion":{"status":"failed","summary":""})"), "",
                                         testing::fieldErrorText("promotion", field("promotion.summary")));
}

TEST(ArtifactJSON, MediaLimitsHoldInsideTheArtifact) {
  std::string image(kBareJSON);
  image.replace(image.find("release_notes"), 13, "image");
  // WIDTH is a placeholder, and the text is not valid JSON until a number replaces it. The good
  // and bad variants then differ in that number alone.
  const std::string media =
      R"("media":{"id":"m","kind":"image","localPath":"/p","mimeType":"image/png","provider":"p","model":"m",)"
      R"("promptSummary":"","createdAt":0,"width":WIDTH})";
  std::string good = media;
  good.replace(good.find("WIDTH"), 5, "1");
  EXPECT_TRUE(support::json::decode<KivoArtifact>(withMember(image, good)).media.has_value());
  std::string bad = media;
  bad.replace(bad.find("WIDTH"), 5, "0");
  // A width of 0 is reported at media.id with the general reference message, not at a width key.
  testing::expectCorrupted<KivoArtifact>(withMember(image, bad), "media.id", "Invalid media artifact reference");
  std::string noTime = good;
  // Removes exactly 14 characters, comma included, so the object stays well formed. The absent
  // media date gives the media timestamp message, whereas the artifact's own missing updatedAt
  // gives keyNotFound.
  noTime.erase(noTime.find(R"(,"createdAt":0)"), 14);
  testing::expectCorrupted<KivoArtifact>(withMember(image, noTime), "media.createdAt",
                                         "Invalid media artifact timestamp");
}

TEST(ArtifactJSON, InvalidArtifactWritesNothing) {
  KivoArtifact artifact = bareArtifact();
  artifact.exportPath = "";
  std::string out = "[";
  // Writing validates before it appends, so the caller gets the contract error and its buffer is
  // unchanged.
  EXPECT_EQ(contractErrorOf([&] { support::json::encodeAppend(out, artifact); }), field("exportPath"));
  EXPECT_EQ(out, "[");
}

TEST(ArtifactJSON, FullArtifactRoundTrips) {
  // Starts promoted, so spec, evidence and promotion are already filled and consistent, then sets
  // further optional fields to values that differ from their defaults. A field dropped on either
  // side would show as an inequality.
  KivoArtifact artifact = promotedArtifact();
  artifact.linkedMissionID = "mission-1";
  artifact.linkedReceiptID = "receipt-1";
  artifact.linkedWorkpadPageID = "page-1";
  artifact.tags = {"release", "caf\xC3\xA9"};
  artifact.privacyPosture = KivoArtifactPrivacyPosture::shareable;
  artifact.exportPath = "/exports/notes.md";
  artifact.version = 3;
  artifact.previewPNGBase64 = previewOf(64);
  artifact.rollback = testing::made<KivoArtifactRollbackMetadata>([](auto& x) {
    x.status = KivoArtifactRollbackStatus::available;
    x.reference = "r";
  });
  artifact.evidence->staging = KivoArtifactStagingMetadata{"root", "notes.md", testing::kTimestamp};
  const std::string json = support::json::encode(artifact);
  EXPECT_EQ(support::json::decode<KivoArtifact>(json), artifact);
  EXPECT_EQ(support::json::encode(support::json::decode<KivoArtifact>(json)), json);
  // Searches the whole text, so no sample value above may contain that word.
  EXPECT_EQ(json.find("null"), std::string::npos);
}

TEST(ArtifactJSON, AMillionCharacterBodyOnEveryReadAndWrite) {
  KivoArtifact artifact = bareArtifact();
  std::string body;
  for (int i = 0; i < 500'000; ++i) body += "a\xC3\xA9";  // 1,000,000 characters in 1,500,000 bytes
  artifact.body = body;
  const std::string json = support::json::encode(artifact);
  // The body passes at 1,500,000 bytes, so the limit counts characters and not bytes. Comparing
  // sizes avoids printing a huge text if the check fails.
  EXPECT_EQ(support::json::decode<KivoArtifact>(json).body.size(), body.size());
  // One more character makes 1,000,001, and the writer refuses it with the same field that direct
  // validation reports.
  artifact.body += "x";
  EXPECT_EQ(contractErrorOf([&] { (void)support::json::encode(artifact); }), field("artifact.identity"));
}

}  // namespace
}  // namespace kivo
