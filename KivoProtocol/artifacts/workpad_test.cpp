/*
 * Checks how the workpad records are decoded, encoded and compared, and the rules their
 * constructors and queries keep. The builders at the top make fully populated records, which the
 * tests then change in one place at a time. Decoding tests fix or count the clock, so that dates
 * filled in while decoding can be compared exactly. Several tests set construction against
 * decoding, because only construction limits values.
 */
#include "KivoProtocol/artifacts/workpad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KivoProtocol/contracts/testing/workspace_mutation_test_support.h"
#include "KivoProtocol/wire/envelope.h"

namespace kivo {
namespace {

using namespace kivo::testing;
using support::Date;
using support::json::DecodingErrorKind;

Date at(double seconds) { return Date::fromTimeIntervalSinceReferenceDate(seconds); }

// Just the ID and the body text vary, the two things hasContent reads from a page. The designated
// initialisers must keep the order in which the members are declared.
KivoWorkpadPage page(std::string id, std::string bodyText) {
  return {.id = std::move(id),
          .title = "Plan",
          .mode = KivoWorkpadPageMode::canvas,
          .bodyText = std::move(bodyText),
          .summary = "the plan",
          .textPreview = "Ship",
          .elementCount = 3,
          .textElementCount = 1,
          .drawingElementCount = 1,
          .kivoElementCount = 1,
          .updatedAt = at(700'000'000)};
}

// Each optional member is set, so that a test can remove one and see the difference. The negative
// coordinate and width belong here: points and rectangles accept any values. The kind is one whose
// JSON text, "kivo_note", differs from its name in the code.
KivoWorkpadElement element(std::string id, std::string pageID) {
  return {.id = std::move(id),
          .pageID = std::move(pageID),
          .kind = KivoWorkpadElementKind::kivoNote,
          .author = "kivo",
          .text = "remember",
          .summary = "a note",
          .points = {{.x = 0.25, .y = -1.5}, {.x = 3, .y = 4}},
          .anchorRect = KivoWorkpadRect{.x = 1, .y = 2, .width = -3, .height = 4.5},
          .strokeColorHex = "#FF00AA",
          .strokeWidth = 2.5,
          .rotationDegrees = 90,
          .createdAt = at(700'000'001),
          .updatedAt = at(700'000'002)};
}

// The summary is the only part that varies, so it alone tells a history entry's before from its
// after if the two are mixed up.
KivoWorkpadSnapshot snapshot(std::string summary) {
  return {.activePageID = "p1",
          .pages = {page("p1", "Body")},
          .recentElements = {element("e1", "p1")},
          .selectedElementID = "e1",
          .summary = std::move(summary),
          .updatedAt = at(700'000'003)};
}

// A state with all its optional members present and no empty list. Values such as "shared" for
// accessMode and false for canKivoWrite differ from the defaults, so a key lost on the way would
// show up as a difference.
KivoWorkpadState fullState() {
  KivoWorkpadRevisionReceipt revision{.id = "r1",
                                      .pageID = "p1",
                                      .pageTitle = "Plan",
                                      .version = 4,
                                      .baseVersion = 3,
                                      .action = "edit",
                                      .actor = "host",
                                      .sourceSurface = "mac",
                                      .summary = "edited",
                                      .elementID = "e1",
                                      .conflictSummary = "none",
                                      .createdAt = at(700'000'004)};
  // The same step goes on both the undo and the redo stack, so a round trip passes through nested
  // snapshots on each.
  KivoWorkpadHistoryEntry step{.id = "h1",
                               .action = "edit",
                               .actor = "host",
                               .summary = "edited",
                               .before = snapshot("before"),
                               .after = snapshot("after"),
                               .createdAt = at(700'000'005)};
  // The arguments are positional and several neighbours share a type, so compare the order with
  // the constructor's declaration before changing one. The second page has an empty body.
  return KivoWorkpadState("w1", "Workpad", 4, "mac", "conflict", "p1", {page("p1", "Body"), page("p2", "")},
                          {element("e1", "p1")}, {revision}, "e1", {step}, {step}, "shared", true, false, "synced",
                          "all good", 2, "last_writer_wins", "two pages",
                          std::vector<KivoWorkpadPresenceEntry>{KivoWorkpadPresenceEntry(
                              "Mac", KivoWorkpadPresenceEntry::Role::kivo, 0.5, 0.25, at(700'000'006))},
                          at(700'000'007));
}

// Decodes with a clock fixed at `now` under the plain or the wire coder.
template <class T>
T decodeAt(std::string_view json, Date now, bool wire = false) {
  // The settings hold only the clock's address, so the clock has to live until decode returns.
  support::ManualClock clock(now);
  // This is a copy, so setting the clock below doesn't touch the shared wire settings.
  support::json::DecoderSettings settings = wire ? wireDecoderSettings : support::json::DecoderSettings{};
  settings.clock = &clock;
  return support::json::decode<T>(json, settings);
}

TEST(KivoWorkpadCoding, EveryRecordRoundTripsUnderBothCoders) {
  const KivoWorkpadState state = fullState();
  // Equality is canonical, so this proves that the content survives, not that the text is the same
  // byte for byte.
  EXPECT_EQ(support::json::decode<KivoWorkpadState>(support::json::encode(state)), state);
  EXPECT_EQ(decodeWire<KivoWorkpadState>(encodeWire(state)), state);
  KivoWorkpadState bare = state;
  // An empty presence list has to come back as present and empty. Coming back absent would make
  // the states unequal.
  bare.presence = std::vector<KivoWorkpadPresenceEntry>{};
  bare.lastEditorSurface.reset();
  bare.pages[0].textPreview.reset();
  // The members not named here fall back to their defaults: no points, absent optionals and
  // default dates. This covers the smallest element, where the one above covers the fullest.
  bare.recentElements[0] = {.id = "e2", .pageID = "p2", .kind = KivoWorkpadElementKind::arrow, .author = "host"};
  EXPECT_EQ(support::json::decode<KivoWorkpadState>(support::json::encode(bare)), bare);
  EXPECT_EQ(decodeWire<KivoWorkpadState>(encodeWire(bare)), bare);
}

TEST(KivoWorkpadCoding, SmallestStateTakesEveryDefaultAndTheClocksTime) {
  // The half second shows that the stamp isn't rounded to whole seconds, neither in the record nor
  // in the text written below.
  const Date now = at(800'000'000.5);
  // Only the three required keys are given, plus an unknown one, "extra", which must be ignored.
  const KivoWorkpadState state =
      decodeAt<KivoWorkpadState>(R"({"id":"w","title":"T","activePageID":"p","extra":1})", now);
  EXPECT_EQ(state.version, 0);
  EXPECT_TRUE(state.pages.empty() && state.recentElements.empty() && state.recentRevisions.empty());
  EXPECT_TRUE(state.undoStack.empty() && state.redoStack.empty());
  EXPECT_EQ(state.accessMode, "local");
  EXPECT_TRUE(state.canKivoRead);
  EXPECT_TRUE(state.canKivoWrite);
  EXPECT_EQ(state.pendingCommandCount, 0);
  EXPECT_EQ(state.summary, "");
  EXPECT_FALSE(state.presence.has_value());
  EXPECT_EQ(state.updatedAt, now);
  // Pins the exact text: keys in member order, absent optionals left out, and the defaults
  // written, among them the count that the reader filled with 0.
  EXPECT_EQ(support::json::encode(state),
            R"({"id":"w","title":"T","version":0,"activePageID":"p","pages":[],"recentElements":[],)"
            R"("recentRevisions":[],"undoStack":[],"redoStack":[],"accessMode":"local","canKivoRead":true,)"
            R"("canKivoWrite":true,"pendingCommandCount":0,"summary":"","updatedAt":800000000.5})");
}

TEST(KivoWorkpadCoding, NullKeysTakeDefaultsAndPresentValuesStay) {
  const Date now = at(5);
  // Nulls are given for optional and plain members alike; "presence" is the one here that stays
  // absent instead of taking a value.
  const std::string nulls =
      R"({"id":"w","title":"T","activePageID":"p","version":null,"pages":null,"accessMode":null,)"
      R"("canKivoRead":null,"canKivoWrite":null,"pendingCommandCount":null,"summary":null,"presence":null,)"
      R"("updatedAt":null})";
  const KivoWorkpadState defaulted = decodeAt<KivoWorkpadState>(nulls, now);
  // Decoding at the same fixed time makes the two dates equal, so any difference left would come
  // from null being treated unlike a missing key.
  EXPECT_EQ(defaulted, decodeAt<KivoWorkpadState>(R"({"id":"w","title":"T","activePageID":"p"})", now));
  EXPECT_EQ(defaulted.updatedAt, now);

  // The values are chosen to look empty or out of range: "", false, [] and -2. A reader that
  // tested the value instead of the key's presence would replace some of them.
  const KivoWorkpadState given = decodeAt<KivoWorkpadState>(
      R"({"id":"w","title":"T","activePageID":"p","version":-2,"accessMode":"","canKivoWrite":false,)"
      R"("presence":[],"pendingCommandCount":7,"updatedAt":12})",
      now);
  // The constructor would turn -2 into 0, but decoding doesn't pass through that rule.
  EXPECT_EQ(given.version, -2);
  EXPECT_EQ(given.accessMode, "");
  EXPECT_FALSE(given.canKivoWrite);
  ASSERT_TRUE(given.presence.has_value());
  EXPECT_TRUE(given.presence->empty());
  EXPECT_EQ(given.pendingCommandCount, 7);
  EXPECT_EQ(given.updatedAt, at(12));
  EXPECT_NE(support::json::encode(given).find(R"("presence":[])"), std::string::npos);
}

TEST(KivoWorkpadCoding, TheClockIsReadOncePerDefaultedDate) {
  // A clock that moves on every reading shows how often, and for which keys, it was read.
  struct CountingClock final : support::Clock {
    // Mutable because now() is const. The count goes up before it is used, so the first reading
    // gives 1 and the second 2.
    mutable int readings = 0;
    Date now() const override { return at(++readings); }
  } clock;
  support::json::DecoderSettings settings;
  settings.clock = &clock;
  const auto state = support::json::decode<KivoWorkpadState>(
      R"({"id":"w","title":"T","activePageID":"p","recentRevisions":[)"
      R"({"id":"r1","pageID":"p","pageTitle":"P","action":"a","actor":"b","summary":"s"},)"
      R"({"id":"r2","pageID":"p","pageTitle":"P","action":"a","actor":"b","summary":"s","createdAt":99}]})",
      settings);
  // Three dates could have been defaulted, but the second receipt brings its own 99. That leaves
  // one reading for the first receipt and one for the state.
  EXPECT_EQ(clock.readings, 2);
  // The receipt holds the earlier reading because it is decoded inside the state, before the state
  // stamps itself.
  EXPECT_EQ(state.recentRevisions[0].createdAt, at(1));
  EXPECT_EQ(state.recentRevisions[1].createdAt, at(99));
  EXPECT_EQ(state.updatedAt, at(2));
}

TEST(KivoWorkpadCoding, RevisionReceiptDefaultsVersionAndCreatedAt) {
  const Date now = at(42);
  // The closing brace is left off so that each case can append its own keys and then close the
  // object.
  const std::string base = R"({"id":"r","pageID":"p","pageTitle":"P","action":"a","actor":"b","summary":"s")";
  const auto missing = decodeAt<KivoWorkpadRevisionReceipt>(base + "}", now);
  EXPECT_EQ(missing.version, 0);
  EXPECT_EQ(missing.createdAt, now);
  // The version and the date are written although neither was sent, while absent members such as
  // baseVersion don't appear.
  EXPECT_EQ(support::json::encode(missing),
            R"({"id":"r","pageID":"p","pageTitle":"P","version":0,"action":"a","actor":"b","summary":"s",)"
            R"("createdAt":42})");
  const auto nulls = decodeAt<KivoWorkpadRevisionReceipt>(base + R"(,"version":null,"createdAt":null})", now);
  EXPECT_EQ(nulls, missing);
  EXPECT_EQ(decodeAt<KivoWorkpadRevisionReceipt>(base + R"(,"version":-3})", now).version, -3);
  // The default date must work under the wire coder as well, where the key is just as absent and
  // nothing is there to parse.
  const auto wire = decodeAt<KivoWorkpadRevisionReceipt>(base + "}", now, /*wire=*/true);
  EXPECT_EQ(wire.createdAt, now);
}

// The JSON is an owned string because most cases build it at run time; the name and the path are
// literals.
struct DecodingCase {
  const char* name;
  std::string json;
  DecodingErrorKind kind;
  const char* path;
};

TEST(KivoWorkpadCoding, RefusalsCarryKindAndPath) {
  // Most cases start from this valid state and spoil one spot, so the refusal can come only from
  // that spot.
  const Value state = toValue(fullState());
  const Value history = toValue(fullState().undoStack[0]);
  const auto text = [](const Value& v) { return support::json::serialize(v); };
  // The number 9223372036854775808 is one above the largest 64-bit signed integer, so it counts as
  // corrupt data and not as a wrong type. "Canvas" and "kivoNote" show that enum texts match by
  // exact JSON spelling, not by case or by the name in the code. Paths use dots for members and
  // zero-based brackets for list entries, down to "undoStack[0].before.recentElements".
  const std::vector<DecodingCase> cases = {
      {"no activePageID", text(without(state, {"activePageID"})), DecodingErrorKind::keyNotFound, "activePageID"},
      {"null id", text(replacing(state, {"id"}, Value())), DecodingErrorKind::valueNotFound, "id"},
      {"canKivoRead no", text(replacing(state, {"canKivoRead"}, Value("no"))), DecodingErrorKind::typeMismatch,
       "canKivoRead"},
      {"version text", text(replacing(state, {"version"}, Value("1"))), DecodingErrorKind::typeMismatch, "version"},
      {"version too large", R"({"id":"w","title":"T","activePageID":"p","version":9223372036854775808})",
       DecodingErrorKind::dataCorrupted, "version"},
      {"page without mode",
       R"({"id":"w","title":"T","activePageID":"p","pages":[{"id":"p","title":"t",)"
       R"("bodyText":"","summary":"","elementCount":0,"textElementCount":0,)"
       R"("drawingElementCount":0,"kivoElementCount":0,"updatedAt":0}]})",
       DecodingErrorKind::keyNotFound, "pages[0].mode"},
      {"mode Canvas",
       text(replacing(state, {"pages"},
                      Value(Value::Array{replacing(toValue(page("p", "")), {"mode"}, Value("Canvas"))}))),
       DecodingErrorKind::dataCorrupted, "pages[0].mode"},
      {"page without kivoElementCount",
       text(replacing(state, {"pages"}, Value(Value::Array{without(toValue(page("p", "")), {"kivoElementCount"})}))),
       DecodingErrorKind::keyNotFound, "pages[0].kivoElementCount"},
      {"kind kivoNote",
       text(replacing(state, {"recentElements"},
                      Value(Value::Array{replacing(toValue(element("e", "p")), {"kind"}, Value("kivoNote"))}))),
       DecodingErrorKind::dataCorrupted, "recentElements[0].kind"},
      {"element without points",
       text(replacing(state, {"recentElements"}, Value(Value::Array{without(toValue(element("e", "p")), {"points"})}))),
       DecodingErrorKind::keyNotFound, "recentElements[0].points"},
      {"revision without actor",
       text(replacing(state, {"recentRevisions"},
                      Value(Value::Array{without(toValue(fullState().recentRevisions[0]), {"actor"})}))),
       DecodingErrorKind::keyNotFound, "recentRevisions[0].actor"},
      {"snapshot without recentElements",
       text(replacing(state, {"undoStack"}, Value(Value::Array{without(history, {"before", "recentElements"})}))),
       DecodingErrorKind::keyNotFound, "undoStack[0].before.recentElements"},
      {"history without before",
       text(replacing(state, {"redoStack"}, Value(Value::Array{without(history, {"before"})}))),
       DecodingErrorKind::keyNotFound, "redoStack[0].before"},
      {"role outside table",
       text(replacing(state, {"presence"},
                      Value(Value::Array{replacing(toValue(fullState().presence->at(0)), {"role"}, Value("guest"))}))),
       DecodingErrorKind::dataCorrupted, "presence[0].role"},
      {"presence null updatedAt",
       text(replacing(state, {"presence"},
                      Value(Value::Array{replacing(toValue(fullState().presence->at(0)), {"updatedAt"}, Value())}))),
       DecodingErrorKind::valueNotFound, "presence[0].updatedAt"},
      {"pages not a list", text(replacing(state, {"pages"}, Value("p"))), DecodingErrorKind::typeMismatch, "pages"},
  };
  for (const DecodingCase& c : cases) {
    // The name is printed on failure, as the line number is the same for each case. The loop goes
    // on after a failure, so one run shows every broken case.
    EXPECT_TRUE(failsToDecode<KivoWorkpadState>(c.json, c.kind, c.path)) << c.name;
  }
}

TEST(KivoWorkpadCoding, OptionalsMayBeMissingOrNullAndAreNotWritten) {
  const Value json = toValue(element("e", "p"));
  // These are all the optional members of an element; a new one has to be added by hand to be
  // covered.
  for (const char* key : {"text", "summary", "anchorRect", "strokeColorHex", "strokeWidth", "rotationDegrees"}) {
    const auto missing = fromValue<KivoWorkpadElement>(without(json, {key}));
    EXPECT_EQ(fromValue<KivoWorkpadElement>(replacing(json, {key}, Value())), missing) << key;
    // The key is searched for with its quotes, so it can't match part of a longer key. This relies
    // on the sample's values: with the kind "text", the search for that key would find the value
    // instead.
    EXPECT_EQ(support::json::encode(missing).find(std::string("\"") + key + "\""), std::string::npos) << key;
  }
  const auto presence = support::json::decode<KivoWorkpadPresenceEntry>(
      R"({"surfaceName":"Pad","role":"companion","cursorX":null,"updatedAt":3})");
  EXPECT_EQ(presence.role, KivoWorkpadPresenceEntry::Role::companion);
  // One coordinate is null and the other missing; both must read as absent.
  EXPECT_FALSE(presence.cursorX || presence.cursorY);
  EXPECT_EQ(support::json::encode(presence), R"({"surfaceName":"Pad","role":"companion","updatedAt":3})");
}

TEST(KivoWorkpadEquality, ComparesPresenceOfOptionalsAndCanonicalTexts) {
  KivoWorkpadElement a = element("e", "p");
  KivoWorkpadElement b = a;
  // Absent against zero: an equality that replaced absent values with their default would call
  // these two the same.
  a.rotationDegrees.reset();
  b.rotationDegrees = 0;
  EXPECT_NE(a, b);
  KivoWorkpadState composed = fullState();
  KivoWorkpadState decomposed = fullState();
  // The same word in two spellings: one code point for the accented letter here, a plain e
  // followed by a combining accent below.
  composed.title = "Caf\u00e9";
  decomposed.title = "Cafe\u0301";
  EXPECT_EQ(composed, decomposed);
  // Equal records must also hash alike, or a hash container would store both spellings as separate
  // keys.
  EXPECT_EQ(support::json::CanonicalHash{}(composed), support::json::CanonicalHash{}(decomposed));
  KivoWorkpadState emptyPresence = fullState();
  KivoWorkpadState noPresence = fullState();
  emptyPresence.presence = std::vector<KivoWorkpadPresenceEntry>{};
  noPresence.presence.reset();
  EXPECT_NE(emptyPresence, noPresence);
}

TEST(KivoWorkpadState, ConstructorRaisesOnlyANegativeVersion) {
  KivoWorkpadState state = fullState();
  // The empty braces stand for absent optionals and empty lists. The version of -2 is the argument
  // that the constructor changes.
  const KivoWorkpadState negative(state.id, state.title, -2, {}, {}, "p", {}, {}, {}, {}, {}, {}, "", false, false, {},
                                  {}, {}, {}, "", {}, at(0));
  EXPECT_EQ(negative.version, 0);
  // Only decoding turns an absent count into 0; a constructed state keeps it absent and leaves the
  // key out of its text.
  EXPECT_FALSE(negative.pendingCommandCount.has_value());
  EXPECT_EQ(support::json::encode(negative).find("pendingCommandCount"), std::string::npos);
  state.version = -7;  // assignment stores what it is given
  EXPECT_EQ(state.version, -7);
}

TEST(KivoWorkpadState, HasContentLooksAtTheFirstMatchingPageThenAtRecentElements) {
  KivoWorkpadState state = fullState();
  // The first body holds only white space, including an em space outside ASCII, which trimming
  // must remove too. The second page repeats the ID with real text, to show that it isn't reached.
  state.pages = {page("blank", " \n\u2003\t"), page("blank", "shadowed body"), page("full", " x ")};
  // This element sits on no listed page, so at first nothing but a body text can count as content.
  state.recentElements = {element("e", "elsewhere")};
  EXPECT_TRUE(state.hasContent("full"));
  EXPECT_FALSE(state.hasContent("blank"));  // only the first page of an id decides the body step
  state.recentElements.push_back(element("e2", "blank"));
  // The body is still blank; the element just added is what changes the answer.
  EXPECT_TRUE(state.hasContent("blank"));
  EXPECT_FALSE(state.hasContent("elsewhere"));  // an element without a page is not content
  EXPECT_FALSE(state.hasContent(""));
  state.pages.push_back(page("Caf\u00e9", "body"));
  // The page was stored with the composed letter and is looked up with the decomposed one.
  EXPECT_TRUE(state.hasContent("Cafe\u0301"));
  // With no pages left the answer is false, although the element on "blank" is still in the list.
  state.pages.clear();
  EXPECT_FALSE(state.hasContent("blank"));
}

TEST(KivoWorkpadPresence, IsFreshIncludesBothBoundsAndRefusesNaN) {
  const KivoWorkpadPresenceEntry entry("Mac", KivoWorkpadPresenceEntry::Role::host, {}, {}, at(1000));
  // The age is exactly 30, equal to the limit; a thousandth of a second more, in the next line, is
  // too old.
  EXPECT_TRUE(entry.isFresh(at(1030), 30));
  EXPECT_FALSE(entry.isFresh(at(1030.001), 30));
  // Here the entry is 5 seconds ahead of the reference, the furthest allowed; 994.999 goes just
  // past it.
  EXPECT_TRUE(entry.isFresh(at(995), 30));
  EXPECT_FALSE(entry.isFresh(at(994.999), 30));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(entry.isFresh(at(1000), nan));
  // A reference that isn't a number makes the age NaN, and comparisons with NaN are false.
  EXPECT_FALSE(entry.isFresh(at(nan), 30));
  // An infinite limit switches the age bound off, so an entry almost a billion seconds old still
  // counts as fresh.
  EXPECT_TRUE(entry.isFresh(at(1e9), std::numeric_limits<double>::infinity()));
}

TEST(KivoWorkpadPresence, ConstructorClampsCursorsDecodingDoesNot) {
  using Role = KivoWorkpadPresenceEntry::Role;
  const KivoWorkpadPresenceEntry clamped("Mac", Role::kivo, -0.2, 1.7, at(0));
  EXPECT_EQ(clamped.cursorX, 0.0);
  EXPECT_EQ(clamped.cursorY, 1.0);
  EXPECT_EQ(KivoWorkpadPresenceEntry("Mac", Role::kivo, 0.4, std::nullopt, at(0)).cursorX, 0.4);
  // The same two numbers as above, now arriving as JSON, must be kept exactly as sent.
  const auto decoded = support::json::decode<KivoWorkpadPresenceEntry>(
      R"({"surfaceName":"Mac","role":"kivo","cursorX":-0.2,"cursorY":1.7,"updatedAt":0})");
  EXPECT_EQ(decoded.cursorX, -0.2);
  EXPECT_EQ(decoded.cursorY, 1.7);
  const KivoWorkpadPresenceEntry nan("Mac", Role::kivo, std::numeric_limits<double>::quiet_NaN(), {}, at(0));
  // Stops the test before the dereference below if the value was dropped.
  ASSERT_TRUE(nan.cursorX.has_value());
  EXPECT_TRUE(std::isnan(*nan.cursorX));
  // JSON has no way to write NaN, so a coordinate the constructor lets through still fails when it
  // is encoded.
  EXPECT_THROW((void)support::json::encode(nan), support::json::EncodingError);
}

}  // namespace
}  // namespace kivo
