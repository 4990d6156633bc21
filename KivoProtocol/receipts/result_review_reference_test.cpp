/*
 * Pins the exact prompt text and the meaning of an unchanged artifact version. The prompt tests
 * compare whole strings, so a changed word, line break or trimming rule fails. The matching tests
 * first cover list shape, meaning order, length and repeated ids, then edit one field at a time on
 * a fully populated artifact to separate the compared fields from the ignored ones.
 */
#include "KivoProtocol/receipts/result_review_reference.h"

#include <gtest/gtest.h>

#include "KivoProtocol/artifacts/testing/artifact_test_fixtures.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;

// Has no line feed at the end, so each expectation has to add the one before the note.
const char* const kFixed =
    "Keep the original output. Review these saved versions and propose a revision before making changes.\n"
    "My requested revision:";

// Fills in the optional fields that are compared, so the edits below have something to change or
// remove. Some of them dereference evidence, media and promotion, which must therefore be present.
KivoArtifact artifact(std::string id) {
  KivoArtifact a = promotedArtifact();
  a.id = std::move(id);
  a.media = sampleMedia();
  a.media->sha256 = std::string(64, 'c');
  a.linkedReceiptID = "receipt-1";
  a.exportPath = "/exports/notes.md";
  return a;
}

TEST(KivoResultReviewPrompt, LinesAreExact) {
  KivoArtifact first = bareArtifact();
  first.version = 3;
  // The extra 0.75 seconds must be cut off, not rounded up: the expected line says 08:15:00Z.
  first.updatedAt = Date::fromTimeIntervalSince1970(1'738'311'300.75);  // 2025-01-31T08:15:00.75Z
  KivoArtifact second = bareArtifact();
  second.id = "art-2";
  // White space around the note goes, while the space between its two words stays.
  EXPECT_EQ(KivoResultReviewReference::prompt("receipt-9", {first, second}, "  \n shorter please\t\n"),
            std::string("Review note for receipt receipt-9.\n"
                        "Artifact art-1, version 3, saved 2025-01-31T08:15:00Z\n"
                        "Artifact art-2, version 1, saved ") +
                support::formatISO8601(second.updatedAt) + "\n" + kFixed + "\nshorter please");
}

TEST(KivoResultReviewPrompt, FourLinesWithoutArtifactsAndAnEmptyNote) {
  // The trimming covers the no-break space as well as ASCII white space.
  EXPECT_EQ(KivoResultReviewReference::prompt("r 1", {}, "fix\u00A0"),
            std::string("Review note for receipt r 1.\n") + kFixed + "\nfix");
  // The line separator U+2028 is trimmed too. Nothing is left of the note, yet the line feed
  // before it remains.
  EXPECT_EQ(KivoResultReviewReference::prompt("r", {}, " \n\r\n \u2028"),
            std::string("Review note for receipt r.\n") + kFixed + "\n");
}

TEST(KivoResultReviewMatches, SameVersionsInAnyOrder) {
  const std::vector<KivoArtifact> reviewed = {artifact("a"), artifact("b")};
  // Two empty lists match, since there is nothing that could differ.
  EXPECT_TRUE(KivoResultReviewReference::matches({}, {}));
  EXPECT_TRUE(KivoResultReviewReference::matches(reviewed, reviewed));
  EXPECT_TRUE(KivoResultReviewReference::matches(reviewed, {artifact("b"), artifact("a")}));
  EXPECT_FALSE(KivoResultReviewReference::matches(reviewed, {artifact("a")}));
  EXPECT_FALSE(KivoResultReviewReference::matches(reviewed, {artifact("a"), artifact("c")}));
  // Duplicate ids never match, even against an identical list.
  const std::vector<KivoArtifact> twice = {artifact("a"), artifact("a")};
  EXPECT_FALSE(KivoResultReviewReference::matches(twice, twice));
  // The lengths are equal here, so the refusal comes from the repeated id on the current side.
  EXPECT_FALSE(KivoResultReviewReference::matches(reviewed, twice));
}

TEST(KivoResultReviewMatches, WhatCountsAsAnotherVersion) {
  struct Case {
    const char* name;
    void (*edit)(KivoArtifact&);
    bool stillMatches;
  };
  // The false rows touch compared fields, down to a shift of one millisecond in the update time or
  // a digest that disappears. The true rows touch fields left out of the comparison, except the
  // last, whose body differs in bytes alone.
  const Case cases[] = {
      {"version", [](KivoArtifact& a) { a.version = 2; }, false},
      {"updatedAt", [](KivoArtifact& a) { a.updatedAt = a.updatedAt.addingTimeInterval(0.001); }, false},
      {"body", [](KivoArtifact& a) { a.body += "!"; }, false},
      {"evidence digest", [](KivoArtifact& a) { a.evidence->sha256 = std::string(64, 'd'); }, false},
      {"no evidence", [](KivoArtifact& a) { a.evidence.reset(); }, false},
      {"media digest", [](KivoArtifact& a) { a.media->sha256 = std::string(64, 'e'); }, false},
      {"media without digest", [](KivoArtifact& a) { a.media->sha256.reset(); }, false},
      {"readback digest", [](KivoArtifact& a) { a.promotion->readbackHash = std::string(64, 'f'); }, false},
      {"no promotion", [](KivoArtifact& a) { a.promotion.reset(); }, false},
      {"linked receipt", [](KivoArtifact& a) { a.linkedReceiptID.reset(); }, false},
      {"export path", [](KivoArtifact& a) { a.exportPath = "/exports/other.md"; }, false},
      {"title", [](KivoArtifact& a) { a.title = "Another title"; }, true},
      {"tags", [](KivoArtifact& a) { a.tags = {"x"}; }, true},
      {"createdAt", [](KivoArtifact& a) { a.createdAt = a.createdAt.addingTimeInterval(-5); }, true},
      {"lifecycle", [](KivoArtifact& a) { a.lifecycle.reset(); }, true},
      {"body canonically equal", [](KivoArtifact& a) { a.body = "cafe\u0301"; }, true},
  };
  for (const Case& c : cases) {
    KivoArtifact reviewed = artifact("a");
    // This row also needs the reviewed side changed: one body holds the accented letter as a
    // single character, the other as "e" plus a combining accent.
    if (std::string_view(c.name) == "body canonically equal") reviewed.body = "caf\u00E9";
    KivoArtifact current = artifact("a");
    c.edit(current);
    EXPECT_EQ(KivoResultReviewReference::matches({reviewed}, {current}), c.stillMatches) << c.name;
  }
  // Absent on both sides is equal.
  KivoArtifact plain = bareArtifact();
  EXPECT_TRUE(KivoResultReviewReference::matches({plain}, {bareArtifact()}));
}

}  // namespace
}  // namespace kivo
